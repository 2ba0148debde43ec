// The synthetic banks that other tests play: they load cleanly, list the chosen presets,
// sound at 440 Hz on key 69 and stop promptly after the note-off.

#include "support/bankfiles.h"
#include "support/fluidharness.h"
#include "synthbank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

using bankmaker::SynthPreset;
using bankmaker::Wave;
using testing_fluid::FluidHarness;
using testing_fluid::PresetInfo;

TEST(SyntheticBank, LoadsWithoutWarningsAndListsPresets)
{
    TempFile file("synth-list");
    const auto& path = file.path();
    // Presets are given as name, bank, program, wave and level.
    bankmaker::WriteSyntheticBank(path,
                                  {
                                      {"Lead Sine", 0, 0, Wave::Sine, 0.5},
                                      {"Buzz", 0, 81, Wave::Saw, 0.8},
                                      {"Variation", 8, 4, Wave::Square, 0.3},
                                      {"Kit Noise", 128, 0, Wave::Noise, 0.6},
                                  });
    // The message count is taken just before the load, so earlier messages are ignored.
    FluidHarness fluid;
    const size_t before = FluidHarness::Messages().size();
    const int id = fluid.Load(path);
    ASSERT_GE(id, 0);
    // No message logged during the load means the bank loaded cleanly.
    EXPECT_EQ(FluidHarness::Messages().size(), before) << "first message: " << FluidHarness::Messages().back();
    const std::vector<PresetInfo> expected = {
        {0, 0, "Lead Sine"}, {0, 81, "Buzz"}, {8, 4, "Variation"}, {128, 0, "Kit Noise"}};
    // The presets must come back with these banks, programs and names, in this order.
    EXPECT_EQ(fluid.Presets(id), expected);
}

TEST(SyntheticBank, NotesSoundAtPitchAndStopAfterRelease)
{
    TempFile file("synth-pitch");
    const auto& path = file.path();
    bankmaker::WriteSyntheticBank(
        path, {{"Sine", 0, 0, Wave::Sine, 0.5}, {"Square", 0, 1, Wave::Square, 0.5}, {"Saw", 0, 2, Wave::Saw, 0.5}});
    FluidHarness fluid;
    const int id = fluid.Load(path);
    ASSERT_GE(id, 0);
    struct Case {
        int program;
        int key;
        double hz;
    };
    // Key 69 is 440 Hz and every 12 keys double it: 81 gives 880, 57 gives 220, and key 64, five
    // keys below 69, gives 440 * 2^(-5/12), about 329.6.
    for (const Case c : {Case{0, 69, 440.0}, Case{0, 81, 880.0}, Case{0, 57, 220.0}, Case{1, 69, 440.0},
                         Case{2, 64, 440.0 * std::pow(2.0, -5.0 / 12)}}) {
        SCOPED_TRACE("program " + std::to_string(c.program) + " key " + std::to_string(c.key));
        // At 44100 samples a second, this is one second held and 200 ms after the note-off.
        const int hold = 44100, tail = 8820;
        const auto out = fluid.RenderNote(id, 0, c.program, c.key, 127, hold, tail);
        ASSERT_EQ(out.size(), size_t(hold + tail));
        EXPECT_NEAR(testing_fluid::MeasureFrequency(std::vector<float>(out.begin(), out.begin() + hold), 441), c.hz,
                    c.hz * 0.002);
        // Starting the window at sample 4410 skips the first 100 ms of the note.
        EXPECT_GT(testing_fluid::Peak(out, 4410, hold), 0.02f);
        // 100 ms after the note-off the short release has faded out.
        EXPECT_LT(testing_fluid::Peak(out, hold + 4410, hold + tail), 1e-4f);
    }
}

TEST(SyntheticBank, SendsNothingToReverbOrChorus)
{
    TempFile file("synth-dry");
    bankmaker::WriteSyntheticBank(file.path(), {{"Dry", 0, 0, Wave::Saw, 0.8}});
    FluidHarness fluid(true);
    const int id = fluid.Load(file.path());
    ASSERT_GE(id, 0);
    // Through the player's default send modulators, controllers 91 and 93 at full would
    // leave a reverb tail ringing 200 ms after the note-off; the bank's own modulators
    // set both sends to zero.
    const int hold = 22050, tail = 22050;
    // The extra pairs set controllers 91 and 93 to 127 before the note.
    const auto out = fluid.RenderNote(id, 0, 0, 60, 127, hold, tail, {{91, 127}, {93, 127}});
    EXPECT_GT(testing_fluid::Peak(out, 0, hold), 0.05f);
    // The window starts 200 ms after the note-off, at 44100 samples a second.
    EXPECT_LT(testing_fluid::Peak(out, hold + 8820, hold + tail), 1e-5f);
}

TEST(SyntheticBank, RefusesBadPresetsWithoutWritingAFile)
{
    TempFile file("synth-bad");
    const auto& path = file.path();
    // Each list breaks one rule: bank 129, program 128, level 1.5, a 25-character name, or two
    // presets on 0:5.
    const std::vector<std::vector<SynthPreset>> bad = {
        {{"Bank", 129, 0}},
        {{"Program", 0, 128}},
        {{"Level", 0, 0, Wave::Sine, 1.5}},
        {{"A name longer than twenty", 0, 0}},
        {{"One", 0, 5}, {"Two", 0, 5}},
    };
    for (const auto& presets : bad) {
        // Traced by the first preset's name, since each list differs there.
        SCOPED_TRACE(presets.front().name);
        try {
            bankmaker::WriteSyntheticBank(path, presets);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            // The error message must name the path of the bank.
            EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
        }
        // No file is left behind after a refusal.
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}
