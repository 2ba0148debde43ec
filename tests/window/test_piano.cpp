// The on-screen piano through its real widgets: which key a press at X plays and what it
// sends to the live stream, the release, the marker colours read from the painted strip,
// the piano lights' solo and on/off rules, and notes from the MIDI input lighting keys.

#include <QImage>
#include <QMouseEvent>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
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

using namespace std::chrono_literals;

void SendMouse(QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButton button)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::NoButton;
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

void Press(QWidget* widget, QPointF at, Qt::MouseButton button = Qt::LeftButton)
{
    SendMouse(widget, QEvent::MouseButtonPress, at, button);
}

void Release(QWidget* widget, QPointF at, Qt::MouseButton button = Qt::LeftButton)
{
    SendMouse(widget, QEvent::MouseButtonRelease, at, button);
}

// Raw bytes from the MIDI input, through the parser stream and the event filter.
void Feed(std::vector<std::uint8_t> bytes)
{
    MidiInProc(0, 0.0, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr);
}

std::vector<int> LitKeys()
{
    std::vector<int> lit;
    for (int n = 0; n < 128; ++n) {
        if (PianoNotes[n].count != 0)
            lit.push_back(n);
    }
    return lit;
}

// Channels whose notes the engine marks, as a bit mask.
unsigned ShownChannels()
{
    unsigned mask = 0;
    for (int c = 0; c < 16; ++c) {
        if (PianoShow[c] != 0)
            mask |= 1u << c;
    }
    return mask;
}

void ShowChannels(unsigned mask)
{
    for (int c = 0; c < 16; ++c)
        PianoShow[c] = (mask >> c) & 1u;
}

// Colour of the painted strip at an offset from key n's marker corner.
QRgb MarkerPixel(const QImage& strip, int n, int dx = 5, int dy = 9)
{
    return strip.pixel(PianoKeys[n].x + dx, PianoKeys[n].y + dy);
}

DWORD Live(DWORD channel, DWORD type) { return BASS_MIDI_StreamGetEvent(LiveStream, channel, type); }

// Peak of the playing live stream's latest output.
double LivePeak()
{
    std::vector<std::int16_t> samples(4096);
    const DWORD got = BASS_ChannelGetData(LiveStream, samples.data(), static_cast<DWORD>(samples.size() * 2));
    if (got == static_cast<DWORD>(-1))
        return -1;
    double peak = 0;
    for (std::size_t i = 0; i < got / 2; ++i)
        peak = std::max(peak, std::abs(static_cast<double>(samples[i])));
    return peak;
}

// Waits up to a second for sound.
bool Sounds()
{
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(50ms);
        if (LivePeak() > 300)  // a sounding note at the synth's 0.15 gain
            return true;
    }
    return false;
}

bool StaysSilent()
{
    std::this_thread::sleep_for(250ms);
    return LivePeak() == 0;
}

class PianoTest : public WindowRig {
protected:
    PianoTest()
    {
        form.FormCreate(&form);
        form.show();
        strip = form.ui().PaintPiano;
    }
    ~PianoTest() override
    {
        CurrentChannel = 0;
        PlayerMode = 0;
        ShowChannels(0xFFFF);
        for (auto& bank : InstrumentPresent)
            for (auto& p : bank)
                p = 0;
        ClearPianoNotes();
    }

    QImage PaintedStrip() { return strip->grab().toImage(); }

    TFormMain form;
    VPaintBox* strip = nullptr;
};

}  // namespace

TEST_F(PianoTest, PressPlaysTheKeyWhoseRangeHoldsTheRoundedX)
{
    struct Case {
        float x, y;
        Qt::MouseButton button;
        int note;  // -1: no key
    };
    const Case
        cases
            [] =
                {
                    {3.49f, 60, Qt::LeftButton, -1},
                    {3.5f, 60, Qt::LeftButton, 24},   // rounds to 4
                    {10.5f, 60, Qt::LeftButton, 24},  // halves go to the even neighbour
                    {11.5f, 60, Qt::LeftButton, 25},
                    {40, 40, Qt::RightButton, 28},  // E is 16 pixels wide, at any height, with any button
                    {51, -30, Qt::MiddleButton, 28},
                    {116, 5, Qt::LeftButton, 36},
                    {786.5f, 60, Qt::LeftButton, 107},
                    {787.5f, 60, Qt::LeftButton, 108},
                    {798.5f, 60, Qt::LeftButton, 108},  // the last key ends with its marker
                    {799, 60, Qt::LeftButton, -1},
                    {-2, 60, Qt::LeftButton, -1},
                };
    CurrentChannel = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        ClearPianoNotes();
        ChannelVelocity[5] = 0;
        Press(strip, {c.x, c.y}, c.button);
        if (c.note < 0) {
            EXPECT_TRUE(LitKeys().empty());
            EXPECT_EQ(ChannelVelocity[5], 0);
        } else {
            EXPECT_EQ(LitKeys(), std::vector<int>{c.note});
            EXPECT_EQ(PianoNotes[c.note].dyn, 127);
            EXPECT_EQ(ChannelVelocity[5], 127);
        }
    }
}

TEST_F(PianoTest, MouseKeyLightsEvenOnAHiddenChannel)
{
    CurrentChannel = 2;
    ShowChannels(0);
    Press(strip, {11.5, 60});
    EXPECT_EQ(LitKeys(), std::vector<int>{25});
}

TEST_F(PianoTest, PlayerModeSendsBankProgramAndFallbackToTheLiveStreamOnly)
{
    // Bank 77 and program 99 are values no operation sends of its own: still there means
    // nothing was sent.
    const HSTREAM song = BASS_MIDI_StreamCreate(16, BASS_STREAM_DECODE, 44100);
    ASSERT_NE(song, 0u);
    SongStream = song;
    auto mark = [](HSTREAM stream) {
        for (DWORD c = 0; c < 16; ++c) {
            BASS_MIDI_StreamEvent(stream, c, MIDI_EVENT_BANK, 77);
            BASS_MIDI_StreamEvent(stream, c, MIDI_EVENT_PROGRAM, 99);
        }
    };
    CurrentChannel = 3;
    ChannelBank[3] = 5;
    ChannelProgram[3] = 24;

    struct Case {
        std::uint8_t playerMode;
        bool present;  // bank 5 holds program 24
        DWORD bank3, program3, program6;
    };
    const Case cases[] = {
        {0, false, 77, 99, 99},  // live mode: the note alone
        {1, true, 5, 24, 43},    // the recorded bank and program; channel 6 (bank 0) swapped
        {1, false, 0, 123, 43},  // the fallback came after them: bank 0, program 24's partner
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.playerMode) << c.present);
        mark(LiveStream);
        mark(song);
        PlayerMode = c.playerMode;
        InstrumentPresent[5][24] = c.present ? 1 : 0;
        ClearPianoNotes();
        Press(strip, {60, 60});
        EXPECT_EQ(Live(3, MIDI_EVENT_BANK), c.bank3);
        EXPECT_EQ(Live(3, MIDI_EVENT_PROGRAM), c.program3);
        EXPECT_EQ(Live(6, MIDI_EVENT_PROGRAM), c.program6);
        EXPECT_EQ(BASS_MIDI_StreamGetEvent(song, 3, MIDI_EVENT_BANK), 77u);
        EXPECT_EQ(BASS_MIDI_StreamGetEvent(song, 3, MIDI_EVENT_PROGRAM), 99u);
        EXPECT_EQ(LitKeys(), std::vector<int>{30});  // X 60 is F sharp
        EXPECT_EQ(ChannelBank[3], 5);                // the channel's record is not changed
        EXPECT_EQ(ChannelProgram[3], 24);
    }
    SongStream = 0;
    BASS_StreamFree(song);
}

TEST_F(PianoTest, ReleaseSilencesTheCurrentChannelOnlyAndClearsEveryKey)
{
    ASSERT_NE(LiveStream.load(), 0u);
    CurrentChannel = 0;
    ASSERT_TRUE(StaysSilent());

    Feed({0x90, 60, 100});  // an input note on the current channel
    ASSERT_TRUE(Sounds());
    Release(strip, {0, 0});
    EXPECT_TRUE(StaysSilent());
    EXPECT_TRUE(LitKeys().empty());

    Press(strip, {11.5, 60});
    EXPECT_TRUE(Sounds()) << "the mouse note does not sound";
    Release(strip, {11.5, 60});
    EXPECT_TRUE(StaysSilent());

    // A note on another channel goes on sounding, but its key is released on the display.
    Feed({0x91, 64, 100});
    Press(strip, {60, 60});
    Release(strip, {60, 60});
    EXPECT_TRUE(LitKeys().empty());
    EXPECT_TRUE(Sounds());
    Feed({0x81, 64, 0});
    EXPECT_TRUE(StaysSilent());
}

TEST_F(PianoTest, MarkersShowVelocityFromGreenToRedAndIdleKeysTheirOwnColour)
{
    SetPianoNote(24, 127);
    SetPianoNote(25, 1);
    SetPianoNote(60, 64);
    SetPianoNote(61, 100);
    SetPianoNote(108, 127);
    for (int n : {62, 63}) {  // released: velocity kept, count 0
        SetPianoNote(static_cast<std::int16_t>(n), 90);
        SetPianoNote(static_cast<std::int16_t>(n), 0);
    }
    const QImage image = PaintedStrip();
    struct Expect {
        int note;
        QRgb colour;
    };
    for (const Expect& e : {Expect{24, 0xFFFE0001}, Expect{25, 0xFF02FC01}, Expect{60, 0xFF807E01},
                            Expect{61, 0xFFC83601}, Expect{108, 0xFFFE0001}, Expect{62, 0xFFFFFFFF},
                            Expect{63, 0xFF000000}, Expect{64, 0xFFFFFFFF}, Expect{66, 0xFF000000}}) {
        EXPECT_EQ(MarkerPixel(image, e.note), e.colour) << e.note;
    }
    // The marker is 11 x 18 pixels from its corner.
    const QRgb red = 0xFFFE0001;
    EXPECT_EQ(MarkerPixel(image, 24, 0, 0), red);
    EXPECT_EQ(MarkerPixel(image, 24, 10, 17), red);
    EXPECT_NE(MarkerPixel(image, 24, -1, 9), red);
    EXPECT_NE(MarkerPixel(image, 24, 11, 9), red);
    EXPECT_NE(MarkerPixel(image, 24, 5, 18), red);

    // A released key is painted over at the next paint.
    Release(strip, {0, 0});
    EXPECT_EQ(MarkerPixel(PaintedStrip(), 24), 0xFFFFFFFFu);
}

TEST_F(PianoTest, PianoLightsSoloAndSwitchChannels)
{
    const unsigned all = 0xFFFF;
    struct Case {
        unsigned before;
        int light;
        Qt::MouseButton button;
        unsigned after;
    };
    const Case cases[] = {
        {all, 4, Qt::RightButton, 1u << 4},      // solo
        {1u << 4, 4, Qt::RightButton, all},      // the only one shown: all again
        {1u << 4, 7, Qt::RightButton, 1u << 7},  // another one shown: solo the pressed one
        {0, 2, Qt::RightButton, 1u << 2},        // none shown
        {(1u << 2) | (1u << 5), 5, Qt::RightButton, 1u << 5},
        {all, 3, Qt::LeftButton, all & ~(1u << 3)},  // a click switches one channel
        {all & ~(1u << 3), 3, Qt::LeftButton, all},
        {1u << 4, 4, Qt::LeftButton, 0},
        {all, 3, Qt::MiddleButton, all},  // other buttons only release the keys
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.before << " light " << std::dec << c.light << " button "
                                        << c.button);
        ShowChannels(c.before);
        SetPianoNote(60, 100);
        VRectangle* light = form.RectPianos[c.light];
        Press(light, {5, 5}, c.button);
        Release(light, {5, 5}, c.button);
        EXPECT_EQ(ShownChannels(), c.after);
        EXPECT_TRUE(LitKeys().empty());
    }
}

TEST_F(PianoTest, ChannelOutsideTheSixteenIsLeftAlone)
{
    QObject stray;
    for (int tag : {-1, 16}) {
        stray.setProperty("Tag", tag);
        ShowChannels(0x00F0);
        form.SwitchOnPiano(&stray);
        form.SwitchSoloPiano(&stray, Qt::RightButton, Qt::NoModifier, 0, 0);
        EXPECT_EQ(ShownChannels(), 0x00F0u) << tag;
    }
    for (int channel : {-1, 16}) {
        CurrentChannel = channel;
        Press(strip, {60, 60});
        EXPECT_TRUE(LitKeys().empty()) << channel;
        Release(strip, {60, 60});
    }
}

TEST_F(PianoTest, InputNotesLightTheirKeysOnTheNextPaint)
{
    Feed({0x90, 60, 100, 0x91, 64, 1});
    QImage image = PaintedStrip();
    EXPECT_EQ(MarkerPixel(image, 60), 0xFFC83601u);
    EXPECT_EQ(MarkerPixel(image, 64), 0xFF02FC01u);

    // Hiding channel 2 with its light keeps its notes off the piano.
    Press(form.RectPianos[2], {5, 5});
    Release(form.RectPianos[2], {5, 5});
    Feed({0x80, 60, 0, 0x92, 67, 127, 0x91, 65, 127});
    image = PaintedStrip();
    EXPECT_EQ(MarkerPixel(image, 60), 0xFFFFFFFFu);
    EXPECT_EQ(MarkerPixel(image, 67), 0xFFFFFFFFu);
    EXPECT_EQ(MarkerPixel(image, 65), 0xFFFE0001u);
}
