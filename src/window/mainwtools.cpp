// The main window's ways out of the synthesizer: the support windows, the help and home
// pages, the update check and the audio/MIDI settings program.

#include "mainw.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <exception>
#include <memory>
#include <vector>

#include "dialogs.h"
#include "fOpen.h"
#include "supportW.h"
#include "utility.h"
#include "webutility.h"
#include "windowutility.h"

// A plain child object of the main window, so the support windows (top-level windows of
// their own) are not among the main window's controls that name lookups search.
class TFormMain::SupportWindowList : public QObject {
public:
    using QObject::QObject;
    std::vector<std::unique_ptr<TFormSupport>> windows;
};

// A JACK or PipeWire patch bay first, then the PulseAudio volume control.
const QStringList TFormMain::AudioMidiSetupPrograms = {
    QStringLiteral("qjackctl"), QStringLiteral("qpwgraph"),    QStringLiteral("helvum"),
    QStringLiteral("carla"),    QStringLiteral("pavucontrol"),
};

namespace {

// The update check while it runs (one at a time), and whether it keeps its messages back.
QPointer<HttpTextRequest> runningCheck;
bool checkSilent = true;

constexpr const char* kNoSetupProgram = "!No Audio/MIDI setup program (qjackctl, qpwgraph, helvum, carla, pavucontrol)";

}  // namespace

void TFormMain::MenuItemSupportClick(QObject*)
{
    if (!supportWindows_)
        supportWindows_ = new SupportWindowList(this);
    auto window = std::make_unique<TFormSupport>();
    window->show();
    supportWindows_->windows.push_back(std::move(window));
}

void TFormMain::LabelAppModeClick(QObject* Sender) { MenuItemSupportClick(Sender); }

void TFormMain::MenuItemHelpClick(QObject*) { OpenUrl(UtilityStrings.HelpPageUrl); }

void TFormMain::MenuItemCheckUpgradeClick(QObject*) { CheckForUpgrade(false); }

void TFormMain::ImageLOgoClick(QObject*) { OpenUrl(UtilityStrings.HomePageUrl); }

void TFormMain::ButtonMidiPanelClick(QObject*)
{
    const QString program = TURL::FirstInstalled(AudioMidiSetupPrograms);
    if (program.isEmpty()) {
        SetStatusText(kNoSetupProgram);
        return;
    }
    TURL::Start(program, {});
}

namespace {

// What the update server's answer leads to; a failure in it reaches the caller.
void AnswerUpgradeCheck(const QString& answer, bool silent)
{
    int version = 0;
    if (!ParseUpdateVersion(answer, version)) {
        if (!silent)
            ShowMessage(QString::fromLatin1(CheckFailedText));
        return;
    }
    if (version < 999 || version <= CurrentVersion) {
        if (!silent)
            ShowMessage(QString::fromLatin1(NoUpgradeText));
        return;
    }
    const bool newGeneration = version >= 4000 && CurrentVersion <= 3999;
    const std::string_view question = newGeneration ? UtilityStrings.NewUpgradeText : UtilityStrings.FreeUpgradeText;
    const std::string_view page = newGeneration ? UtilityStrings.NewsPageUrl : UtilityStrings.DownloadPageUrl;
    if (!AskYesNo(ToQString(question)))
        return;
    OpenUrl(page);
    // Gives the desktop time to take the page before the application ends.
    QThread::msleep(UpgradeExitPauseMs);
    ConfirmExit = 0;
    if (FormMain)
        FormMain->close();
}

}  // namespace

bool UpgradeCheckRunning() { return !runningCheck.isNull(); }

void CheckForUpgrade(bool silent)
{
    if (runningCheck) {
        // Asked from the menu while the start-up check runs: that one answers as this one.
        checkSilent = checkSilent && silent;
        return;
    }
    checkSilent = silent;
    // Owned by the window, so a check still running when it goes ends with it.
    QObject* owner = FormMain ? static_cast<QObject*>(FormMain) : QCoreApplication::instance();
    auto* request = new HttpTextRequest(UpdateEndpointUrl(), owner);
    runningCheck = request;
    QObject::connect(request, &HttpTextRequest::done, request, [request](const QString& answer) {
        runningCheck.clear();
        request->deleteLater();
        if (Closing)
            return;
        try {
            AnswerUpgradeCheck(answer, checkSilent);
        } catch (const std::exception&) {
            if (!checkSilent)
                ShowMessage(QString::fromLatin1(CheckFailedText));
        }
    });
}
