// The started window as a person sees it: shown on a virtual X display (the test runs
// under xvfb-run on Qt's xcb platform), the screen grabbed, and the fills sampled at the
// centres of the layout's fixed rectangles and panels. The grab is kept as
// main-window.png in the working folder.

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <cstdlib>
#include <string>
#include <vector>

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

// In player mode the drum-group sliders and the MIDI input's label and list are disabled:
// drawn dimmed in every theme, and as before once live mode is back. The grabs of theme
// 0 are kept as live-mode.png and player-mode.png.
TEST_F(ScreenshotTest, DisabledControlsAreDrawnDimmedInEveryTheme)
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under xvfb-run with QT_QPA_PLATFORM=xcb";
    TFormMain form;
    form.FormCreate(&form);
    form.InitTimer->stop();
    form.DrawingTimer->stop();
    form.show();
    form.raise();
    Ui::FormMain& ui = form.ui();
    RunEventLoop(300);
    const QPoint origin = form.mapToGlobal(QPoint(0, 0));
    const auto grab = [&] {
        RunEventLoop(200);
        return QGuiApplication::primaryScreen()->grabWindow(0).toImage().copy(QRect(origin, form.size()));
    };
    const auto area = [&](const QImage& shot, QWidget* control) {
        return shot.copy(QRect(control->mapTo(&form, QPoint(0, 0)), control->size()));
    };
    // The share of the control's pixels that differ between two grabs.
    const auto changed = [&](const QImage& a, const QImage& b, QWidget* control) {
        const QImage x = area(a, control);
        const QImage y = area(b, control);
        int differing = 0;
        for (int row = 0; row < x.height(); ++row)
            for (int column = 0; column < x.width(); ++column)
                differing += ChannelDistance(x.pixel(column, row), y.pixel(column, row)) > 8;
        return static_cast<double>(differing) / (x.width() * x.height());
    };
    std::vector<QWidget*> dimmed(form.TrackDMs.begin(), form.TrackDMs.end());
    dimmed.push_back(ui.LabelMidiIn);
    dimmed.push_back(ui.ComboMidiIn);

    for (int theme = 0; theme < 5; ++theme) {
        SCOPED_TRACE("theme " + std::to_string(theme));
        form.ApplyTheme(theme);
        const QImage live = grab();
        ui.SwitchMidiPlayer->setChecked(true);
        const QImage player = grab();
        ui.SwitchMidiPlayer->setChecked(false);
        const QImage back = grab();
        if (theme == 0) {
            live.save("live-mode.png");
            player.save("player-mode.png");
        }
        for (QWidget* control : dimmed) {
            SCOPED_TRACE(control->objectName().toStdString());
            EXPECT_GT(changed(live, player, control), 0.02) << "looks the same disabled";
            EXPECT_EQ(changed(live, back, control), 0.0) << "not restored when enabled";
        }
    }
}
