/*
 * Sets up what every window test shares in the process. TestApp builds one QApplication on first
 * use, choosing the offscreen platform unless one is already set, and a Google Test environment
 * destroys it once all tests have run. The WindowRig constructor points HOME and XDG_CONFIG_HOME
 * at a temporary folder, writes four generated banks into another, and resets the engine and
 * option globals. It then saves those options and routes the message and question seams into the
 * lists the test reads. The destructor shuts the engine down and puts back the default dialogs,
 * desktop services and hooks.
 */
#include "windowrig.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdlib>
#include <memory>

#include "application.h"
#include "dialogs.h"
#include "enginestate.h"
#include "fOpen.h"
#include "enginehooks.h"
#include "mainw.h"
#include "soundnames.h"
#include "synthbank.h"
#include "utility.h"

namespace {

// These live at file scope because QApplication keeps the argc reference and the argv pointers for
// its whole life.
int appArgc = 1;
char appName[] = "window-test";
char* appArgv[] = {appName, nullptr};

std::unique_ptr<QApplication>& TestAppHolder()
{
    static std::unique_ptr<QApplication> app;
    return app;
}

}  // namespace

QApplication& TestApp()
{
    // Any application that already exists is returned as it is, so each fixture can call this
    // without making a second one.
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return *existing;
    // Only an unset variable is replaced, so a run can still choose xcb, as the xvfb dialog test
    // requires.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    auto& app = TestAppHolder();
    app = std::make_unique<QApplication>(appArgc, appArgv);
    SetUpApplication(*app);
    return *app;
}

// Resetting the holder destroys the application while Qt's statics still exist, before main
// returns.
void EndTestApp() { TestAppHolder().reset(); }

namespace {

// Qt's own statics are gone once main has returned: the application ends with the tests.
class TestAppEnvironment : public ::testing::Environment {
public:
    void TearDown() override { EndTestApp(); }
};

// Google Test owns the environments it is given.
[[maybe_unused]] const ::testing::Environment* const appEnvironment =
    ::testing::AddGlobalTestEnvironment(std::make_unique<TestAppEnvironment>().release());

}  // namespace

void SetDefaultOptions()
{
    // The engine state is reset first; the four options below then override its defaults.
    ResetEngineState();
    // Tests play on "No sound", load no samples ahead, check for no upgrade and start
    // with the remap off.
    AudioDevice = 0;
    PreloadSamples = 0;
    CheckUpgrades = 0;
    RemapEnabled = 0;
}

void RunEventLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A condition that already holds returns at once without running the loop.
bool RunEventLoopUntil(const std::function<bool()>& condition, int timeoutMs)
{
    if (condition())
        return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    poll.start(10);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    // The condition is checked again here, so the result is right whether the poll or the timeout
    // ended the loop.
    return condition();
}

WindowRig::WindowRig()
{
    TestApp();
    // HOME is set before StoreOptions runs, so the options file lands under the temporary folder
    // that OptionsFile names.
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
    bankmaker::WriteSyntheticBank(banks.path() / "H_DataI.dat", {{"Piano", 0, 43}, {"Organ", 0, 16}});
    bankmaker::WriteSyntheticBank(banks.path() / "H_DataD.dat", {{"Standard", 128, 40}});
    bankmaker::WriteSyntheticBank(banks.path() / "H_DataB.dat", {{"Orchestra", 128, 72}});
    bankmaker::WriteSyntheticBank(banks.path() / "H_DataIce.dat", {{"Ice Kit", 128, 96}});
    // The executable folder is pointed at the generated banks.
    SetExecutableFolder(banks.path().string());
    // The generated banks are not the shipped ones; the name tables count as checked.
    NamesBuilt = 1;

    // These globals outlive each test in the process, so each rig starts them again from known
    // values.
    FormReady = 0;
    ConfirmExit = 1;
    Closing = 0;
    SetStatusText("");
    SetDefaultOptions();
    StoreOptions();

    Dialogs().ShowMessage = [this](const QString& text) { messages << text; };
    // Answers are used in order, front first; once the deque is empty every further question is
    // answered No.
    Dialogs().AskYesNo = [this](const QString& text) {
        questions << text;
        if (answers.empty())
            return false;
        const bool yes = answers.front();
        answers.pop_front();
        return yes;
    };
}

WindowRig::~WindowRig()
{
    ShutDownEngine();
    // The seams are reset because their lambdas capture this, which no longer exists after the rig
    // is gone.
    Dialogs() = WindowDialogs{};
    Desktop() = DesktopServices{};
    Hooks = EngineHooks{};
    SetExecutableFolder("");
    NamesBuilt = 0;
}

void WindowRig::StoreOptions()
{
    InitFolders();
    SaveOptions();
}

std::filesystem::path WindowRig::OptionsFile() const
{
    return home.path() / "Documents" / AppFolderName / OptionsFileName;
}
