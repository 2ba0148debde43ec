#include "fOpen.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

DesktopServices& Desktop()
{
    static DesktopServices services;
    return services;
}

namespace {

// The address to hand to the opener, or an empty one when sCommand may not be opened.
QUrl OpenableUrl(const QString& sCommand)
{
    // Tolerant parsing percent-encodes what an address may not hold, so the text stays one
    // value whatever it contains.
    const QUrl url(sCommand, QUrl::TolerantMode);
    if (url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
        !url.host().isEmpty())
        return url;
    // A folder, as a path or a file: address. A file is never handed over: the desktop's
    // opener may run it.
    const QString path = url.isLocalFile() ? url.toLocalFile() : sCommand;
    if (!path.isEmpty() && QFileInfo(path).isAbsolute() && QFileInfo(path).isDir())
        return QUrl::fromLocalFile(path);
    return {};
}

}  // namespace

void TURL::Open(const QString& sCommand)
{
    const QUrl url = OpenableUrl(sCommand);
    if (url.isEmpty())
        return;
    if (Desktop().OpenUrl)
        Desktop().OpenUrl(url);
    else
        QDesktopServices::openUrl(url);
}

bool TURL::Start(const QString& program, const QStringList& arguments)
{
    if (program.isEmpty())
        return false;
    if (Desktop().StartDetached)
        return Desktop().StartDetached(program, arguments);
    return QProcess::startDetached(program, arguments);
}

QString TURL::FirstInstalled(const QStringList& names)
{
    for (const QString& name : names) {
        const QString path =
            Desktop().FindExecutable ? Desktop().FindExecutable(name) : QStandardPaths::findExecutable(name);
        if (!path.isEmpty())
            return path;
    }
    return {};
}
