// The library's own SoundFont loader starts the voices FluidSynth's loader starts: every
// preset of the four shipped banks (layered melodic zones, drum kits with exclusive
// classes, preset and instrument modulators under controllers away from their defaults), at low, middle and high keys and at a soft
// and a loud velocity, renders the same in two plain synths, one playing the bank through
// the library's view, the other loading the file itself, to 1 LSB of 16 bits, with the
// same number of voices.

#include <fluidsynth.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "fonts.h"
#include "sf2.h"
#include "support/tempfolder.h"

namespace {

constexpr int kNoteFrames = 2048, kReleaseFrames = 1024;

struct PlainSynth {
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    int sfont = -1;

    PlainSynth()
    {
        settings = audiolib::NewSynthSettings(44100.0, 256);
        fluid_settings_setint(settings, "synth.reverb.active", 0);
        fluid_settings_setint(settings, "synth.chorus.active", 0);
        synth = new_fluid_synth(settings);
    }
    ~PlainSynth()
    {
        delete_fluid_synth(synth);
        delete_fluid_settings(settings);
    }
    PlainSynth(const PlainSynth&) = delete;
    PlainSynth& operator=(const PlainSynth&) = delete;

    // The note from a silent synth to the end of its release, as 16-bit stereo.
    std::vector<int> play(int bank, int program, int key, int vel, int& voices)
    {
        fluid_synth_all_sounds_off(synth, -1);
        std::vector<float> l(kNoteFrames + kReleaseFrames), r(l.size());
        fluid_synth_write_float(synth, 64, l.data(), 0, 1, r.data(), 0, 1);  // lets the old voices go
        fluid_synth_program_select(synth, 0, sfont, bank, program);
        // Controllers away from their defaults, so that the zones' modulators act.
        for (const auto& [cc, value] : {std::pair{1, 70}, {11, 100}, {71, 90}, {74, 30}, {91, 0}, {93, 0}})
            fluid_synth_cc(synth, 0, cc, value);
        fluid_synth_channel_pressure(synth, 0, 50);
        fluid_synth_pitch_bend(synth, 0, 9000);
        fluid_synth_noteon(synth, 0, key, vel);
        voices = fluid_synth_get_active_voice_count(synth);
        fluid_synth_write_float(synth, kNoteFrames, l.data(), 0, 1, r.data(), 0, 1);
        fluid_synth_noteoff(synth, 0, key);
        fluid_synth_write_float(synth, kReleaseFrames, l.data() + kNoteFrames, 0, 1, r.data() + kNoteFrames, 0, 1);
        std::vector<int> pcm;
        for (std::size_t i = 0; i < l.size(); ++i) {
            pcm.push_back(static_cast<int>(std::lrint(std::clamp(l[i] * 32768.0f, -32768.0f, 32767.0f))));
            pcm.push_back(static_cast<int>(std::lrint(std::clamp(r[i] * 32768.0f, -32768.0f, 32767.0f))));
        }
        return pcm;
    }
};

// Plays every preset of the file at each key and velocity through both loaders.
void ExpectSameAsFluidSynth(const std::string& file, std::initializer_list<int> keys, std::initializer_list<int> vels)
{
    const std::shared_ptr<audiolib::Font> font = audiolib::Font::Open(file);
    ASSERT_NE(font, nullptr) << file;

    PlainSynth ours, theirs;
    {
        // Views that read what a note lacks right away, as a decoding stream's do.
        const audiolib::DecodingViews decoding(true);
        ours.sfont = fluid_synth_add_sfont(ours.synth, audiolib::NewFontView(font));
    }
    theirs.sfont = fluid_synth_sfload(theirs.synth, file.c_str(), 0);
    ASSERT_GE(ours.sfont, 0);
    ASSERT_GE(theirs.sfont, 0);

    int notes = 0, heard = 0;
    for (const audiolib::Font::Preset& p : font->presets()) {
        fluid_preset_t* named =
            fluid_sfont_get_preset(fluid_synth_get_sfont_by_id(theirs.synth, theirs.sfont), p.bank, p.program);
        ASSERT_NE(named, nullptr);
        EXPECT_STREQ(font->presetName(p.program, p.bank), fluid_preset_get_name(named));
        for (const int key : keys) {
            for (const int vel : vels) {
                int ourVoices = 0, theirVoices = 0;
                const std::vector<int> a = ours.play(p.bank, p.program, key, vel, ourVoices);
                const std::vector<int> b = theirs.play(p.bank, p.program, key, vel, theirVoices);
                int worst = 0, peak = 0;
                for (std::size_t i = 0; i < a.size(); ++i) {
                    worst = std::max(worst, std::abs(a[i] - b[i]));
                    peak = std::max(peak, std::abs(b[i]));
                }
                EXPECT_EQ(ourVoices, theirVoices) << p.bank << ":" << p.program << " key " << key << " vel " << vel;
                EXPECT_LE(worst, 1) << p.bank << ":" << p.program << " key " << key << " vel " << vel;
                ++notes;
                heard += peak > 100;
            }
        }
    }
    // Many notes sound: the comparison is not one of silences.
    EXPECT_GT(heard, notes / 3) << file;
}

class BankVoices : public ::testing::TestWithParam<const char*> {};

TEST_P(BankVoices, EveryPresetSoundsAsWithFluidSynthsOwnLoader)
{
    ExpectSameAsFluidSynth(GetParam(), {36, 60, 84}, {40, 120});
}

INSTANTIATE_TEST_SUITE_P(ShippedBanks, BankVoices,
                         ::testing::Values("H_DataI.dat", "H_DataD.dat", "H_DataIce.dat", "H_DataB.dat"));

// A small bank of what the shipped ones lack or hold little of: global zones with
// generators and modulators at both levels, a zone's modulator replacing its global zone's,
// preset modulators, repeated and misplaced generators, generators after the sample, a
// second zone without sample, velocity layers, a ROM sample, 24-bit samples and a loop
// end past the sample's end.
bankmaker::SoundFont RuleBank()
{
    using namespace bankmaker;
    SoundFont f;
    f.has24Bit = true;
    const auto wave = [](const std::string& name, int frames, int period, bool noise, std::uint32_t loopEnd) {
        Sample s;
        s.name = name;
        unsigned seed = 7;
        for (int i = 0; i < frames; ++i) {
            seed = seed * 1103515245u + 12345u;
            const double v = noise ? static_cast<int>(seed >> 16 & 0x7FFF) / 32768.0 - 0.5
                                   : std::sin(2 * M_PI * i / period) * (1.0 - 0.3 * i / frames);
            s.data.push_back(static_cast<std::int16_t>(v * 20000));
            s.data24.push_back(static_cast<std::uint8_t>(seed >> 8));
        }
        s.loopStart = noise ? 0 : 200;
        s.loopEnd = loopEnd;
        s.originalPitch = 60;
        return s;
    };
    f.samples = {wave("sine", 4000, 84, false, 3900), wave("saw", 3000, 50, false, 3000),
                 wave("noise", 6000, 1, true, 0), wave("rom", 1000, 40, false, 900)};
    f.samples[3].sampleType = kSampleRom;
    const auto gen = [](std::uint16_t oper, int amount) { return Generator{oper, static_cast<std::uint16_t>(amount)}; };
    const auto range = [](std::uint16_t oper, int lo, int hi) {
        return Generator{oper, static_cast<std::uint16_t>(lo | hi << 8)};
    };
    // Sources: 0x0502 velocity (negative, concave), 0x0081 CC 1, 0x020E pitch wheel
    // (bipolar), 0x00CA CC 74... as the file stores them.
    const Modulator velToAtten{0x0502, 48, 960, 0, 0};
    const Modulator modWheelToPitch{0x0081, 51, 50, 0, 0};  // coarse tune
    const Modulator cc74ToCutoff{0x00CA, 8, 2400, 0, 0};
    const Modulator wheelToPan{0x020E, 17, 300, 0, 0};
    const Modulator noneSource{0x0000, 48, 100, 0, 0};  // dropped: source 1 is none
    const Modulator badCc{0x0086, 48, 100, 0, 0};       // dropped: data entry as source
    const Modulator velToCutoff{0x0502, 8, -2000, 0x0081, 0};

    Instrument layered{"layered", {}};
    layered.zones.push_back({{gen(34, -4000), gen(8, 9000), gen(38, -2000)}, {velToAtten, modWheelToPitch, badCc}});
    layered.zones.push_back(
        {{range(43, 0, 64), gen(51, 2), gen(51, -1), gen(14, 5), gen(8, 6000), gen(53, 0), gen(52, 30)},
         {Modulator{0x0502, 48, 300, 0, 0}, noneSource}});
    layered.zones.push_back({{range(44, 0, 90), range(43, 50, 127), gen(56, 120), gen(54, 1), gen(53, 1)}, {}});
    layered.zones.push_back({{range(43, 0, 127), range(44, 91, 127), gen(57, 3), gen(53, 2)}, {velToCutoff}});
    layered.zones.push_back({{gen(8, 4000)}, {}});  // a second zone without sample: dropped
    layered.zones.push_back({{range(43, 0, 127), gen(54, 1), gen(53, 3)}, {}});  // the ROM sample
    Instrument drum{"drum", {}};
    drum.zones.push_back({{range(43, 30, 80), gen(57, 3), gen(58, 60), gen(53, 2)}, {}});
    drum.zones.push_back({{range(43, 81, 127), gen(54, 3), gen(12, -100), gen(53, 0)}, {}});
    f.instruments = {layered, drum};

    Preset layers{"Layers", 0, 0, 0, 0, 0, {}};
    layers.zones.push_back({{gen(48, 30), gen(17, -200), gen(51, 1)}, {cc74ToCutoff, wheelToPan}});
    layers.zones.push_back({{range(43, 0, 127), gen(41, 0)}, {Modulator{0x00CA, 8, -1200, 0, 0}}});
    layers.zones.push_back(
        {{range(44, 64, 127), range(43, 40, 70), gen(52, 25), gen(48, 100), gen(41, 1), gen(17, 300)}, {wheelToPan}});
    Preset plain{"", 0, 5, 0, 0, 0, {{{gen(41, 0)}, {}}}};  // no name: FluidSynth names it
    Preset kit{"Kit", 0, 128, 0, 0, 0, {{{gen(8, 6000), gen(41, 1)}, {}}}};
    f.presets = {kit, layers, plain};
    return f;
}

TEST(BankRules, ZonesGeneratorsAndModulatorsFollowFluidSynthsLoader)
{
    TempFolder dir("vorlane-bankvoices");
    const std::string file = dir.file("rules.sf2");
    ASSERT_NO_THROW(bankmaker::WriteSoundFont(file, RuleBank()));
    ExpectSameAsFluidSynth(file, {30, 45, 55, 65, 75, 90, 110}, {1, 50, 64, 91, 127});
}

}  // namespace
