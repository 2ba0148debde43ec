#pragma once
// The maker's web pages and the update check, window side: the page addresses and the
// upgrade questions (UtilityStrings), the request to the update server, and the
// opening of a page.
//
// Every address is built on one of two hosts, WebSiteHost for the pages and
// UpdateServerHost for the update script. Page addresses are only ever these constants,
// never anything the update server answers.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

class QTcpSocket;

#include <array>
#include <cstddef>
#include <string_view>

#include "utility.h"

namespace webdetail {

// Joins two string literals at compile time (one terminating zero).
template <std::size_t N, std::size_t M>
constexpr std::array<char, N + M - 1> Join(const char (&a)[N], const char (&b)[M])
{
    std::array<char, N + M - 1> joined{};
    for (std::size_t i = 0; i + 1 < N; ++i)
        joined[i] = a[i];
    for (std::size_t i = 0; i < M; ++i)
        joined[N - 1 + i] = b[i];
    return joined;
}

template <std::size_t N>
constexpr std::string_view View(const std::array<char, N>& text)
{
    return {text.data(), N - 1};
}

}  // namespace webdetail

// ---- Hosts ----
inline constexpr char WebSiteHost[] = "http://www.vorlane.example/";
inline constexpr char UpdateServerHost[] = "http://www.vorlane.example/";

// ---- Pages and texts ----
inline constexpr auto DownloadPageAddress = webdetail::Join(WebSiteHost, "download_new.php?area=QLRT");
inline constexpr auto HelpPageAddress = webdetail::Join(WebSiteHost, "news.php?news=231");
inline constexpr auto NewsPageAddress = webdetail::Join(WebSiteHost, "news.php?news=246");

struct UtilityStringTable {
    std::string_view HomePageUrl;
    std::string_view DownloadPageUrl;
    std::string_view FreeUpgradeText;  // three lines, CR LF between them
    std::string_view NewUpgradeText;   // three lines, CR LF between them
    std::string_view HelpPageUrl;
    std::string_view NewsPageUrl;
    std::string_view OptionsFileName;
};

inline constexpr UtilityStringTable UtilityStrings = {
    WebSiteHost,
    webdetail::View(DownloadPageAddress),
    "VORLANE SYNTH DRIVER (ZKD)\r\nA FREE upgrade is available\r\nDo you want download it?",
    "New Upgrade available\r\nRead info for this free important upgrade?\r\n"
    "Leggere informazioni su questo importante aggiornamento?",
    webdetail::View(HelpPageAddress),
    webdetail::View(NewsPageAddress),
    OptionsFileName,
};

inline constexpr const char* NoUpgradeText = "No upgrade available at the moment.";
inline constexpr const char* CheckFailedText = "Cannot check upgrades. Check internet connection";

QString ToQString(std::string_view text);

// ---- Update check ----

// The update server's script.
inline constexpr char UpdateScript[] = "kvvers_new.php";
// The whole request, from name resolution to the last byte, ends after this long.
inline constexpr int UpdateTimeoutMs = 5000;
// A longer answer counts as a failed request.
inline constexpr qsizetype UpdateAnswerLimit = 64 * 1024;
// The pause between handing the download page over and closing the window.
inline constexpr int UpgradeExitPauseMs = 1000;

// The host the update check asks, UpdateServerHost unless a test points it at its own
// server (an address ending in '/').
QString& UpdateHost();
QString UpdateEndpointUrl();

// One GET of a plain-HTTP url, run by the event loop of the thread that makes it; the
// caller never waits. It ends exactly once, with done(result): the answer's body as text;
// "-1" when the server answers with a status other than 2xx (redirects are not followed,
// interim 1xx answers are skipped); "-2" on any other failure: no connection, an unknown
// host, an answer that is not HTTP, a head (all header lines, interim answers included)
// or a body longer than UpdateAnswerLimit bytes each, a connection closed before the body
// is whole, or the request not done within UpdateTimeoutMs of its start. Whatever the
// server sends, nothing more than about twice the limit is ever held, and the connection
// is closed when the request ends. Destroying the object ends the request without done.
class HttpTextRequest : public QObject {
    Q_OBJECT
public:
    explicit HttpTextRequest(const QString& url, QObject* parent = nullptr);

    bool Finished() const { return finished_; }
    const QString& Result() const { return result_; }

signals:
    void done(const QString& result);

private:
    void Start(const QString& url);
    void Finish(const QString& result);
    void Receive();
    void Closed();
    // Each takes what it can of pending_; true when it made progress (or ended the request).
    bool ParseHead();
    bool ParseBody();

    QTcpSocket* socket_ = nullptr;  // a child
    QByteArray request_;
    QTimer deadline_;
    QByteArray pending_;  // received, not yet parsed
    QByteArray body_;
    qsizetype headBytes_ = 0;
    bool inBody_ = false;
    bool chunked_ = false;
    bool untilClose_ = false;
    qint64 contentLength_ = -1;
    qint64 chunkLeft_ = -1;  // bytes of the current chunk still to come; -1 at a size line
    bool finished_ = false;
    QString result_;
};

// One GET of url with HttpTextRequest, waited for: the same results. While it waits only
// the events that are not user input are processed.
QString HttpGetText(const QString& url);

// The version number in the five characters at positions 69..73 (from 1) of an update
// answer: a decimal integer, leading blanks and a sign allowed. False when the text there
// is not one (a short answer, "-1", "-2").
bool ParseUpdateVersion(const QString& answer, int& version);

// Opens a page in the browser (TURL::Open).
void OpenUrl(const QString& url);
void OpenUrl(std::string_view url);
