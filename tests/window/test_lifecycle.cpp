// The program's life as a whole: the end a signal or Exit gives it in the middle of an
// export or of a song (options saved, no partial file, status 0, nothing asked once the
// window is gone), and one copy at a time on one home, checked against the real program
// running on a JACK server of the test's own.

#include <QProcess>
#include <QSysInfo>
#include <QTimer>

#include <jack/jack.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "application.h"
#include "audiolib.h"
#include "dialogs.h"
#include "enginestate.h"
#include "jackserver.h"
#include "mainw.h"
#include "songexport.h"
#include "support/smfbuilder.h"
#include "support/widgetinput.h"
#include "support/windowrig.h"
#include "ui_mainw.h"
#include "utility.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using widgetinput::Press;

namespace {

constexpr std::uint16_t Division = 480;  // at 120 bpm a quarter note lasts 0.5 s
const QString kExitQuestion = QStringLiteral("EXIT Vorlane Synth Driver?");

std::string ReadBytes(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct EndCase {
    const char* name;
    int signal;      // 0: Exit from the tools menu, answered Yes
    bool exporting;  // during an export, else while the song plays
};

}  // namespace

class LifeTest : public WindowRig {
protected:
    LifeTest() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

    // Runs the whole program (ProgramMain); once its export has written part of its file,
    // or its song plays, the end comes by a signal to the process or by Exit. Reports,
    // then exits with 0 only when everything held (meant for a child process).
    void RunUntilTheEnd(const EndCase& c)
    {
        const std::string song = songs.file("Long.mid");
        testsmf::WriteBeats(song, Division, 1200);
        const std::string target = songs.file("Long.wav");
        // An earlier export of the same name, which an export cut short must leave whole.
        const std::string oldExport = "an earlier export";
        std::ofstream(target, std::ios::binary) << oldExport;
        const std::string part = ExportPartPath(target);
        ExportQuality = 0;
        MasterVolume = 20;
        StoreOptions();
        Dialogs().OpenFileName = [&](const QString&, const QString&, const QString&) {
            return QString::fromStdString(song);
        };
        Dialogs().SaveFileName = [&](const QString&, const QString&, const QString&, const QString&) {
            return QString::fromStdString(target);
        };
        Dialogs().AskYesNo = [this](const QString& text) {
            questions << text;
            return text == kExitQuestion;
        };

        std::optional<Clock::time_point> endAt;
        qsizetype messagesAtEnd = 0;
        qsizetype questionsAtEnd = 0;
        QTimer::singleShot(0, [&] {
            TFormMain& form = *FormMain;
            Press(form.ui().SwitchMidiPlayer);
            Press(form.ui().ButtonEjt);
            auto* poll = new QTimer(&form);  // owned by the window
            QObject::connect(poll, &QTimer::timeout, [&] {
                std::error_code error;
                const bool underWay = c.exporting ? ExportRunning() && fs::file_size(part, error) > 0 && !error
                                                  : BASS_ChannelIsActive(SongStream) == BASS_ACTIVE_PLAYING;
                if (!underWay || endAt)
                    return;
                MasterVolume = 37;  // a change of this session, which the end saves
                endAt = Clock::now();
                messagesAtEnd = messages.size();
                questionsAtEnd = questions.size();
                if (c.signal != 0)
                    std::raise(c.signal);
                else
                    FormMain->MenuItemExit->trigger();
            });
            poll->start(20);
            Press(c.exporting ? form.ui().ButtonExport : form.ui().ButtonPlay);
        });
        const int status = ProgramMain(TestApp());
        const double seconds = endAt ? std::chrono::duration<double>(Clock::now() - *endAt).count() : -1;
        EndTestApp();

        const QStringList messagesAfter = messages.mid(messagesAtEnd);
        const QStringList questionsAfter = questions.mid(questionsAtEnd);
        const bool partial = fs::exists(part) || ReadBytes(target) != oldExport;
        const auto optionsSize = fs::exists(OptionsFile()) ? fs::file_size(OptionsFile()) : 0;
        MasterVolume = 0;
        LoadOptions();
        std::fprintf(
            stderr,
            "status %d, ended %.2f s after the request, partial file or old file changed %d, options %zu bytes, saved "
            "volume %d, messages after: [%s], questions after: [%s]\n",
            status, seconds, int(partial), std::size_t(optionsSize), int(MasterVolume),
            qPrintable(messagesAfter.join("|")), qPrintable(questionsAfter.join("|")));
        const QStringList asked = c.signal != 0 ? QStringList{} : QStringList{kExitQuestion};
        const bool held = status == 0 && endAt && !partial && optionsSize == OptionsFileSize && MasterVolume == 37 &&
            messagesAfter.isEmpty() && questionsAfter == asked && seconds < 10;
        if (held)
            std::fprintf(stderr, "ENDED AS EXIT DOES\n");
        std::exit(held ? 0 : 3);
    }

    // The program started and, once up, closed again: it must have run, without a message.
    void ExpectAStartThatRuns()
    {
        bool up = false;
        QTimer::singleShot(0, [&up] {
            up = FormMain != nullptr;
            ConfirmExit = 0;
            if (FormMain)
                FormMain->close();
        });
        EXPECT_EQ(ProgramMain(TestApp()), 0);
        EXPECT_TRUE(up);
        EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
    }

    TempFolder songs{"vorlane-life-songs"};
};

// Each end in a child process of its own.
TEST_F(LifeTest, SignalsAndExitEndTheWorkSaveTheOptionsAndLeaveNoPartialFile)
{
    const EndCase cases[] = {
        {"SIGTERM during an export", SIGTERM, true}, {"SIGTERM during play", SIGTERM, false},
        {"SIGINT during play", SIGINT, false},       {"SIGHUP during an export", SIGHUP, true},
        {"Exit during an export", 0, true},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(RunUntilTheEnd(c), ::testing::ExitedWithCode(0), "ENDED AS EXIT DOES");
    }
}

// ---------------------------------------------------------------- one copy at a time

namespace {

// A JACK client of the test's own, without ports (a port of its own would come first in
// the program's input list), that looks at the program's ports.
class PortWatcher {
public:
    PortWatcher() : client_(jack_client_open("vorlane-life-watcher", JackNoStartServer, nullptr)) {}
    ~PortWatcher()
    {
        if (client_)
            jack_client_close(client_);
    }
    PortWatcher(const PortWatcher&) = delete;
    PortWatcher& operator=(const PortWatcher&) = delete;

    bool ok() const { return client_ != nullptr; }
    // The full names of the ports whose names match pattern (a regular expression).
    std::vector<std::string> Ports(const char* pattern) const
    {
        std::vector<std::string> names;
        if (const char** ports = jack_get_ports(client_, pattern, nullptr, 0)) {
            for (const char** p = ports; *p; ++p)
                names.emplace_back(*p);
            jack_free(ports);
        }
        return names;
    }
    // Connections of the port (-1 when there is no such port).
    int Connections(const std::string& port) const
    {
        jack_port_t* p = jack_port_by_name(client_, port.c_str());
        return p ? jack_port_connected(p) : -1;
    }

private:
    jack_client_t* client_;
};

}  // namespace

TEST_F(LifeTest, SecondCopyOnTheSameHomeSaysSoAndLeavesTheFirstAlone)
{
    testsupport::JackServer server;
    REQUIRE_JACK(server);
    PortWatcher watcher;
    ASSERT_TRUE(watcher.ok());

    // The first copy: the real program, on this test's home and JACK server.
    const fs::path program = fs::read_symlink("/proc/self/exe").parent_path() / "vorlane-synth";
    ASSERT_TRUE(fs::exists(program)) << program;
    QProcess first;
    first.setProgram(QString::fromStdString(program.string()));
    first.setWorkingDirectory(QString::fromStdString(program.parent_path().string()));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("ASAN_OPTIONS", "detect_leaks=0");
    first.setProcessEnvironment(environment);
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.setStandardOutputFile(QString::fromStdString(songs.file("first.log")));
    first.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    first.start();
    ASSERT_TRUE(first.waitForStarted(30000));
    const auto log = [&] { return "\nfirst copy's output:\n" + ReadBytes(songs.file("first.log")); };

    const std::string out = "QTMMIDIclient:Vorlane Synth OUT";
    const std::string in = "QTMMIDIclient:Vorlane Synth IN";
    // Up: its ports are there and its input reads "Vorlane Synth IN" (the start-up
    // timer has run once the input is open).
    const auto deadline = Clock::now() + std::chrono::seconds(180);
    while (Clock::now() < deadline && first.state() == QProcess::Running &&
           !(watcher.Ports("Vorlane Synth OUT").size() == 1 && watcher.Connections(in) >= 1))
        RunEventLoop(100);
    ASSERT_EQ(first.state(), QProcess::Running) << log();
    ASSERT_EQ(watcher.Ports("Vorlane Synth OUT"), std::vector<std::string>{out}) << log();
    const int inputsOfIn = watcher.Connections(in);
    ASSERT_GE(inputsOfIn, 1) << log();
    const std::string optionsBefore = ReadBytes(OptionsFile());
    const auto optionsTime = fs::last_write_time(OptionsFile());

    // The second copy, through the program's own entry in this process. Were it to start
    // after all, it is closed again after a while, and the checks below fail.
    QTimer::singleShot(30000, [] {
        if (FormMain) {
            ConfirmExit = 0;
            FormMain->close();
        }
    });
    const int status = ProgramMain(TestApp());
    EXPECT_EQ(status, 0);
    EXPECT_EQ(messages, QStringList{AlreadyRunningText});
    EXPECT_EQ(ReadBytes(OptionsFile()), optionsBefore);
    EXPECT_EQ(fs::last_write_time(OptionsFile()), optionsTime);
    EXPECT_EQ(watcher.Ports("Vorlane Synth OUT"), std::vector<std::string>{out});
    EXPECT_EQ(watcher.Ports("Vorlane Synth IN"), std::vector<std::string>{in});
    EXPECT_EQ(watcher.Connections(in), inputsOfIn);
    EXPECT_EQ(first.state(), QProcess::Running) << log();

    // The first copy ends on SIGTERM as Exit does: status 0, options written, ports gone.
    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(60000)) << log();
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit) << log();
    EXPECT_EQ(first.exitCode(), 0) << log();
    EXPECT_GT(fs::last_write_time(OptionsFile()), optionsTime);
    EXPECT_EQ(fs::file_size(OptionsFile()), static_cast<std::uintmax_t>(OptionsFileSize));
    EXPECT_TRUE(watcher.Ports("Vorlane Synth OUT").empty());

    // With the first copy gone its lock is free: a copy started now runs.
    messages.clear();
    ExpectAStartThatRuns();
}

TEST_F(LifeTest, LockLeftByACopyThatDiedKeepsNoStartOut)
{
    // What a copy that was killed leaves: its lock file, naming a process that is gone.
    const pid_t dead = fork();
    if (dead == 0)
        _exit(0);
    ASSERT_GT(dead, 0);
    ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
    InitFolders();
    std::ofstream(AppFolder + '/' + LockFileName) << dead << '\n'
                                                  << QCoreApplication::applicationName().toStdString() << '\n'
                                                  << QSysInfo::machineHostName().toStdString() << '\n';

    ExpectAStartThatRuns();
    EXPECT_FALSE(fs::exists(AppFolder + '/' + LockFileName));  // given back at the end
}
