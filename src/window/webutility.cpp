/*
 * Runs the update check's HTTP/1.1 GET over a plain TCP socket and turns the answer into text or
 * one of two failure codes. HttpTextRequest starts a deadline at construction and connects on the
 * next event-loop turn. Received bytes collect in pending_: ParseHead consumes it until a head is
 * whole, then ParseBody consumes it by length, by chunk or until close. Every ending goes through
 * Finish, which runs once, stops the timer, drops the buffers, aborts the socket and emits done.
 * HttpGetText waits for that in a local event loop, and ParseUpdateVersion reads a version out of
 * the answer.
 */
#include "webutility.h"

#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>

#include "fOpen.h"

QString ToQString(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString& UpdateHost()
{
    // Built once and returned by reference, so a caller can replace the host and UpdateEndpointUrl
    // follows; the script name is appended directly, so the host must end in '/'.
    static QString host = QString::fromLatin1(UpdateServerHost);
    return host;
}

QString UpdateEndpointUrl() { return UpdateHost() + QString::fromLatin1(UpdateScript); }

namespace {

// Neither failure code reaches position 69, so ParseUpdateVersion rejects both.
const QString kStatusFailed = QStringLiteral("-1");
const QString kOtherFailure = QStringLiteral("-2");

// A line of a head, without its line end.
QByteArray HeadLine(const QByteArray& head, qsizetype& from)
{
    // With no line feed left, the line runs to the end and from moves past the size, which ends
    // callers' loops on at < size.
    qsizetype end = head.indexOf('\n', from);
    if (end < 0)
        end = head.size();
    QByteArray line = head.mid(from, end - from);
    from = end + 1;
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

// The end of the first head in data (after its blank line), or -1 while it is not whole.
qsizetype HeadEnd(const QByteArray& data)
{
    const qsizetype crlf = data.indexOf("\r\n\r\n");
    const qsizetype lf = data.indexOf("\n\n");
    // Whichever blank-line marker comes first wins: in "A\n\nB\r\n\r\n", lf is 1 and crlf is 4, so
    // 3 is returned.
    if (crlf >= 0 && (lf < 0 || crlf + 2 < lf))
        return crlf + 4;
    return lf >= 0 ? lf + 2 : -1;
}

}  // namespace

HttpTextRequest::HttpTextRequest(const QString& url, QObject* parent) : QObject(parent)
{
    deadline_.setSingleShot(true);
    // One timer for the whole request, from connecting to the last byte; if it fires first, the
    // result is "-2".
    connect(&deadline_, &QTimer::timeout, this, [this] { Finish(kOtherFailure); });
    deadline_.start(UpdateTimeoutMs);
    // Started from the event loop: done never comes before the caller could connect to it.
    QTimer::singleShot(0, this, [this, url] { Start(url); });
}

void HttpTextRequest::Start(const QString& url)
{
    const QUrl address(url);
    // Only plain http with a host is fetched; https or a missing host ends at once with "-2".
    if (address.scheme() != QLatin1String("http") || address.host().isEmpty()) {
        Finish(kOtherFailure);
        return;
    }
    QByteArray target = address.path(QUrl::FullyEncoded).toLatin1();
    // An empty path becomes "/", and any query follows it: path "" with query "a=1" gives "/?a=1".
    if (target.isEmpty())
        target = "/";
    if (address.hasQuery())
        target += '?' + address.query(QUrl::FullyEncoded).toLatin1();
    // Host carries the host and any explicit port, with user info left out.
    const QByteArray host = address.adjusted(QUrl::RemoveUserInfo).authority(QUrl::FullyEncoded).toLatin1();
    // Connection: close lets the server end the connection, which is the only end an answer
    // without a length has.
    request_ = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nAccept: */*\r\nConnection: close\r\n\r\n";

    socket_ = new QTcpSocket(this);
    // Qt holds no more than this much unread; Receive takes it all each time.
    socket_->setReadBufferSize(UpdateAnswerLimit);
    connect(socket_, &QTcpSocket::connected, this, [this] { socket_->write(request_); });
    connect(socket_, &QTcpSocket::readyRead, this, &HttpTextRequest::Receive);
    connect(socket_, &QTcpSocket::disconnected, this, &HttpTextRequest::Closed);
    connect(socket_, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            Closed();
        else
            Finish(kOtherFailure);
    });
    // Port 80 unless the address names another.
    socket_->connectToHost(address.host(), static_cast<quint16>(address.port(80)));
}

void HttpTextRequest::Finish(const QString& result)
{
    // Later calls, such as a socket error after success, are ignored, so done is emitted exactly
    // once.
    if (finished_)
        return;
    finished_ = true;
    result_ = result;
    deadline_.stop();
    pending_.clear();
    body_.clear();
    if (socket_) {
        // The socket's signals are cut before abort, so the abort's own disconnect or error cannot
        // reach Closed or Finish again.
        socket_->disconnect(this);
        socket_->abort();
    }
    emit done(result_);
}

void HttpTextRequest::Receive()
{
    while (!finished_ && socket_->bytesAvailable() > 0) {
        pending_ += socket_->read(UpdateAnswerLimit);
        // Parsed after each read: pending_ never holds much more than one read.
        while (!finished_ && (inBody_ ? ParseBody() : ParseHead())) {}
    }
}

void HttpTextRequest::Closed()
{
    if (finished_)
        return;
    // Bytes still buffered are parsed first, so a body completed by the last bytes finishes
    // normally rather than as a failure.
    Receive();
    if (finished_)
        return;
    // Only an answer without a length ends with its connection.
    Finish(inBody_ && untilClose_ ? QString::fromUtf8(body_) : kOtherFailure);
}

bool HttpTextRequest::ParseHead()
{
    const qsizetype end = HeadEnd(pending_);
    if (end < 0) {
        // The size check counts earlier interim heads too; returning finished_ means "progress"
        // only when this call just failed, otherwise it waits for more bytes.
        if (headBytes_ + pending_.size() > UpdateAnswerLimit)
            Finish(kOtherFailure);
        return finished_;
    }
    headBytes_ += end;
    if (headBytes_ > UpdateAnswerLimit) {
        Finish(kOtherFailure);
        return true;
    }
    const QByteArray head = pending_.left(end);
    pending_.remove(0, end);

    qsizetype at = 0;
    const QList<QByteArray> status = HeadLine(head, at).split(' ');
    bool numeric = false;
    // "HTTP/1.1 200 OK" splits into three parts, giving code 200; a status not exactly three
    // digits long, such as "2000", fails.
    const int code = status.size() >= 2 ? status[1].toInt(&numeric) : 0;
    if (!status[0].startsWith("HTTP/1.") || !numeric || status[1].size() != 3) {
        Finish(kOtherFailure);
        return true;
    }
    // inBody_ stays false, so the caller's loop parses the following head next.
    if (code >= 100 && code <= 199)
        return true;  // an interim answer: the real one follows
    if (code < 200 || code > 299) {
        Finish(kStatusFailed);
        return true;
    }
    while (at < head.size()) {
        const QByteArray line = HeadLine(head, at);
        const qsizetype colon = line.indexOf(':');
        // Lines without a colon, or starting with one, are skipped.
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "transfer-encoding") {
            // Any value ending in "chunked", such as "gzip, chunked", selects chunked reading.
            chunked_ = value.toLower().endsWith("chunked");
        } else if (name == "content-length") {
            bool ok = false;
            const qint64 length = value.toLongLong(&ok);
            // Repeated Content-Length headers must agree: 10 and then 12 fails.
            if (!ok || length < 0 || (contentLength_ >= 0 && contentLength_ != length)) {
                Finish(kOtherFailure);
                return true;
            }
            contentLength_ = length;
        }
    }
    inBody_ = true;
    // A 204 or a zero length has no body, so the result is empty text at once.
    if (code == 204 || (!chunked_ && contentLength_ == 0)) {
        Finish(QString());
        return true;
    }
    if (!chunked_ && contentLength_ > UpdateAnswerLimit) {
        Finish(kOtherFailure);
        return true;
    }
    untilClose_ = !chunked_ && contentLength_ < 0;
    return true;
}

bool HttpTextRequest::ParseBody()
{
    if (pending_.isEmpty())
        return false;
    if (!chunked_) {
        // Bytes beyond the stated length are dropped: with length 10, 6 held and 8 pending, 4 are
        // taken and 4 discarded.
        const qint64 wanted = untilClose_ ? pending_.size() : contentLength_ - body_.size();
        body_ += pending_.left(wanted);
        pending_.clear();
        if (body_.size() > UpdateAnswerLimit)
            Finish(kOtherFailure);
        else if (!untilClose_ && body_.size() == contentLength_)
            Finish(QString::fromUtf8(body_));
        // pending_ is always emptied here, so there is nothing more to parse until new bytes
        // arrive.
        return false;
    }
    if (chunkLeft_ <= 0) {
        // A size line, or the line end after a chunk's data.
        const qsizetype end = pending_.indexOf('\n');
        if (end < 0) {
            // A size line still without its end after 1024 bytes ends the request.
            if (pending_.size() > 1024)
                Finish(kOtherFailure);
            return false;
        }
        qsizetype at = 0;
        const QByteArray line = HeadLine(pending_, at);
        pending_.remove(0, at);
        // chunkLeft_ reaches 0 only after a chunk's data, so this empty line is that data's line
        // end; -1 then awaits the next size line.
        if (line.isEmpty() && chunkLeft_ == 0) {
            chunkLeft_ = -1;
            return true;
        }
        bool ok = false;
        // Hexadecimal, with extensions after ';' ignored: "1a;x=y" is 26.
        const qint64 size = line.split(';').front().trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0 || body_.size() + size > UpdateAnswerLimit) {
            Finish(kOtherFailure);
            return true;
        }
        if (size == 0) {
            Finish(QString::fromUtf8(body_));  // trailers are not read
            return true;
        }
        chunkLeft_ = size;
        return true;
    }
    // Takes what has arrived of the chunk: with 26 left and 10 pending, it takes 10 and leaves 16.
    const qsizetype taken = std::min<qint64>(chunkLeft_, pending_.size());
    body_ += pending_.left(taken);
    pending_.remove(0, taken);
    chunkLeft_ -= taken;
    return true;
}

QString HttpGetText(const QString& url)
{
    // The constructor only posts Start, so the request runs inside exec, and done quits the loop.
    HttpTextRequest request(url);
    QEventLoop loop;
    QObject::connect(&request, &HttpTextRequest::done, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return request.Result();
}

bool ParseUpdateVersion(const QString& answer, int& version)
{
    // Positions 69..73 counted from 1: fewer characters when the answer is shorter.
    const QString text = answer.mid(68, 5);
    qsizetype i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    // Blanks or a sign with no digits after them, such as "   -", fail.
    if (i == text.size())
        return false;
    int value = 0;
    for (; i < text.size(); ++i) {
        // Any non-digit, a trailing blank included, fails: " 4012" gives 4012, but "40 12" fails.
        if (text[i] < u'0' || text[i] > u'9')
            return false;
        // At most five digits, so the value stays within 99999.
        value = value * 10 + (text[i].unicode() - u'0');
    }
    version = negative ? -value : value;
    return true;
}

void OpenUrl(const QString& url) { TURL::Open(url); }

void OpenUrl(std::string_view url) { OpenUrl(ToQString(url)); }
