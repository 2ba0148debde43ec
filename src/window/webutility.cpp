#include "webutility.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include "fOpen.h"

QString ToQString(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString& UpdateHost()
{
    static QString host = QString::fromLatin1(UpdateServerHost);
    return host;
}

QString UpdateEndpointUrl() { return UpdateHost() + QString::fromLatin1(UpdateScript); }

QString HttpGetText(const QString& url)
{
    const QString statusFailed = QStringLiteral("-1");
    const QString otherFailure = QStringLiteral("-2");

    // The client and its reply (a child of the client) end with this call on every path.
    QNetworkAccessManager client;
    QNetworkRequest request{QUrl(url)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = client.get(request);
    // Qt buffers no more than this much ahead of the reads below.
    reply->setReadBufferSize(UpdateAnswerLimit + 1);

    QByteArray body;
    bool overLimit = false;
    bool timedOut = false;
    const auto takeAvailable = [&] {
        body += reply->read(UpdateAnswerLimit + 1 - body.size());
        if (body.size() > UpdateAnswerLimit && !overLimit) {
            overLimit = true;
            reply->abort();
        }
    };

    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, takeAvailable);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        reply->abort();
    });
    deadline.start(UpdateTimeoutMs);
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    deadline.stop();

    if (overLimit || timedOut)
        return otherFailure;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299))
        return statusFailed;
    if (reply->error() != QNetworkReply::NoError)
        return otherFailure;
    takeAvailable();
    if (overLimit)
        return otherFailure;
    return QString::fromUtf8(body);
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
    if (i == text.size())
        return false;
    int value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return false;
        value = value * 10 + (text[i].unicode() - u'0');
    }
    version = negative ? -value : value;
    return true;
}

void OpenUrl(const QString& url) { TURL::Open(url); }

void OpenUrl(std::string_view url) { OpenUrl(ToQString(url)); }
