// A note played into the live path with the shipped banks, the channel set up as the
// engine sets it up (GS reset, the program remapped through the preset swaps, reverb and
// chorus sends at 0, no automatic effect), sounds sample for sample as FluidSynth plays
// the same preset of the same bank: the same sample and velocity layer, envelope and
// level, from the frame the note went in. The latency benchmark compares the two live.

#include "support/liverig.h"

#include <fluidsynth.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

constexpr std::size_t kFrames = 4096;
constexpr int kKey = 60, kVelocity = 100;
constexpr int kGrandPianoPreset = 43;  // what program 0 plays in bank 0 of the melodic bank

std::int16_t Pcm(float v)
{
    return static_cast<std::int16_t>(std::lrintf(std::clamp(v * 32768.0f, -32768.0f, 32767.0f)));
}

// FluidSynth alone on the melodic bank at the live stream's level: the note from frame 0,
// as interleaved 16-bit stereo.
std::vector<std::int16_t> FluidSynthNote()
{
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setnum(settings, "synth.sample-rate", 44100.0);
    fluid_settings_setnum(settings, "synth.gain", 0.15);
    fluid_synth_t* synth = new_fluid_synth(settings);
    std::vector<std::int16_t> out;
    if (fluid_synth_sfload(synth, FontFileNames[0], 1) >= 0) {
        fluid_synth_cc(synth, 0, 91, 0);
        fluid_synth_cc(synth, 0, 93, 0);
        fluid_synth_program_change(synth, 0, kGrandPianoPreset);
        fluid_synth_noteon(synth, 0, kKey, kVelocity);
        std::vector<float> left(kFrames), right(kFrames);
        fluid_synth_write_float(synth, static_cast<int>(kFrames), left.data(), 0, 1, right.data(), 0, 1);
        for (std::size_t i = 0; i < kFrames; ++i) {
            out.push_back(Pcm(left[i]));
            out.push_back(Pcm(right[i]));
        }
    }
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return out;
}

TEST(LiveNote, ProgramZeroSoundsAsFluidSynthPlaysTheGrandPianoPresetFromItsFrame)
{
    LiveRig rig;
    BASS_MIDI_FONT fonts[FontCount];
    for (int i = 0; i < FontCount; ++i) {
        fonts[i] = {BASS_MIDI_FontInit(FontFileNames[i], 0), -1, 0};
        ASSERT_NE(fonts[i].font, 0u) << FontFileNames[i];
    }
    ASSERT_TRUE(BASS_MIDI_StreamSetFonts(LiveStream, fonts, FontCount));
    // The automatic effect of a program (a compressor's look-ahead) is the user's choice,
    // not the note's start: off, as the benchmark has it.
    AutoMfx = 0;
    ResetMidiSystem(4);
    LiveRig::Feed({0xB0, 91, 0});
    LiveRig::Feed({0xB0, 93, 0});
    LiveRig::Feed({0xC0, 0});
    LiveRig::Feed({0x90, kKey, kVelocity});

    std::vector<std::int16_t> live(2 * kFrames);
    ASSERT_EQ(BASS_ChannelGetData(LiveStream, live.data(), DWORD(live.size() * 2)), DWORD(live.size() * 2));
    const std::vector<std::int16_t> fluid = FluidSynthNote();
    ASSERT_EQ(fluid.size(), live.size());
    int peak = 0, worst = 0;
    for (std::size_t i = 0; i < live.size(); ++i) {
        peak = std::max(peak, std::abs(int(fluid[i])));
        worst = std::max(worst, std::abs(int(live[i]) - int(fluid[i])));
    }
    EXPECT_GT(peak, 1000) << "the reference note is hardly heard";
    // One step of rounding: the live stream sums the channel's buffer and the effect
    // returns in another order than FluidSynth's single output.
    EXPECT_LE(worst, 1);
    for (const BASS_MIDI_FONT& font : fonts)
        BASS_MIDI_FontFree(font.font);
}

}  // namespace
