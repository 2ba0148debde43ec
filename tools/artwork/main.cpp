// artwork FOLDER: draws every picture of the two windows and writes them as PNG files
// into FOLDER (created if missing). Runs without a display.

#include <QDir>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>

#include "pictures.h"

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: artwork FOLDER\n");
        return 2;
    }
    const QDir folder(args[1]);
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "artwork: cannot create %s\n", qPrintable(args[1]));
        return 1;
    }
    for (const Picture& picture : AllPictures()) {
        const QImage image = picture.draw(picture.width, picture.height).convertToFormat(QImage::Format_ARGB32);
        const QString path = folder.filePath(picture.file);
        if (image.width() != picture.width || image.height() != picture.height || !image.save(path, "PNG")) {
            std::fprintf(stderr, "artwork: cannot write %s\n", qPrintable(path));
            return 1;
        }
        std::printf("%s %dx%d\n", qPrintable(picture.file), picture.width, picture.height);
    }
    return 0;
}
