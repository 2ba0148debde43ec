// The update check against a scripted HTTP server on 127.0.0.1: what each answer leads
// to, its bounds (time, size) whatever a hostile server sends, the window that keeps
// answering meanwhile, the silent start-up check, and the upgrade that ends the program.
// The page opener is a recorder.

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "application.h"
#include "dialogs.h"
#include "enginestate.h"
#include "fOpen.h"
#include "mainw.h"
#include "support/windowrig.h"
#include "ui_mainw.h"
#include "utility.h"
#include "webutility.h"

namespace fs = std::filesystem;

// Failures show texts, not code units.
void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// An HTTP server on 127.0.0.1 in a thread of its own, so it answers whatever the client
// thread does. It takes one connection at a time, reads the request head and then sends
// the scripted bytes, sends nothing and holds the connection, drops it, or sends the
// scripted bytes followed by `unit` again and again for as long as the client stays.
class ScriptedServer {
public:
    enum class Mode {
        Answer,
        NeverAnswer,
        Drop,
        Endless
    };

    explicit ScriptedServer(QByteArray response, Mode mode = Mode::Answer, const QByteArray& unit = {})
        : response_(std::move(response)), mode_(mode)
    {
        // Written in large blocks, so that the server sends as fast as the client takes.
        while (!unit.isEmpty() && unit_.size() < 16 * 1024)
            unit_ += unit;
        std::promise<quint16> listening;
        std::future<quint16> port = listening.get_future();
        thread_.reset(QThread::create([this, &listening] { Serve(listening); }));
        thread_->start();
        port_ = port.get();
    }

    ~ScriptedServer()
    {
        stop_ = true;
        thread_->wait();
    }

    QString Host() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port_); }
    int Requests() const { return requests_; }
    // Connections the client has closed (while the server still held them).
    int Closed() const { return closed_; }
    // Bytes handed to the connections (the kernel's buffers may have held some of them).
    qint64 Sent() const { return sent_; }
    QByteArray FirstRequestLine() const
    {
        std::lock_guard lock(mutex_);
        return firstLine_;
    }

private:
    void Serve(std::promise<quint16>& listening)
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        listening.set_value(server.serverPort());
        while (!stop_) {
            if (!server.waitForNewConnection(50))
                continue;
            std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
            QByteArray request;
            while (!stop_ && !request.contains("\r\n\r\n") && socket->state() == QAbstractSocket::ConnectedState) {
                if (socket->waitForReadyRead(50))
                    request += socket->readAll();
            }
            ++requests_;
            {
                std::lock_guard lock(mutex_);
                firstLine_ = request.left(request.indexOf("\r\n"));
            }
            if (mode_ == Mode::Answer) {
                socket->write(response_);
                while (!stop_ && socket->bytesToWrite() > 0 && socket->state() == QAbstractSocket::ConnectedState)
                    socket->waitForBytesWritten(50);
                socket->disconnectFromHost();
                if (socket->state() != QAbstractSocket::UnconnectedState)
                    socket->waitForDisconnected(1000);
            } else if (mode_ == Mode::NeverAnswer) {
                while (!stop_ && socket->state() == QAbstractSocket::ConnectedState)
                    socket->waitForReadyRead(50);
            } else if (mode_ == Mode::Endless) {
                socket->write(response_);
                while (!stop_ && socket->state() == QAbstractSocket::ConnectedState) {
                    if (socket->bytesToWrite() < 4 * unit_.size())
                        sent_ += socket->write(unit_);
                    socket->waitForBytesWritten(50);
                    socket->readAll();
                }
            }
            if (!stop_ && mode_ != Mode::Answer && mode_ != Mode::Drop)
                ++closed_;
            socket->abort();
        }
    }

    const QByteArray response_;
    const Mode mode_;
    QByteArray unit_;
    std::unique_ptr<QThread> thread_;
    quint16 port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::atomic<int> closed_{0};
    std::atomic<qint64> sent_{0};
    mutable std::mutex mutex_;
    QByteArray firstLine_;
};

QByteArray HttpAnswer(const QByteArray& body, int status = 200, const QByteArray& extraHeaders = {})
{
    return "HTTP/1.1 " + QByteArray::number(status) +
        " Status\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" +
        extraHeaders + "Connection: close\r\n\r\n" + body;
}

// An update answer of size bytes with version at positions 69..73.
QByteArray VersionBody(const QByteArray& version, qsizetype size = 80)
{
    QByteArray body = QByteArray(68, '.') + version;
    body += QByteArray(std::max<qsizetype>(0, size - body.size()), '.');
    return body;
}

// A port on 127.0.0.1 that nothing listens on.
QString RefusingHost()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1/").arg(port);
}

const QString kFree = ToQString(UtilityStrings.FreeUpgradeText);
const QString kNoUpgrade = NoUpgradeText;
const QString kFailed = CheckFailedText;

}  // namespace

class UpdateTest : public WindowRig {
protected:
    UpdateTest()
    {
        // The local server is reached directly whatever proxy the machine has.
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        Desktop().OpenUrl = [this](const QUrl& url) {
            opened << url.toString(QUrl::FullyEncoded);
            return true;
        };
        Desktop().StartDetached = [](const QString&, const QStringList&) { return false; };
    }
    ~UpdateTest() override
    {
        UpdateHost() = UpdateServerHost;
        Desktop() = DesktopServices{};
    }

    // Runs the event loop until the running update check has ended.
    static void WaitForCheck()
    {
        ASSERT_TRUE(RunEventLoopUntil([] { return !UpgradeCheckRunning(); }));
    }

    QStringList opened;
};

TEST_F(UpdateTest, EndpointIsTheUpdateScriptAndPagesAreTheWebSite)
{
    EXPECT_EQ(UpdateEndpointUrl(), "http://www.vorlane.example/kvvers_new.php");
    EXPECT_EQ(UtilityStrings.HomePageUrl, "http://www.vorlane.example/");
    EXPECT_EQ(UtilityStrings.DownloadPageUrl, "http://www.vorlane.example/download_new.php?area=QLRT");
    EXPECT_EQ(UtilityStrings.HelpPageUrl, "http://www.vorlane.example/news.php?news=231");
    EXPECT_EQ(UtilityStrings.NewsPageUrl, "http://www.vorlane.example/news.php?news=246");
    EXPECT_EQ(UtilityStrings.OptionsFileName, "kreopt.ini");

    ScriptedServer server(HttpAnswer(VersionBody("04002")));
    UpdateHost() = server.Host();
    CheckForUpgrade(true);
    WaitForCheck();
    EXPECT_EQ(server.Requests(), 1);
    EXPECT_EQ(server.FirstRequestLine(), "GET /kvvers_new.php HTTP/1.1");
}

TEST_F(UpdateTest, HttpGetTextResults)
{
    struct Case {
        const char* name;
        QByteArray response;
        ScriptedServer::Mode mode;
        QString result;
    };
    const std::vector<Case> cases = {
        {"body", HttpAnswer("answer text"), ScriptedServer::Mode::Answer, "answer text"},
        {"empty body", HttpAnswer(""), ScriptedServer::Mode::Answer, ""},
        {"not found", HttpAnswer("missing", 404), ScriptedServer::Mode::Answer, "-1"},
        {"server error", HttpAnswer(VersionBody("04003"), 500), ScriptedServer::Mode::Answer, "-1"},
        // A redirect is not followed: no address from the answer is ever asked.
        {"redirect", HttpAnswer("", 302, "Location: http://127.0.0.2/elsewhere\r\n"), ScriptedServer::Mode::Answer,
         "-1"},
        {"dropped", {}, ScriptedServer::Mode::Drop, "-2"},
        {"64 KiB", HttpAnswer(QByteArray(UpdateAnswerLimit, 'a')), ScriptedServer::Mode::Answer,
         QString(UpdateAnswerLimit, 'a')},
        {"64 KiB and one byte", HttpAnswer(QByteArray(UpdateAnswerLimit + 1, 'a')), ScriptedServer::Mode::Answer, "-2"},
        {"interim answers first",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nX: y\r\n\r\n" + HttpAnswer("after"),
         ScriptedServer::Mode::Answer, "after"},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
         "5\r\nhello\r\n6;name=value\r\n world\r\n0\r\nTrailer: x\r\n\r\n",
         ScriptedServer::Mode::Answer, "hello world"},
        {"chunked past the limit",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8000\r\n" + QByteArray(0x8000, 'a') + "\r\n8001\r\n" +
             QByteArray(0x8001, 'a') + "\r\n0\r\n\r\n",
         ScriptedServer::Mode::Answer, "-2"},
        {"body until the connection closes", "HTTP/1.0 200 OK\nContent-Type: text/plain\n\nuntil closed",
         ScriptedServer::Mode::Answer, "until closed"},
        {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", ScriptedServer::Mode::Answer, "-2"},
        {"not HTTP", "SSH-2.0-server\r\n\r\n", ScriptedServer::Mode::Answer, "-2"},
        {"head past the limit", "HTTP/1.1 200 OK\r\nX-Big: " + QByteArray(UpdateAnswerLimit, 'h') + "\r\n\r\nbody",
         ScriptedServer::Mode::Answer, "-2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.response, c.mode);
        EXPECT_EQ(HttpGetText(server.Host() + "kvvers_new.php"), c.result);
    }
    EXPECT_EQ(HttpGetText(RefusingHost() + "kvvers_new.php"), "-2");
}

TEST_F(UpdateTest, AnswersLeadToTheOfferTheNoUpgradeMessageOrTheFailure)
{
    struct Case {
        const char* name;
        QByteArray response;
        ScriptedServer::Mode mode;
        QStringList shown;  // when not silent
        QStringList asked;  // in both modes
    };
    const std::vector<Case> cases = {
        {"04003", HttpAnswer(VersionBody("04003")), ScriptedServer::Mode::Answer, {}, {kFree}},
        {"blank 4003", HttpAnswer(VersionBody(" 4003")), ScriptedServer::Mode::Answer, {}, {kFree}},
        {"+4003 at the end", HttpAnswer(VersionBody("+4003", 73)), ScriptedServer::Mode::Answer, {}, {kFree}},
        {"04002", HttpAnswer(VersionBody("04002")), ScriptedServer::Mode::Answer, {kNoUpgrade}, {}},
        {"00998", HttpAnswer(VersionBody("00998")), ScriptedServer::Mode::Answer, {kNoUpgrade}, {}},
        {"-4003", HttpAnswer(VersionBody("-4003")), ScriptedServer::Mode::Answer, {kNoUpgrade}, {}},
        {"400 cut short", HttpAnswer(VersionBody("400", 71)), ScriptedServer::Mode::Answer, {kNoUpgrade}, {}},
        {"error status", HttpAnswer(VersionBody("04003"), 404), ScriptedServer::Mode::Answer, {kFailed}, {}},
        {"empty answer", HttpAnswer(""), ScriptedServer::Mode::Answer, {kFailed}, {}},
        {"68 characters", HttpAnswer(QByteArray(68, '4')), ScriptedServer::Mode::Answer, {kFailed}, {}},
        {"not a number", HttpAnswer(VersionBody("4003 ")), ScriptedServer::Mode::Answer, {kFailed}, {}},
        {"blank", HttpAnswer(VersionBody("     ")), ScriptedServer::Mode::Answer, {kFailed}, {}},
        {"connection dropped", {}, ScriptedServer::Mode::Drop, {kFailed}, {}},
        // A newer version inside an answer past the limit is never read.
        {"10 MB", HttpAnswer(VersionBody("04003", 10 * 1024 * 1024)), ScriptedServer::Mode::Answer, {kFailed}, {}},
    };
    for (const Case& c : cases) {
        for (const bool silent : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (silent ? " silent" : ""));
            ScriptedServer server(c.response, c.mode);
            UpdateHost() = server.Host();
            messages.clear();
            questions.clear();
            QElapsedTimer clock;
            clock.start();
            CheckForUpgrade(silent);
            WaitForCheck();
            EXPECT_LT(clock.elapsed(), UpdateTimeoutMs);
            EXPECT_EQ(messages, silent ? QStringList{} : c.shown);
            EXPECT_EQ(questions, c.asked);
            EXPECT_TRUE(opened.isEmpty());  // every question was answered No
        }
    }
}

TEST_F(UpdateTest, NoServerOrNoAnswerFailsWithinTheTimeOut)
{
    ScriptedServer silentServer({}, ScriptedServer::Mode::NeverAnswer);
    const QString hosts[] = {RefusingHost(), silentServer.Host()};
    for (const QString& host : hosts) {
        for (const bool silent : {false, true}) {
            SCOPED_TRACE(host.toStdString() + (silent ? " silent" : ""));
            UpdateHost() = host;
            messages.clear();
            QElapsedTimer clock;
            clock.start();
            CheckForUpgrade(silent);
            WaitForCheck();
            EXPECT_LT(clock.elapsed(), UpdateTimeoutMs + 1000);
            EXPECT_EQ(messages, silent ? QStringList{} : QStringList{kFailed});
            EXPECT_TRUE(questions.isEmpty());
        }
    }
}

namespace {

int ThreadCount() { return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/task"), {})); }

}  // namespace

// A server on the path may send anything, for ever: each check ends within its bound,
// closes the connection, and the window's event loop keeps running all along.
TEST_F(UpdateTest, HostileServersNeitherHoldTheWindowNorOutlastTheBound)
{
    using Mode = ScriptedServer::Mode;
    struct Case {
        const char* name;
        QByteArray start;
        QByteArray unit;
        Mode mode;
    };
    const std::vector<Case> cases = {
        {"endless status line", "HTTP/1.1 200 ", "O", Mode::Endless},
        {"endless header line", "HTTP/1.1 200 OK\r\nX-Long: ", "x", Mode::Endless},
        {"endless headers", "HTTP/1.1 200 OK\r\n", "X-Header: value\r\n", Mode::Endless},
        {"endless 100 Continue", {}, "HTTP/1.1 100 Continue\r\n\r\n", Mode::Endless},
        {"endless body", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", "body ", Mode::Endless},
        {"endless chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "4\r\nbody\r\n", Mode::Endless},
        {"silent server", {}, {}, Mode::NeverAnswer},
    };
    const int threadsBefore = ThreadCount();
    for (const Case& c : cases) {
        for (const bool silent : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (silent ? " silent" : ""));
            ScriptedServer server(c.start, c.mode, c.unit);
            UpdateHost() = server.Host();
            messages.clear();

            // A timer standing for the window's own: the longest time between two ticks is
            // how long the window could not answer.
            QElapsedTimer clock;
            qint64 lastTick = 0;
            qint64 longestGap = 0;
            int ticks = 0;
            QTimer ticker;
            QObject::connect(&ticker, &QTimer::timeout, [&] {
                longestGap = std::max(longestGap, clock.elapsed() - lastTick);
                lastTick = clock.elapsed();
                ++ticks;
            });
            ticker.start(10);
            clock.start();
            CheckForUpgrade(silent);
            EXPECT_TRUE(UpgradeCheckRunning()) << "the check waited for its answer";
            WaitForCheck();
            const qint64 took = clock.elapsed();
            ticker.stop();

            EXPECT_LT(took, UpdateTimeoutMs + 3000);
            // A server that floods is cut off by the size limit, long before the deadline.
            if (c.mode == Mode::Endless) {
                EXPECT_LT(took, UpdateTimeoutMs) << "ended by the deadline, not by the size limit";
            }
            EXPECT_GT(ticks, 0);
            EXPECT_LT(longestGap, 1000) << "the event loop stood still";
            EXPECT_EQ(messages, silent ? QStringList{} : QStringList{kFailed});
            EXPECT_TRUE(questions.isEmpty());
            // The connection is closed by the check: nothing goes on reading it. What the
            // server got rid of is the little the check read before it stopped, and what
            // the sockets' buffers held, not the flood of a fast local link.
            EXPECT_TRUE(RunEventLoopUntil([&] { return server.Closed() == 1; }, 10000));
            EXPECT_LT(server.Sent(), 32 * 1024 * 1024);
        }
    }
    RunEventLoop(50);  // the ended checks are deleted
    EXPECT_LE(ThreadCount(), threadsBefore);
}

// "Check Upgrades" while the silent start-up check still waits: no second request, and
// the user gets the answer of the one running.
TEST_F(UpdateTest, MenuCheckDuringTheSilentCheckGetsItsMessage)
{
    ScriptedServer server(HttpAnswer(VersionBody("04002")));
    UpdateHost() = server.Host();
    CheckForUpgrade(true);
    CheckForUpgrade(false);
    WaitForCheck();
    EXPECT_EQ(server.Requests(), 1);
    EXPECT_EQ(messages, QStringList{kNoUpgrade});
}

TEST_F(UpdateTest, MenuCheckAnsweredNoLeavesTheProgramRunning)
{
    ScriptedServer server(HttpAnswer(VersionBody("04003")));
    UpdateHost() = server.Host();
    TFormMain form;
    form.FormCreate(&form);
    form.show();
    answers = {false};
    form.MenuItemCheckUpgrade->trigger();
    WaitForCheck();
    EXPECT_EQ(questions, QStringList{kFree});
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(ConfirmExit, 1);
    EXPECT_EQ(Closing, 0);
}

TEST_F(UpdateTest, StartupTimerChecksSilentlyOnlyWhenTheOptionIsOn)
{
    struct Case {
        std::uint8_t option;
        QByteArray version;
        int requests;
        QStringList asked;
    };
    for (const Case& c : {Case{0, "04003", 0, {}}, Case{1, "04002", 1, {}}, Case{1, "04003", 1, {kFree}}}) {
        SCOPED_TRACE(c.option);
        ScriptedServer server(HttpAnswer(VersionBody(c.version)));
        UpdateHost() = server.Host();
        CheckUpgrades = c.option;
        StoreOptions();
        questions.clear();
        TFormMain form;
        form.FormCreate(&form);
        form.show();
        form.InitTimerTimer(form.InitTimer);
        WaitForCheck();
        EXPECT_EQ(server.Requests(), c.requests);
        EXPECT_EQ(questions, c.asked);
        EXPECT_TRUE(messages.isEmpty());
        // The rest of the start-up step still ran.
        EXPECT_EQ(form.ui().Panel1->property("styleLookup").toString(), "panelstyledisplay1");
        ShutDownEngine();
    }
}

// The whole program in a child process: Yes to the offer opens the download page and
// ends the program through the normal close, without the exit question.
class UpgradeProgramTest : public UpdateTest {
protected:
    UpgradeProgramTest() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(UpgradeProgramTest, YesOpensTheDownloadPageSavesTheOptionsAndExitsWithZero)
{
    EXPECT_EXIT(
        {
            ScriptedServer server(HttpAnswer(VersionBody("04003")));
            UpdateHost() = server.Host();
            Dialogs().AskYesNo = [this](const QString& text) {
                questions << text;
                return true;
            };
            QTimer::singleShot(300, [this] {
                fs::remove(OptionsFile());
                MasterVolume = 37;
                FormMain->MenuItemCheckUpgrade->trigger();
            });
            const int status = ProgramMain(TestApp());
            EndTestApp();
            for (const QString& page : opened)
                std::fprintf(stderr, "OPENED %s\n", qPrintable(page));
            for (const QString& question : questions)
                std::fprintf(stderr, "ASKED %s\n", qPrintable(question));
            MasterVolume = 0;
            LoadOptions();
            std::fprintf(stderr, "SAVED VOLUME %d\n", int(MasterVolume));
            const bool asExpected = questions == QStringList{kFree} && fs::exists(OptionsFile());
            std::exit(asExpected ? status : 3);
        },
        ::testing::ExitedWithCode(0),
        "OPENED http://www\\.vorlane\\.example/download_new\\.php\\?area=QLRT\n(.|\n)*SAVED VOLUME 37");
}
