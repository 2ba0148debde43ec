// The default boxes of the dialog seam, as the program shows them on an X display (where
// Qt's desktop theme puts its stock icons on dialog buttons): the message, the question
// and the file dialogs carry their captions only on their buttons.

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QDialog>
#include <QDir>
#include <QTimer>

#include <functional>

#include "dialogs.h"
#include "support/windowrig.h"

namespace {

struct ShownButton {
    QString text;
    bool hasIcon = false;
};

// Runs show, which opens a modal dialog, reads the dialog's buttons once it is open, then
// closes it as Escape does.
std::vector<ShownButton> ButtonsOf(const std::function<void()>& show)
{
    std::vector<ShownButton> buttons;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll.stop();
        if (auto* box = dialog->findChild<QDialogButtonBox*>()) {
            for (QAbstractButton* button : box->buttons())
                buttons.push_back({button->text(), !button->icon().isNull()});
        }
        dialog->reject();
    });
    poll.start(10);
    show();
    return buttons;
}

}  // namespace

TEST(DefaultDialogs, ButtonsHaveNoIcons)
{
    TestApp();
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under xvfb-run with QT_QPA_PLATFORM=xcb";
    Dialogs() = WindowDialogs{};
    struct Case {
        const char* what;
        std::function<void()> show;
        std::size_t buttons;
    };
    const Case cases[] = {
        {"message", [] { ShowMessage("A message"); }, 1},
        {"question", [] { AskYesNo("A question?"); }, 2},
        {"open file", [] { OpenFileName("Open", "Midi files (*.mid)", QString()); }, 2},
        {"save file", [] { SaveFileName("Save", "Wave file (*.wav)", QDir::homePath() + "/out.wav", "wav"); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<ShownButton> buttons = ButtonsOf(c.show);
        ASSERT_EQ(buttons.size(), c.buttons) << "the box did not open";
        for (const ShownButton& b : buttons) {
            EXPECT_FALSE(b.text.isEmpty());
            EXPECT_FALSE(b.hasIcon) << b.text.toStdString();
        }
    }
}
