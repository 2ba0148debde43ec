// The started window as a person sees it: shown on a virtual X display (the test runs
// under xvfb-run on Qt's xcb platform), the screen grabbed, and the fills sampled at the
// centres of the layout's fixed rectangles and panels. The grab is kept as
// main-window.png in the working folder.

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdlib>

#include "channelstate.h"
#include "enginestate.h"
#include "mainw.h"
#include "support/windowrig.h"
#include "ui_mainw.h"
#include "utility.h"

namespace {

struct Sample {
    const char* what;
    QPoint at;  // in the window's client coordinates
    QRgb expected;
    int tolerance;  // per channel
};

int ChannelDistance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

}  // namespace

class ScreenshotTest : public WindowRig {};

TEST_F(ScreenshotTest, StartedWindowShowsTheLayoutsFills)
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under xvfb-run with QT_QPA_PLATFORM=xcb";
    TFormMain form;
    form.FormCreate(&form);
    form.show();
    form.raise();
    // Past the start-up timer (the stored theme 0 is applied), then a note on channel 1.
    RunEventLoop(2300);
    ChannelVelocity[0] = 127;
    SetPianoNote(60, 127);
    RunEventLoop(300);

    const QPoint origin = form.mapToGlobal(QPoint(0, 0));
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    shot.copy(QRect(origin, form.size())).save("main-window.png");

    // The song box is the theme's panel at half opacity over the black player rectangle.
    const QRgb songBox = qRgb(0x93 / 2, 0xEC / 2, 0xFE / 2);
    // Note 60's marker: its key's place on the piano strip, which lies at (-3, 390).
    const QPoint marker(-3 + 340 + 5, 390 + 56 + 9);
    const Sample samples[] = {
        {"display panel in theme 0", {5 + 300, 25 + 295}, 0xFF93ECFE, 2},
        {"level meter of channel 1, lit", {5 + 162 + 8, 25 + 25 + 4}, 0xFF000000, 2},
        {"level meter of channel 2, at rest", {5 + 162 + 8, 25 + 41 + 4}, 0xFF93ECFE, 2},
        {"piano light of channel 1", {5 + 14 + 5, 25 + 26 + 5}, 0xFF000000, 2},
        {"on light of channel 16", {5 + 30 + 2, 25 + 26 + 16 * 15 + 2}, 0xFF000000, 2},
        {"MIDI-input light, no input", {535 + 10, 82 + 5}, 0xFF013A46, 2},
        {"song box", {464 + 2 + 300, 286 + 2 + 42}, songBox, 6},
        {"player rectangle's outline", {464 + 1, 286 + 34}, 0xFF000000, 2},
        {"marker of the sounding note 60", marker, 0xFFFE0001, 4},
    };
    for (const Sample& s : samples) {
        const QRgb got = shot.pixel(origin + s.at);
        EXPECT_LE(ChannelDistance(got, s.expected), s.tolerance)
            << s.what << ": got " << std::hex << got << ", want " << s.expected;
    }

    // The steel background: a grey between dark and light behind the right column.
    const QRgb steel = shot.pixel(origin + QPoint(760, 40));
    EXPECT_LE(ChannelDistance(steel, qRgb(qGray(steel), qGray(steel), qGray(steel))), 24) << std::hex << steel;
    EXPECT_GT(qGray(steel), 0x20);
    EXPECT_LT(qGray(steel), 0xC0);
    // The keyboard picture: a white key low on the strip, a black key high on it.
    EXPECT_GT(qGray(shot.pixel(origin + QPoint(4 + 16 * 10 + 8, 460))), 0xC0);
    EXPECT_LT(qGray(shot.pixel(origin + QPoint(4 + 112 + 8 + 4, 405))), 0x50);
}
