// The default boxes of the dialog seam, as the program shows them on an X display (where
// Qt's desktop theme puts its stock icons on dialog buttons): the message and the
// question carry their captions only on their buttons.

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTimer>

#include <functional>

#include "dialogs.h"
#include "support/windowrig.h"

namespace {

struct ShownButton {
    QString text;
    bool hasIcon = false;
};

// Runs show, which opens a modal box, and reads the box's buttons while it is open, then
// closes it with Escape's answer.
std::vector<ShownButton> ButtonsOf(const std::function<void()>& show)
{
    std::vector<ShownButton> buttons;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        for (QAbstractButton* button : box->findChild<QDialogButtonBox*>()->buttons())
            buttons.push_back({button->text(), !button->icon().isNull()});
        box->reject();
    });
    show();
    return buttons;
}

}  // namespace

TEST(DefaultDialogs, MessageAndQuestionButtonsHaveNoIcons)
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
