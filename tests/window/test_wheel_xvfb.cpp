// The mouse wheel as a user turns it, on a virtual X display (XTest moves the pointer and
// turns the wheel, so the turns reach the window as the X server's own events, with Qt's
// focus handling): turned over a closed, unfocused device list it chooses nothing, while
// the lists of the options panel, which only hold a value until Apply, keep the wheel.

#include <QAbstractItemView>
#include <QComboBox>
#include <QGuiApplication>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "enginestate.h"
#include "mainw.h"
#include "support/windowrig.h"
#include "ui_mainw.h"
#include "utility.h"

// Last: Xlib's macros (None, Bool, ...) would break the Qt headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

std::vector<char> FileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The X server's pointer and wheel, faked through XTest.
class FakePointer {
public:
    FakePointer() : display_(XOpenDisplay(nullptr)) {}
    ~FakePointer()
    {
        if (display_)
            XCloseDisplay(display_);
    }
    FakePointer(const FakePointer&) = delete;
    FakePointer& operator=(const FakePointer&) = delete;

    bool open() const { return display_ != nullptr; }

    // Moves the pointer over the middle of control and turns the wheel notches times,
    // away from the user (up) or towards them (down).
    void Turn(QWidget* control, int notches, bool up)
    {
        const QPoint at = control->mapToGlobal(control->rect().center());
        XTestFakeMotionEvent(display_, -1, at.x(), at.y(), CurrentTime);
        const unsigned button = up ? 4 : 5;
        for (int i = 0; i < notches; ++i) {
            XTestFakeButtonEvent(display_, button, True, CurrentTime);
            XTestFakeButtonEvent(display_, button, False, CurrentTime);
        }
        XFlush(display_);
    }

private:
    Display* display_;
};

}  // namespace

class WheelTest : public WindowRig {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under xvfb-run with QT_QPA_PLATFORM=xcb";
        ASSERT_TRUE(pointer.open());
        form.FormCreate(&form);
        form.InitTimer->stop();
        form.move(0, 0);
        form.show();
        // A list of its own beside the window that keeps the wheel: a turn over it shows
        // when the turns before it have been handled.
        sentinel.addItems({"0", "1", "2", "3"});
        sentinel.setCurrentIndex(2);
        sentinel.move(form.frameGeometry().right() + 40, 100);
        sentinel.show();
        form.raise();
        form.activateWindow();
        ASSERT_TRUE(RunEventLoopUntil([&] { return form.isActiveWindow() && sentinel.isVisible(); }));
    }

    // Turns the wheel notches times over control, then once over the sentinel until it
    // shows that turn.
    void TurnThenSettle(QWidget* control, int notches, bool up)
    {
        pointer.Turn(control, notches, up);
        const int before = sentinel.currentIndex();
        pointer.Turn(&sentinel, 1, before > 1);
        ASSERT_TRUE(RunEventLoopUntil([&] { return sentinel.currentIndex() != before; }, 10000))
            << "the wheel never reached the sentinel list";
    }

    FakePointer pointer;
    TFormMain form;
    Ui::FormMain& ui = form.ui();
    QComboBox sentinel;
};

TEST_F(WheelTest, ClosedUnfocusedDeviceListsIgnoreTheWheel)
{
    // The input list needs two entries for a turn to have somewhere to go; whatever the
    // machine lists, two more are added (choosing them opens nothing).
    VComboBox* inputs = ui.ComboMidiIn;
    inputs->AddItems({"Input A", "Input B"});
    if (inputs->ItemIndex() < 0)
        inputs->SetItemIndex(0);
    ASSERT_GE(ui.ComboAudio->count(), 2);
    ui.LabelAppMode->setFocus();

    const std::int16_t device = AudioDevice;
    const std::int16_t input = MidiInDevice;
    const HSTREAM live = LiveStream;
    const int starts = form.EngineStarts();
    const int audioShown = ui.ComboAudio->ItemIndex();
    const int inputShown = inputs->ItemIndex();
    const std::vector<char> options = FileBytes(OptionsFile());
    int changes = 0;
    for (VComboBox* list : {ui.ComboAudio, inputs})
        QObject::connect(list, &VComboBox::Change, [&] { ++changes; });

    for (VComboBox* list : {ui.ComboAudio, inputs}) {
        for (const bool up : {false, true}) {
            SCOPED_TRACE(list->objectName().toStdString() + (up ? ", wheel up" : ", wheel down"));
            TurnThenSettle(list, 2, up);
            EXPECT_FALSE(list->hasFocus());
            EXPECT_FALSE(list->view()->isVisible());
        }
    }

    EXPECT_EQ(changes, 0);
    EXPECT_EQ(ui.ComboAudio->ItemIndex(), audioShown);
    EXPECT_EQ(inputs->ItemIndex(), inputShown);
    EXPECT_EQ(AudioDevice, device);
    EXPECT_EQ(MidiInDevice, input);
    EXPECT_EQ(LiveStream.load(), live);
    EXPECT_EQ(form.EngineStarts(), starts);
    SaveOptions();
    EXPECT_EQ(FileBytes(OptionsFile()), options);
}

TEST_F(WheelTest, OptionsListsKeepTheWheel)
{
    form.MenuItemOptions->trigger();
    for (VComboBox* list : {ui.ComboPoly, ui.ComboMuteTr, ui.ComboExportQuality}) {
        SCOPED_TRACE(list->objectName().toStdString());
        list->SetItemIndex(1);
        const int shown = list->ItemIndex();
        pointer.Turn(list, 1, false);
        EXPECT_TRUE(RunEventLoopUntil([&] { return list->ItemIndex() == shown + 1; }, 10000));
    }
}
