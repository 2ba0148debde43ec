#pragma once
// Hands pages, folders and applications to the desktop. Nothing passes through a shell:
// an address reaches the desktop's opener as one value, and an application is started
// with its arguments as a list, so no text can change what is run.

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

// The desktop's services, replaceable: tests put recorders here and never start a real
// browser or program. Unset entries use Qt's own.
struct DesktopServices {
    // Opens an address with the desktop's default application (QDesktopServices::openUrl).
    std::function<bool(const QUrl& url)> OpenUrl;
    // Starts a program detached from this process (QProcess::startDetached).
    std::function<bool(const QString& program, const QStringList& arguments)> StartDetached;
    // The absolute path of an installed program, empty when it is not on the PATH
    // (QStandardPaths::findExecutable).
    std::function<QString(const QString& name)> FindExecutable;
};

DesktopServices& Desktop();

// A class without instances: the one way the windows open anything outside the program.
class TURL {
public:
    TURL() = delete;

    // Opens sCommand with the desktop's default application: an http or https address in
    // the browser, an existing local folder (a path or a file: address) in the file
    // manager. Anything else is refused: another scheme, or a local file the desktop might
    // run. A refusal or a failed open reports nothing.
    static void Open(const QString& sCommand);

    // Starts program with its arguments, detached. False when it could not start.
    static bool Start(const QString& program, const QStringList& arguments);

    // The absolute path of the first of names that is installed, empty when none is.
    static QString FirstInstalled(const QStringList& names);
};
