// The display refresh: one 100 ms tick copies the engine's state into the controls,
// decays the meters and clears the activity flags. Ticks are run by hand (the timer is
// stopped) except in the end-to-end case, where the window's own timer runs.

#include <QEventLoop>
#include <QImage>
#include <QLocale>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "audiolib.h"
#include "channelstate.h"
#include "enginestate.h"
#include "eventfilter.h"
#include "mainw.h"
#include "midiengine.h"
#include "soundnames.h"
#include "support/windowrig.h"
#include "ui_mainw.h"
#include "utility.h"
#include "windowutility.h"

namespace {

QRgb CentrePixel(QWidget* widget) { return widget->grab().toImage().pixel(widget->width() / 2, widget->height() / 2); }

QRgb Argb(TAlphaColor c) { return static_cast<QRgb>(c); }

}  // namespace

class DisplayTest : public WindowRig {
protected:
    DisplayTest()
    {
        form.FormCreate(&form);
        form.show();
        // Only the test ticks.
        form.DrawingTimer->stop();
        form.InitTimer->stop();
        // The meter levels are never reset by the engine: start from quiet channels.
        for (auto& level : ChannelVelocity)
            level = 0;
        for (auto& group : DrumGroupActivity)
            group = 0;
        MidiInActivity = 0;
    }
    ~DisplayTest() override
    {
        Closing = 0;
        PlayerMode = 0;
        SongLengthMs = 0;
        SongPercent = 0.0f;
        SongPositionMs = 0;
        SongTempo = 0.0f;
        SongTranspose = 0;
        SongFileName = "No song loaded";
        SongLengthText = "00:00";
        SongTimeSig.clear();
        CurrentChannel = 0;
        for (auto& bank : InstrumentNames)
            for (auto& name : bank)
                name.clear();
        for (auto& name : DrumKitNames)
            name.clear();
    }

    void Tick(int times = 1)
    {
        for (int i = 0; i < times; ++i)
            form.DrawingTimerTimer(form.DrawingTimer);
    }

    TFormMain form;
    Ui::FormMain& ui = form.ui();
};

TEST_F(DisplayTest, ClosingLeavesEverythingAsItWas)
{
    ChannelVelocity[4] = 100;
    DrumGroupActivity[2] = 1;
    MidiInActivity = 1;
    form.panelcycles = 5;
    form.panelinstrcycles = 3;
    SetStatusText("new text");
    ui.LabelStatus->setText("old text");
    const int meterWidth = form.RectMeters[4]->width();
    Closing = 1;

    Tick(3);

    EXPECT_EQ(ChannelVelocity[4], 100);
    EXPECT_EQ(DrumGroupActivity[2], 1);
    EXPECT_EQ(MidiInActivity, 1);
    EXPECT_EQ(form.panelcycles, 5u);
    EXPECT_EQ(form.panelinstrcycles, 3u);
    EXPECT_EQ(ui.LabelStatus->text(), "old text");
    EXPECT_EQ(form.RectMeters[4]->width(), meterWidth);
}

TEST_F(DisplayTest, MetersShowHalfTheLevelBeforeEachDecay)
{
    struct Case {
        std::uint8_t level;
        std::vector<int> widths;
    };
    const Case cases[] = {
        {127, {63, 60, 56, 53, 49, 46, 42, 39, 35, 32, 28, 25, 21, 18, 14, 11, 7, 4, 0, 0}},
        {7, {3, 0, 0}},
        {8, {4, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.level});
        ChannelVelocity[5] = c.level;
        std::vector<int> widths;
        for (std::size_t t = 0; t < c.widths.size(); ++t) {
            Tick();
            widths.push_back(form.RectMeters[5]->width());
        }
        EXPECT_EQ(widths, c.widths);
        EXPECT_EQ(ChannelVelocity[5], 0);
        EXPECT_EQ(form.RectMeters[4]->width(), 0);
    }
    // 127 reaches level 0 on its 19th tick: 127, 120, ..., 8, 1, then 0.
    ChannelVelocity[5] = 127;
    Tick(18);
    EXPECT_EQ(ChannelVelocity[5], 1);
    Tick();
    EXPECT_EQ(ChannelVelocity[5], 0);
}

TEST_F(DisplayTest, ActivityLightsShowForExactlyOneTick)
{
    PianoShow[2] = 0;
    DrumGroupActivity[3] = 1;
    MidiInActivity = 1;

    Tick();
    EXPECT_EQ(CentrePixel(ui.RectangleMidiIn), Argb(DisplayColors.Bright));
    for (int g = 0; g < 8; ++g)
        EXPECT_EQ(form.LabelDMs[g]->textColor().rgba(), g == 3 ? DisplayColors.Highlight : DisplayColors.Normal) << g;
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(CentrePixel(form.RectPianos[i]), Argb(i == 2 ? DisplayColors.Normal : DisplayColors.Highlight)) << i;
    EXPECT_EQ(DrumGroupActivity[3], 0);
    EXPECT_EQ(MidiInActivity, 0);

    Tick();
    EXPECT_EQ(CentrePixel(ui.RectangleMidiIn), Argb(DisplayColors.Dark));
    EXPECT_EQ(form.LabelDMs[3]->textColor().rgba(), DisplayColors.Normal);
    PianoShow[2] = 1;
}

TEST_F(DisplayTest, InstrumentPanelClosesOnItsHundredAndFirstTickWhileItsExitBlinks)
{
    ui.PanelInstruments->show();
    ui.LabelInstExit->show();
    form.panelinstrcycles = 0;
    CurrentChannel = 1;
    ChannelProgram[1] = 12;
    ChannelBank[1] = 3;
    InstrumentNames[3][12] = "Marimba";
    LedLock = 1;

    std::vector<bool> exitShown;
    for (int t = 1; t <= 100; ++t) {
        Tick();
        ASSERT_TRUE(ui.PanelInstruments->isVisible()) << t;
        exitShown.push_back(!ui.LabelInstExit->isHidden());
    }
    // Toggled on ticks 1, 5, 9, ...: hidden for four ticks, shown for four.
    for (int t = 1; t <= 100; ++t)
        EXPECT_EQ(exitShown[t - 1], ((t - 1) / 4) % 2 == 1) << t;
    EXPECT_EQ(ui.LabelInstrCurrVoice->text(), "12-3 Marimba");
    EXPECT_EQ(CentrePixel(ui.RectLedLook), Argb(DisplayColors.Highlight));

    Tick();
    EXPECT_FALSE(ui.PanelInstruments->isVisible());
    EXPECT_EQ(form.panelinstrcycles, 100u);
    ui.PanelInstruments->show();
    Tick();
    EXPECT_FALSE(ui.PanelInstruments->isVisible()) << "hidden again on every tick";

    // Picking a voice restarts the count.
    form.panelinstrcycles = 0;
    ui.PanelInstruments->show();
    LedLock = 0;
    Tick(100);
    EXPECT_TRUE(ui.PanelInstruments->isVisible());
    EXPECT_EQ(CentrePixel(ui.RectLedLook), Argb(DisplayColors.Normal));
    Tick();
    EXPECT_FALSE(ui.PanelInstruments->isVisible());
}

TEST_F(DisplayTest, StatusLineBlinksFourTicksOnAndFourOffWhateverItSays)
{
    for (const char* text : {"!Error: no input", "Ready", ""}) {
        SCOPED_TRACE(text);
        SetStatusText(text);
        form.panelcycles = 0;
        ui.LabelStatus->show();
        std::vector<bool> shown;
        for (int t = 1; t <= 16; ++t) {
            Tick();
            shown.push_back(ui.LabelStatus->isVisible());
        }
        EXPECT_EQ(shown,
                  (std::vector<bool>{true, true, true, false, false, false, false, true, true, true, true, false, false,
                                     false, false, true}));
        EXPECT_EQ(ui.LabelStatus->text(), QString::fromUtf8(text));
    }

    // At the wrap from 1000 to 0 the line toggles on two successive ticks.
    form.panelcycles = 999;
    ui.LabelStatus->show();
    Tick();
    EXPECT_EQ(form.panelcycles, 1000u);
    EXPECT_FALSE(ui.LabelStatus->isVisible());
    Tick();
    EXPECT_EQ(form.panelcycles, 0u);
    EXPECT_TRUE(ui.LabelStatus->isVisible());
}

TEST_F(DisplayTest, ModeAndTheCurrentChannelsLines)
{
    SynthMode = 4;
    CurrentChannel = 6;
    ChannelVolume[6] = 101;
    ChannelExpression[6] = 90;
    ChannelPan[6] = 0;
    ChannelMfx[6] = 3;
    ChannelReverb[6] = 255;
    ChannelChorus[6] = 0;
    AutoMfx = 1;
    Tick();
    EXPECT_EQ(ui.LabelTopRight->text(), "Mode GS");
    EXPECT_EQ(ui.labelTrack->text(), "7");
    EXPECT_EQ(ui.LabelVol->text(), "101");
    EXPECT_EQ(ui.LabelExp->text(), "90");
    EXPECT_EQ(ui.LabelPan->text(), "0");
    EXPECT_EQ(ui.LabelMFX->text(), "MFX: Overdrive");
    EXPECT_EQ(ui.LabelRev->text(), "AUTO");
    EXPECT_EQ(ui.LabelCho->text(), "0");

    AutoMfx = 0;
    ChannelReverb[6] = 0;
    ChannelChorus[6] = 255;
    SynthMode = 1;
    Tick();
    EXPECT_EQ(ui.LabelMFX->text(), "MFX DISABLED");
    EXPECT_EQ(ui.LabelRev->text(), "0");
    EXPECT_EQ(ui.LabelCho->text(), "AUTO");
    EXPECT_EQ(ui.LabelTopRight->text(), "Mode GM");
    AutoMfx = 1;
    ChannelMfx[6] = 0;
    SynthMode = 4;
}

TEST_F(DisplayTest, ChannelNamesFromTheKitOrInstrumentTablesWithinTheirBounds)
{
    for (int i = 0; i < 16; ++i) {
        ChannelBank[i] = 8;
        ChannelProgram[i] = 5;
    }
    InstrumentNames[8][5] = "<b>Bright Keys";
    DrumKitNames[5] = "Room Kit";
    // A remap may name a bank or program above 127: no name, nothing read past the tables.
    ChannelBank[2] = 200;
    ChannelProgram[3] = 130;
    CurrentChannel = 0;

    struct Case {
        std::int32_t second;
        std::vector<int> kits;
    };
    for (const Case& c : {Case{-1, {9}}, Case{9, {8, 9}}, Case{11, {9, 10}}}) {
        SCOPED_TRACE(c.second);
        SecondDrumChannel = c.second;
        Tick();
        for (int i = 0; i < 16; ++i) {
            const bool kit = std::find(c.kits.begin(), c.kits.end(), i) != c.kits.end();
            const QString expected = i == 2 || i == 3 ? QString() : kit ? "Room Kit" : "<b>Bright Keys";
            EXPECT_EQ(form.LabelInsts[i]->text(), expected) << i;
        }
    }
    ChannelProgram[9] = 200;
    Tick();
    EXPECT_EQ(form.LabelInsts[9]->text(), "");

    // Shown as written, never as markup; program and bank counted from 0.
    EXPECT_EQ(form.LabelInsts[0]->textFormat(), Qt::PlainText);
    EXPECT_EQ(ui.LabelDispPatchName->text(), "5-8 <b>Bright Keys");
    EXPECT_EQ(ui.LabelDispPatchName->textFormat(), Qt::PlainText);
    CurrentChannel = 2;
    Tick();
    EXPECT_EQ(ui.LabelDispPatchName->text(), "5-200 ");
    SecondDrumChannel = -1;
}

TEST_F(DisplayTest, PlayerDisplayAndSongLabels)
{
    SongFileName = "<i>Song.mid";
    SongLengthText = "02:00";
    SongTempo = 120.7f;
    SongTranspose = -3;
    SongTimeSig = "3/4 ";
    PlayerMode = 1;
    SongLengthMs = 0;
    Tick();
    const QString decimal = QLocale::system().decimalPoint();
    EXPECT_EQ(ui.Lpos->text(), "0" + decimal + "0%");
    EXPECT_EQ(ui.ProgressBarPlayer->value(), 0);
    EXPECT_EQ(ui.LabelTitle->text(), "<i>Song.mid");
    EXPECT_EQ(ui.LabelTitle->textFormat(), Qt::PlainText);
    EXPECT_EQ(ui.LabelTotal->text(), "02:00");
    EXPECT_EQ(ui.Ltempo->text(), "120");
    EXPECT_EQ(ui.Ltone->text(), "-3");
    EXPECT_EQ(ui.LTsig->text(), "3/4 ");

    // A song stream 1.5 s in, of a 12 s song: 12.5 %, the bar at 12 (halves to even).
    const HSTREAM song = BASS_MIDI_StreamCreate(16, BASS_STREAM_DECODE, 44100);
    ASSERT_NE(song, 0u);
    std::vector<char> block(66150 * 4);
    ASSERT_EQ(BASS_ChannelGetData(song, block.data(), static_cast<DWORD>(block.size())), block.size());
    SongStream = song;
    SongLengthMs = 12000;
    Tick();
    EXPECT_EQ(ui.Lpos->text(), "12" + decimal + "5%");
    EXPECT_EQ(ui.ProgressBarPlayer->value(), 12);
    EXPECT_EQ(ui.LabelCurrent->text(), "00:01");
    EXPECT_EQ(SongPositionMs, 1500);
    EXPECT_FLOAT_EQ(SongPercent, 12.5f);

    // Past the end the bar shows full rather than keeping its last value.
    SongLengthMs = 1000;
    Tick();
    EXPECT_EQ(ui.Lpos->text(), "150" + decimal + "0%");
    EXPECT_EQ(ui.ProgressBarPlayer->value(), 100);

    // Live mode keeps what was shown last.
    PlayerMode = 0;
    SongLengthMs = 12000;
    Tick();
    EXPECT_EQ(ui.Lpos->text(), "150" + decimal + "0%");
    EXPECT_EQ(ui.ProgressBarPlayer->value(), 100);
    EXPECT_FLOAT_EQ(SongPercent, 150.0f);
    SongStream = 0;
    BASS_StreamFree(song);
}

TEST_F(DisplayTest, PianoRepaintsOnEveryTickUnlessTheWindowIsCompact)
{
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            paints += event->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } counter;
    ui.PaintPiano->installEventFilter(&counter);
    ASSERT_TRUE(RunEventLoopUntil([&] { return form.windowHandle() && form.windowHandle()->isExposed(); }))
        << "the window was never exposed";
    counter.paints = 0;
    Tick(3);
    EXPECT_EQ(counter.paints, 3);
    // The flag alone, not the compact size: the piano then lies outside the window anyway.
    form.pianoStop = true;
    counter.paints = 0;
    ChannelVelocity[0] = 40;
    Tick();
    EXPECT_EQ(counter.paints, 0);
    EXPECT_EQ(form.RectMeters[0]->width(), 20) << "the display is still refreshed";
    form.pianoStop = false;
}

// Raw MIDI input through the engine's live path lights the channel's meter on the next
// tick of the window's own timer.
TEST_F(DisplayTest, NotesFromTheInputRaiseTheirMeterOnTheNextTick)
{
    ASSERT_NE(ParserStream.load(), 0u);
    Tick(20);                                                         // every meter settled at 0
    const std::vector<std::uint8_t> notes = {0x93, 60, 100, 64, 80};  // two notes on channel 4
    MidiInProc(0, 0.0, notes.data(), static_cast<DWORD>(notes.size()), nullptr);

    std::vector<int> widths;
    bool midiLit = false;
    QEventLoop loop;
    // Connected after the window's own handler, so it sees the display as that tick left it.
    const QMetaObject::Connection seen = QObject::connect(form.DrawingTimer, &QTimer::timeout, &loop, [&] {
        for (VRectangle* meter : form.RectMeters)
            widths.push_back(meter->width());
        midiLit = form.ui().RectangleMidiIn->fill().rgba() == DisplayColors.Bright;
        loop.quit();
    });
    // A bound for when no tick comes at all, not a time the tick must keep: a loaded
    // machine may run the timer late.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    form.DrawingTimer->start();
    loop.exec();
    form.DrawingTimer->stop();
    QObject::disconnect(seen);

    ASSERT_EQ(widths.size(), 16u) << "no tick came";
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(widths[i], i == 3 ? 40 : 0) << i;
    EXPECT_TRUE(midiLit);
}
