// The update check against a scripted HTTP server on 127.0.0.1: what each answer leads
// to, its bounds (time, size), the silent start-up check, and the upgrade that ends the
// program. The page opener is a recorder.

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
// the scripted bytes, sends nothing and holds the connection, or drops it.
class ScriptedServer {
public:
    enum class Mode {
        Answer,
        NeverAnswer,
        Drop
    };

    explicit ScriptedServer(QByteArray response, Mode mode = Mode::Answer) : response_(std::move(response)), mode_(mode)
    {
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
            }
            socket->abort();
        }
    }

    const QByteArray response_;
    const Mode mode_;
    std::unique_ptr<QThread> thread_;
    quint16 port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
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
            EXPECT_LT(clock.elapsed(), UpdateTimeoutMs + 1000);
            EXPECT_EQ(messages, silent ? QStringList{} : QStringList{kFailed});
            EXPECT_TRUE(questions.isEmpty());
        }
    }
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
