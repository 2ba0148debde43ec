#include "application.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QProxyStyle>

#include <csignal>

#include "dialogs.h"
#include "mainw.h"
#include "midiengine.h"
#include "supportW.h"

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

int ProgramMain(QApplication& app)
{
    // A write past the user's file-size limit fails as an error the export reports,
    // instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    SetUpApplication(app);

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
        status = app.exec();
    }
    ShutDownEngine();
    return status;
}
