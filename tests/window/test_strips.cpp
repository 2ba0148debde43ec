// The channel strips through their widgets: mouse presses on the lights, the quick
// buttons and the channel names, double-clicks on the sliders, and the levels the
// sliders send to the live and the song stream.

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTimer>

#include <array>
#include <vector>

#include "audiolib.h"
#include "channelstate.h"
#include "enginehooks.h"
#include "enginestate.h"
#include "mainw.h"
#include "midiengine.h"
#include "support/widgetinput.h"
#include "support/windowrig.h"
#include "ui_mainw.h"
#include "utility.h"
#include "windowutility.h"

namespace {

using widgetinput::DoubleClick;
using widgetinput::Press;
using widgetinput::Send;

// Reads back the mix level a channel of the given stream holds now, through the BASS MIDI event
// query, so a test can check what the slider handlers sent.
DWORD MixLevel(HSTREAM stream, int channel)
{
    return BASS_MIDI_StreamGetEvent(stream, static_cast<DWORD>(channel), MIDI_EVENT_MIXLEVEL);
}

// A pixel of the light away from the channel number drawn on it.
QRgb LightPixel(QWidget* light) { return light->grab().toImage().pixel(1, 1); }

// Builds the 16 expected slider values: every channel at value, then each (channel, v) pair
// overrides one entry, with channels counted from 0 and kept within 0..15. Example: AllAt(0, {{4,
// 100}}) gives fifteen zeros and 100 at index 4.
std::vector<double> AllAt(double value, std::initializer_list<std::pair<int, double>> except = {})
{
    std::vector<double> values(16, value);
    for (const auto& [channel, v] : except)
        values[channel] = v;
    return values;
}

}  // namespace

// Builds and shows the main window, then installs a decoding song stream as SongStream so the
// tests can read back what the sliders send to both the live and the song stream. The destructor
// resets the globals the tests change.
class StripsTest : public WindowRig {
protected:
    StripsTest()
    {
        form.FormCreate(&form);
        form.show();
        // Both timers are stopped so that only each test's presses and value changes act on the
        // window.
        form.DrawingTimer->stop();
        form.InitTimer->stop();
        // A song stream, so that the sends to it can be read back.
        song = BASS_MIDI_StreamCreate(16, BASS_STREAM_DECODE, 44100);
        // SongStream is the global the strip handlers send to, and its 16 channels match the 16
        // sliders.
        SongStream = song;
    }
    ~StripsTest() override
    {
        // SongStream is cleared before the stream is freed, so the global never names a freed
        // stream between tests.
        SongStream = 0;
        BASS_StreamFree(song);
        CurrentChannel = 0;
        MuteChannel = 0;
    }

    std::vector<double> Sliders() const
    {
        std::vector<double> values;
        for (const VTrackBar* slider : form.TrackVols)
            values.push_back(slider->value());
        return values;
    }
    // Sets the sliders one after the other, and each setValue runs that slider's handler, so
    // levels are sent as well. values needs at least 16 entries.
    void SetSliders(const std::vector<double>& values)
    {
        for (int j = 0; j < 16; ++j)
            form.TrackVols[j]->setValue(values[j]);
    }

    TFormMain form;
    // Declared after form, so it binds to a form that is already constructed.
    Ui::FormMain& ui = form.ui();
    HSTREAM song = 0;
};

// Only the integer part of a value is sent: 150.7 sends 150 and 99.9 sends 99. The light depends
// on the value, not on the level sent: 0.5 sends 0 yet lights, and only 0.0 leaves it normal.
// ApplyTheme(0) sets the colours that LightPixel is compared against.
TEST_F(StripsTest, SliderSendsItsTruncatedLevelToBothStreamsAndLightsAboveZero)
{
    form.ApplyTheme(0);
    struct Case {
        double value;
        DWORD level;
        bool lit;
    };
    for (const Case& c : {Case{150.7, 150, true}, Case{0.5, 0, true}, Case{0.0, 0, false}, Case{200.0, 200, true},
                          Case{99.9, 99, true}}) {
        SCOPED_TRACE(c.value);
        form.TrackVols[7]->setValue(c.value);
        EXPECT_EQ(MixLevel(LiveStream, 7), c.level);
        EXPECT_EQ(MixLevel(song, 7), c.level);
        EXPECT_EQ(TrackMixLevel[7], c.level);
        EXPECT_EQ(LightPixel(form.RectLeds[7]),
                  static_cast<QRgb>(c.lit ? DisplayColors.Highlight : DisplayColors.Normal));
    }
    // Channel 6 was never set, so it still holds 100, which shows that the sends went to channel 7
    // only.
    EXPECT_EQ(MixLevel(LiveStream, 6), 100u);

    // Without a song the send to it fails without effect.
    SongStream = 0;
    // The live stream and TrackMixLevel still take the level even though the send to the missing
    // song fails.
    form.TrackVols[7]->setValue(42);
    EXPECT_EQ(MixLevel(LiveStream, 7), 42u);
    EXPECT_EQ(TrackMixLevel[7], 42);
}

// A slider at 0 goes to 100, one at exactly 100 goes to 0, and any other level (150) goes back to
// 100. The middle button acts like the left, and no other slider moves.
TEST_F(StripsTest, LeftOrMiddleButtonOnALightTogglesBetweenNormalAndMuted)
{
    struct Case {
        Qt::MouseButton button;
        double before, after;
    };
    for (const Case& c : {Case{Qt::LeftButton, 100, 0}, Case{Qt::LeftButton, 0, 100}, Case{Qt::LeftButton, 150, 100},
                          Case{Qt::MiddleButton, 100, 0}}) {
        SCOPED_TRACE(c.before);
        form.TrackVols[4]->setValue(c.before);
        Press(form.RectLeds[4], c.button);
        EXPECT_EQ(Sliders(), AllAt(100, {{4, c.after}}));
        EXPECT_EQ(MixLevel(LiveStream, 4), static_cast<DWORD>(c.after));
        // Each case ends at 100, so the next one starts from a normal slider and the other 15
        // still match AllAt(100).
        form.TrackVols[4]->setValue(100);
    }
}

TEST_F(StripsTest, RightButtonSolosMovesTheSoloAndUnsolosOnlyAtNormal)
{
    // A solo puts the pressed channel at 100 and every other channel at 0, and sends 0 to those
    // channels.
    Press(form.RectLeds[4], Qt::RightButton);
    EXPECT_EQ(Sliders(), AllAt(0, {{4, 100}}));
    EXPECT_EQ(MixLevel(LiveStream, 0), 0u);

    Press(form.RectLeds[11], Qt::RightButton);
    EXPECT_EQ(Sliders(), AllAt(0, {{11, 100}}));

    // A right press on the channel already soloed at 100 brings all 16 channels back to 100.
    Press(form.RectLeds[11], Qt::RightButton);
    EXPECT_EQ(Sliders(), AllAt(100));
    EXPECT_EQ(MixLevel(LiveStream, 0), 100u);

    // The only audible channel at 150: soloed again at 100, not un-soloed.
    SetSliders(AllAt(0, {{6, 150}}));
    Press(form.RectLeds[6], Qt::RightButton);
    EXPECT_EQ(Sliders(), AllAt(0, {{6, 100}}));

    // Two audible channels: a right press solos, even on one at 100.
    SetSliders(AllAt(0, {{6, 100}, {8, 30}}));
    Press(form.RectLeds[6], Qt::RightButton);
    EXPECT_EQ(Sliders(), AllAt(0, {{6, 100}}));
}

TEST_F(StripsTest, MelodyButtonActsOnChannelFour)
{
    // Every quick button is pressed at this point in its own coordinates.
    const QPointF centre{11.5, 8.5};
    Press(ui.ButtonMelody, Qt::LeftButton, centre);
    // Channel four is slider index 3. Left presses toggle it like a light, and a right press solos
    // it.
    EXPECT_EQ(Sliders(), AllAt(100, {{3, 0}}));
    Press(ui.ButtonMelody, Qt::LeftButton, centre);
    EXPECT_EQ(Sliders(), AllAt(100));
    Press(ui.ButtonMelody, Qt::RightButton, centre);
    EXPECT_EQ(Sliders(), AllAt(0, {{3, 100}}));
}

TEST_F(StripsTest, QuickButtonsLeaveTheirChannelsAtNormal)
{
    struct Case {
        QWidget* button;
        std::vector<double> sliders;
    };
    const Case cases[] = {
        {ui.ButtonBassAndDrum, AllAt(0, {{1, 100}, {9, 100}})},
        {ui.ButtonDrums, AllAt(0, {{9, 100}})},
        {ui.ButtonAll, AllAt(100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button->objectName().toStdString());
        // Each case starts from every slider at 150 and slider 2 at 0. Afterwards the button's
        // channels are at 100 and all the others are at 0. The song stream's levels must match
        // each slider, so these buttons send to the song too.
        SetSliders(AllAt(150, {{2, 0}}));
        Press(c.button, Qt::LeftButton, {11.5, 8.5});
        EXPECT_EQ(Sliders(), c.sliders);
        for (int j = 0; j < 16; ++j)
            EXPECT_EQ(MixLevel(song, j), static_cast<DWORD>(c.sliders[j])) << j;
    }
}

TEST_F(StripsTest, DoubleClickSetsTheSliderToNormalAndSendsNothingWhenItIsThere)
{
    // From 37 a double-click sets the slider to 100 and sends 100.
    form.TrackVols[5]->setValue(37);
    DoubleClick(form.TrackVols[5]);
    EXPECT_EQ(form.TrackVols[5]->value(), 100.0);
    EXPECT_EQ(MixLevel(LiveStream, 5), 100u);

    // A level no slider sent stays: the double-click at 100 sends nothing.
    BASS_MIDI_StreamEvent(LiveStream, 5, MIDI_EVENT_MIXLEVEL, 57);
    DoubleClick(form.TrackVols[5]);
    EXPECT_EQ(form.TrackVols[5]->value(), 100.0);
    // 57 stays because a slider that is already at 100 sends nothing.
    EXPECT_EQ(MixLevel(LiveStream, 5), 57u);

    // The drum-group sliders share the handler.
    form.TrackDMs[2]->setValue(150);
    DoubleClick(form.TrackDMs[2]);
    EXPECT_EQ(form.TrackDMs[2]->value(), 100.0);
    // The drum-group slider's value reaches DrumLevels[2].
    EXPECT_EQ(DrumLevels[2], 100);
}

TEST_F(StripsTest, PressOnAChannelNameSelectsItWithAnyButton)
{
    for (const auto& [button, channel] :
         {std::pair{Qt::RightButton, 6}, std::pair{Qt::LeftButton, 2}, std::pair{Qt::MiddleButton, 15}}) {
        SCOPED_TRACE(channel);
        // A press and a release at the same point on the label, as a click with any of the three
        // buttons.
        Send(form.LabelInsts[channel], QEvent::MouseButtonPress, button, {20.5, 9.5});
        Send(form.LabelInsts[channel], QEvent::MouseButtonRelease, button, {20.5, 9.5});
        EXPECT_EQ(CurrentChannel, channel);
        for (int i = 0; i < 16; ++i) {
            // Only the selected label is bold and highlighted, and the patch-name display is
            // tagged with the selected channel.
            EXPECT_EQ(form.LabelInsts[i]->font().bold(), i == channel) << i;
            EXPECT_EQ(form.LabelInsts[i]->textColor().rgba(),
                      i == channel ? DisplayColors.Highlight : DisplayColors.Normal)
                << i;
        }
        EXPECT_EQ(TagOf(ui.LabelDispPatchName), channel);
    }
}

TEST_F(StripsTest, SongLoadResetsTheSlidersThroughTheEngineHook)
{
    // With MuteChannel at 3, the one slider the reset leaves at 0 is index 2. Slider 5 goes from 0
    // back to 100 and sends 100.
    MuteChannel = 3;
    SetSliders(AllAt(150, {{0, 100}, {5, 0}}));
    // Slider 0 is already at 100: nothing is sent for it.
    BASS_MIDI_StreamEvent(LiveStream, 0, MIDI_EVENT_MIXLEVEL, 57);
    HookResetTrackVolumes();
    EXPECT_EQ(Sliders(), AllAt(100, {{2, 0}}));
    EXPECT_EQ(MixLevel(LiveStream, 0), 57u);
    EXPECT_EQ(MixLevel(LiveStream, 2), 0u);
    EXPECT_EQ(MixLevel(LiveStream, 5), 100u);
}

TEST_F(StripsTest, MasterVolumeRoundsHalvesToEvenAndSetsEveryBank)
{
    struct Case {
        double value;
        std::int16_t volume;
    };
    // Halves go to the even neighbour: 80.5 gives 80 and 81.5 gives 82. The result lands in
    // MasterVolume, and every font in Fonts gets it divided by 100.
    for (const Case& c : {Case{80, 80}, Case{80.5, 80}, Case{81.5, 82}, Case{0, 0}}) {
        SCOPED_TRACE(c.value);
        // Starting from 50 means every case, 0 included, changes the slider's value.
        ui.TrackBarMainVolume->setValue(50);
        ui.TrackBarMainVolume->setValue(c.value);
        EXPECT_EQ(MasterVolume, c.volume);
        for (const BASS_MIDI_FONT& font : Fonts)
            EXPECT_FLOAT_EQ(BASS_MIDI_FontGetVolume(font.font), c.volume / 100.0f);
    }
}
