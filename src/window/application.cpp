#include "application.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QLockFile>
#include <QProxyStyle>

#include <csignal>

#include "dialogs.h"
#include "endsignals.h"
#include "mainw.h"
#include "midiengine.h"
#include "supportW.h"
#include "utility.h"

namespace {

// The program shows no focus look on any control: the style draws no focus frame, and
// the style book has no focus rules.
class FocusFreeStyle : public QProxyStyle {
public:
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        if (element == PE_FrameFocusRect)
            return;
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
};

}  // namespace

void SetUpApplication(QApplication& app)
{
    // The resources live in a static library: pull them in by name.
    Q_INIT_RESOURCE(resources);
    QFont font(QStringLiteral("Roboto"));
    font.setPixelSize(12);
    app.setFont(font);
    app.setStyle(new FocusFreeStyle);  // owned by the application
    QFile book(QStringLiteral(":/stylebook.qss"));
    if (book.open(QIODevice::ReadOnly))
        app.setStyleSheet(QString::fromUtf8(book.readAll()));
}

void ShutDownEngine() { ShutDownAudioEngine(); }

namespace {

// Ends the program as Exit does after "Yes", once the main window is up; a request that
// comes earlier is acted on when the window's start has finished.
void EndAsExitDoes()
{
    if (!FormMain || FormReady != 1 || Closing)
        return;
    ConfirmExit = 0;
    FormMain->close();
}

}  // namespace

int ProgramMain(QApplication& app)
{
    // A write past the user's file-size limit fails as an error the export reports,
    // instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    SetUpApplication(app);

    // One copy at a time: a second one would open the first one's ports as its input and
    // save over its options. The lock is taken before anything reads the options or makes
    // a port, and held until the engine is freed. A folder where no lock can be made
    // (a read-only home) lets the program start: no copy can hold a lock there.
    InitFolders();
    QLockFile oneCopy(QString::fromStdString(AppFolder + '/' + LockFileName));
    oneCopy.setStaleLockTime(0);  // held as long as the program runs; a dead copy's lock is taken over
    if (!oneCopy.tryLock(0) && oneCopy.error() == QLockFile::LockFailedError) {
        ShowMessage(QString::fromLatin1(AlreadyRunningText));
        return 0;
    }

    EndSignals endSignals(EndAsExitDoes);
    int status = 0;
    {
        TFormMain main;
        try {
            main.FormCreate(&main);
        } catch (const std::exception& e) {
            ShowMessage(QString::fromUtf8(e.what()));
            ShutDownEngine();
            return 1;
        }
        TFormSupport support;
        main.show();
        if (endSignals.Requested())
            EndAsExitDoes();
        status = app.exec();
    }
    ShutDownEngine();
    return status;
}
