// The equalizer, drum-group and remap controls through their widgets: the bands the
// sliders and presets give every channel of the live stream (read back from the
// library's effects), the gains and levels they store, and the remap switch's message.

#include <QTimer>

#include <array>
#include <optional>
#include <vector>

#include "Equalizer.h"
#include "audiolib.h"
#include "enginestate.h"
#include "mainw.h"
#include "midiengine.h"
#include "support/widgetinput.h"
#include "support/windowrig.h"
#include "ui_mainw.h"
#include "utility.h"

using widgetinput::Click;
using widgetinput::DoubleClick;

namespace {

using Bands = std::array<float, EqBandCount>;

// Reads one DX8 parametric EQ effect's gain. When BASS_FXGetParameters fails, as it does for an
// effect that no longer exists, the result is empty.
std::optional<float> Gain(HFX fx)
{
    BASS_DX8_PARAMEQ p{};
    if (!BASS_FXGetParameters(fx, &p))
        return std::nullopt;
    return p.fGain;
}

// Expects every band of a set on all 16 channels to exist and carry the given gains.
void ExpectBands(const HFX (&set)[EqBandCount][16], const Bands& gains)
{
    // ASSERT_TRUE only returns from this helper, so a missing band stops the check without ending
    // the test.
    for (int ch = 0; ch < 16; ++ch) {
        for (int b = 0; b < EqBandCount; ++b) {
            const auto gain = Gain(set[b][ch]);
            ASSERT_TRUE(gain) << "band " << b << " channel " << ch;
            EXPECT_FLOAT_EQ(*gain, gains[b]) << "band " << b << " channel " << ch;
        }
    }
}

// True when not one band of the set exists in the library.
bool NoBands(const HFX (&set)[EqBandCount][16])
{
    for (const auto& band : set)
        for (const HFX fx : band)
            if (Gain(fx))
                return false;
    return true;
}

// Copies EqGains into a vector so that EXPECT_EQ can compare it as a whole and print it.
std::vector<std::int32_t> StoredGains()
{
    std::vector<std::int32_t> gains;
    for (const auto& g : EqGains)
        gains.push_back(g);
    return gains;
}

}  // namespace

class ControlsTest : public WindowRig {
protected:
    // Both timers are stopped so that only the test's own actions change the window and engine
    // state.
    ControlsTest()
    {
        form.FormCreate(&form);
        form.show();
        form.DrawingTimer->stop();
        form.InitTimer->stop();
    }
    // The equalizers and PlayerMode are process globals, so they are cleared for the next test.
    ~ControlsTest() override
    {
        FreeEqualizerPair(SongStream, LiveStream);
        FreeEqualizer(LiveStream);
        PlayerMode = 0;
    }

    std::vector<double> EqSliders() const
    {
        std::vector<double> values;
        for (const VTrackBar* slider : form.TrackEqus)
            values.push_back(slider->value());
        return values;
    }

    TFormMain form;
    Ui::FormMain& ui = form.ui();
};

TEST_F(ControlsTest, SliderSetsItsBandOnEveryChannelAndStoresTheRoundedNegatedValue)
{
    Click(ui.SwitchEqualizer);
    ASSERT_EQ(EqState, 1);
    EXPECT_EQ(EqualizerEnabled, 1);

    ui.TrackEqu2->setValue(-4);
    ExpectBands(EqHandles, {0, 0, 4, 0, 0, 0});
    EXPECT_EQ(EqGains[2], 4);

    // The band takes the value as it is; the stored gain is rounded, ties to even.
    struct Case {
        double slider;
        std::int32_t stored;
    };
    // Each case is traced as slider to band to stored gain. For example, -2.5 gives a band gain of
    // 2.5 and a stored 2, while -3.5 gives 3.5 and a stored 4.
    for (const Case& c : {Case{-2.5, 2}, Case{2.5, -2}, Case{-3.5, 4}, Case{15, -15}}) {
        SCOPED_TRACE(c.slider);
        ui.TrackEqu4->setValue(c.slider);
        ExpectBands(EqHandles, {0, 0, 4, 0, static_cast<float>(-c.slider), 0});
        EXPECT_EQ(EqGains[4], c.stored);
    }

    ui.TrackEqu2->setValue(6);
    // The double-click restores 0 on band 2 only; band 4 keeps -15 from the last case.
    DoubleClick(ui.TrackEqu2);
    EXPECT_EQ(ui.TrackEqu2->value(), 0.0);
    ExpectBands(EqHandles, {0, 0, 0, 0, -15, 0});
    EXPECT_EQ(EqGains[2], 0);
}

TEST_F(ControlsTest, PresetSetsTheSlidersToTheNegatedGainsAndTheEqualizerCarriesThem)
{
    Click(ui.SwitchEqualizer);
    Click(ui.ButtonEqP5);  // Pop Music
    EXPECT_EQ(EqSliders(), (std::vector<double>{2, 0, -4, -3, 0, 2}));
    EXPECT_EQ(StoredGains(), (std::vector<std::int32_t>{-2, 0, 4, 3, 0, -2}));
    ExpectBands(EqHandles, {-2, 0, 4, 3, 0, -2});

    Click(ui.ButtonEqP1);  // Flat
    EXPECT_EQ(EqSliders(), std::vector<double>(EqBandCount, 0.0));
    EXPECT_EQ(StoredGains(), std::vector<std::int32_t>(EqBandCount, 0));
    ExpectBands(EqHandles, {0, 0, 0, 0, 0, 0});
}

TEST_F(ControlsTest, WithTheEqualizerOffAPresetIsStoredAndBuiltOnlyWhenSwitchedOn)
{
    // With the equalizer off, the preset only stores its gains; no effect exists on any channel.
    Click(ui.ButtonEqP2);  // Loudness
    EXPECT_EQ(StoredGains(), (std::vector<std::int32_t>{3, 1, -1, 1, 3, 4}));
    EXPECT_EQ(EqState, 0);
    EXPECT_TRUE(NoBands(EqHandles));

    Click(ui.SwitchEqualizer);
    EXPECT_EQ(EqState, 1);
    ExpectBands(EqHandles, {3, 1, -1, 1, 3, 4});
    // Switching on applies the sliders but stores nothing of its own.
    EXPECT_EQ(StoredGains(), (std::vector<std::int32_t>{3, 1, -1, 1, 3, 4}));

    Click(ui.SwitchEqualizer);
    EXPECT_EQ(EqState, 0);
    EXPECT_EQ(EqualizerEnabled, 0);
    EXPECT_TRUE(NoBands(EqHandles));
}

TEST_F(ControlsTest, InPlayerModeBeforeASongTheEqualizerSitsOnTheLiveStreamOnly)
{
    // In player mode with no song stream, the bands appear in EqHandles2 and none in EqHandles.
    PlayerMode = 1;
    SongStream = 0;
    Click(ui.ButtonEqP6);  // Dance
    Click(ui.SwitchEqualizer);
    EXPECT_TRUE(NoBands(EqHandles));
    ExpectBands(EqHandles2, {1, 2, -3, 2, 1, 3});

    Click(ui.SwitchEqualizer);
    EXPECT_TRUE(NoBands(EqHandles2));
}

TEST_F(ControlsTest, DrumSliderStoresItsTruncatedLevelAndResetPutsEveryGroupAt100)
{
    struct Case {
        int group;
        double value;
        std::uint8_t level;
    };
    // Drum levels are truncated, not rounded: 150.7 gives 150 and 42.5 gives 42.
    for (const Case& c : {Case{3, 150.7, 150}, Case{0, 0.9, 0}, Case{7, 200, 200}, Case{5, 42.5, 42}}) {
        SCOPED_TRACE(c.value);
        form.TrackDMs[c.group]->setValue(c.value);
        EXPECT_EQ(DrumLevels[c.group], c.level);
    }

    Click(ui.LabelDmReset);
    for (int g = 0; g < 8; ++g) {
        EXPECT_EQ(form.TrackDMs[g]->value(), 100.0) << "group " << g;
        EXPECT_EQ(DrumLevels[g], 100) << "group " << g;
    }
}

TEST_F(ControlsTest, RemapSwitchTellsToRestartTheSongInLiveModeOnly)
{
    const QString restart = "Restart song to take effect";
    // The start restored the stored state without a word.
    EXPECT_TRUE(messages.isEmpty());

    Click(ui.SwitchRemap);
    EXPECT_EQ(RemapEnabled, 1);
    Click(ui.SwitchRemap);
    EXPECT_EQ(RemapEnabled, 0);
    EXPECT_EQ(messages, QStringList({restart, restart}));

    // In player mode the switch still changes RemapEnabled, but the message count stays at the two
    // from live mode.
    PlayerMode = 1;
    Click(ui.SwitchRemap);
    EXPECT_EQ(RemapEnabled, 1);
    Click(ui.SwitchRemap);
    EXPECT_EQ(RemapEnabled, 0);
    EXPECT_EQ(messages.size(), 2);
}

TEST_F(ControlsTest, StoredRemapStateIsRestoredAtStartWithoutAMessage)
{
    // The stored value is written before the second form is made, so its start reads it back.
    RemapEnabled = 1;
    StoreOptions();
    TFormMain second;
    second.FormCreate(&second);
    EXPECT_TRUE(second.ui().SwitchRemap->isChecked());
    EXPECT_TRUE(messages.isEmpty());
}
