// Taking presets out of SoundFonts: the new font holds exactly the chosen presets under
// their new numbers, only what they use, and sounds as the source did.

#include "recipe.h"
#include "sf2.h"
#include "subset.h"
#include "synthbank.h"
#include "support/bankfiles.h"
#include "support/fluidharness.h"

#include <gtest/gtest.h>

#include <algorithm>

using bankmaker::SynthPreset;
using bankmaker::Wave;
using testing_fluid::FluidHarness;
using testing_fluid::PresetInfo;

namespace {

// Names are sorted, so the check does not depend on the order in which the writer keeps samples.
std::vector<std::string> SampleNames(const bankmaker::SoundFont& font)
{
    std::vector<std::string> names;
    for (const auto& s : font.samples)
        names.push_back(s.name);
    std::sort(names.begin(), names.end());
    return names;
}

class ExtractTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Source a holds three melodic presets in bank 0 and a kit at 128:0, each with its own
        // waveform. Source b holds one preset.
        bankmaker::WriteSyntheticBank(sourceA_.path(),
                                      {{"Alpha", 0, 0, Wave::Sine, 0.5},
                                       {"Beta", 0, 1, Wave::Square, 0.4},
                                       {"Gamma", 0, 2, Wave::Saw, 0.3},
                                       {"Kit", 128, 0, Wave::Noise, 0.6}});
        bankmaker::WriteSyntheticBank(sourceB_.path(), {{"Other", 0, 0, Wave::Saw, 0.7}});
    }
    void Recipe(const std::string& body)
    {
        WriteText(recipe_.path(),
                  "source a " + sourceA_.path().string() + "\nsource b " + sourceB_.path().string() + "\n" + body);
    }

    // Each TempFile removes its file when the fixture is torn down.
    TempFile sourceA_{"extract-a"}, sourceB_{"extract-b"}, recipe_{"extract-recipe"}, out_{"extract-out"};
};

}  // namespace

TEST_F(ExtractTest, ChosenPresetsUnderNewNumbersWithOnlyWhatTheyUse)
{
    // Beta moves to 5:10 and Kit to 128:40, while b's Other keeps 0:0. Alpha and Gamma of a are
    // not taken.
    Recipe("name Picked\ntake a 0:1 5:10\ntake a 128:0 128:40\ntake b 0:0\n");
    bankmaker::WriteSoundFont(out_.path(), bankmaker::BuildFromRecipe(recipe_.path(), "/"));

    FluidHarness fluid;
    // The message list is shared by the whole process, so only growth during these loads counts.
    const size_t before = FluidHarness::Messages().size();
    const int out = fluid.Load(out_.path());
    const int source = fluid.Load(sourceA_.path());
    ASSERT_GE(out, 0);
    ASSERT_GE(source, 0);
    EXPECT_EQ(FluidHarness::Messages().size(), before);
    // Listed in the sorted order of Presets(): by bank, then program.
    const std::vector<PresetInfo> expected = {{0, 0, "Other"}, {5, 10, "Beta"}, {128, 40, "Kit"}};
    EXPECT_EQ(fluid.Presets(out), expected);

    // The samples of the presets left out (Alpha, Gamma) are gone; the rest renumbered.
    const auto font = bankmaker::ReadSoundFont(out_.path());
    EXPECT_EQ(SampleNames(font), (std::vector<std::string>{"Beta", "Kit", "Other"}));
    // One instrument remains for each kept preset.
    EXPECT_EQ(font.instruments.size(), 3u);

    // Renumbered presets sound exactly as their sources.
    const auto copied = fluid.RenderNote(out, 5, 10, 64, 100, 4410, 2205);
    const auto original = fluid.RenderNote(source, 0, 1, 64, 100, 4410, 2205);
    // The peak check makes sure the exact-match check below is not comparing two silent renders.
    EXPECT_GT(testing_fluid::Peak(copied, 0, copied.size()), 0.01f);
    // This compares from frame 64 on, the default of MaxDifference.
    EXPECT_EQ(testing_fluid::MaxDifference(copied, original), 0.0f);
}

TEST_F(ExtractTest, WildcardsFillFreeTargetsAndSharedInstrumentsAreWrittenOnce)
{
    // The exchanged pair comes first; the wildcard then leaves the two taken targets.
    Recipe("take a 0:0 0:2\ntake a 0:2 0:0\ntake a 0:*\ntake b 0:*\ntake a 0:1 9:1\n");
    // Worked trace: Gamma takes 0:0 and Alpha takes 0:2. Then a 0:* puts Beta at 0:1, and b 0:*
    // finds 0:0 taken, so Other is dropped. Finally, Beta is taken again at 9:1.
    const auto font = bankmaker::BuildFromRecipe(recipe_.path(), "/");
    std::vector<PresetInfo> got;
    for (const auto& p : font.presets)
        got.push_back({p.bank, p.program, p.name});
    const std::vector<PresetInfo> expected = {{0, 0, "Gamma"}, {0, 1, "Beta"}, {0, 2, "Alpha"}, {9, 1, "Beta"}};
    EXPECT_EQ(got, expected);
    // Both copies of Beta share one instrument and one sample, which gives three of each rather
    // than four.
    EXPECT_EQ(font.instruments.size(), 3u);
    EXPECT_EQ(font.samples.size(), 3u);
}

TEST_F(ExtractTest, RecipeFaultsNameTheLine)
{
    struct Case {
        const char* body;
        const char* fault;
    };
    // Each body must be refused with a BankError whose message contains both the recipe path and
    // the fault text.
    const Case cases[] = {
        {"take a 0:7\n", "line 3: "},  // no such preset
        {"take a 0:1 0:0\ntake a 0:0\n", "line 4: target 0:0 is already taken"},
        {"take c 0:0\n", "unknown source alias \"c\""},
        {"take a 0:300\n", "is not BANK:PROGRAM"},
        {"take a 0:* 0:5\n", "can only go to *"},
        {"bogus\n", "unknown keyword"},
        {"name Nothing\n", "takes no preset"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        Recipe(c.body);
        try {
            bankmaker::BuildFromRecipe(recipe_.path(), "/");
            // Reaching this line means the recipe was accepted when it should have been refused.
            ADD_FAILURE() << "accepted";
        } catch (const bankmaker::BankError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(recipe_.path().string()), std::string::npos) << what;
            EXPECT_NE(what.find(c.fault), std::string::npos) << what;
        }
    }
}

TEST_F(ExtractTest, StereoLinksFollowTheirPartnerOrBecomeMono)
{
    auto source = bankmaker::ReadSoundFont(sourceA_.path());
    ASSERT_GE(source.samples.size(), 2u);
    // Samples 0 and 1 become a stereo pair used by presets 0 and 1 respectively.
    source.samples[0].sampleType = bankmaker::kSampleLeft;
    source.samples[0].sampleLink = 1;
    source.samples[1].sampleType = bankmaker::kSampleRight;
    source.samples[1].sampleLink = 0;

    // Only one preset is taken, so only one sample of the pair survives; without its partner it
    // becomes mono.
    const auto alone = bankmaker::ExtractPresets({&source}, {{0, 1, 0, 0}}, out_.path());
    ASSERT_EQ(alone.samples.size(), 1u);
    EXPECT_EQ(alone.samples[0].sampleType, bankmaker::kSampleMono);

    // Both presets are taken, and the right sample comes first. The links are renumbered to the
    // new indices, pointing at each other.
    const auto both = bankmaker::ExtractPresets({&source}, {{0, 1, 0, 0}, {0, 0, 0, 1}}, out_.path());
    ASSERT_EQ(both.samples.size(), 2u);
    EXPECT_EQ(both.samples[0].sampleType, bankmaker::kSampleRight);
    EXPECT_EQ(both.samples[0].sampleLink, 1);
    EXPECT_EQ(both.samples[1].sampleLink, 0);
    bankmaker::WriteSoundFont(out_.path(), both);
    // The left type of the second sample survives a write and read back.
    EXPECT_EQ(bankmaker::ReadSoundFont(out_.path()).samples[1].sampleType, bankmaker::kSampleLeft);
}

TEST_F(ExtractTest, FailedWriteKeepsThePreviousFile)
{
    // The existing file that must survive the failed write.
    bankmaker::WriteSyntheticBank(out_.path(), {{"Keep", 0, 0}});
    const auto size = std::filesystem::file_size(out_.path());
    auto font = bankmaker::ReadSoundFont(sourceA_.path());
    font.has24Bit = true;  // but no sample carries 24-bit data: refused while writing
    EXPECT_THROW(bankmaker::WriteSoundFont(out_.path(), font), bankmaker::BankError);
    // Neither the size changes nor is a ".partial" sibling left behind.
    EXPECT_EQ(std::filesystem::file_size(out_.path()), size);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(out_.path()) += ".partial"));
    EXPECT_EQ(bankmaker::ReadSoundFont(out_.path()).presets.at(0).name, "Keep");
}

TEST_F(ExtractTest, TwentyFourBitDataSurvivesACopyAndIsDroppedWhenMixed)
{
    auto font = bankmaker::ReadSoundFont(sourceA_.path());
    ASSERT_FALSE(font.has24Bit);
    font.has24Bit = true;
    for (auto& s : font.samples) {
        s.data24.resize(s.data.size());
        for (size_t i = 0; i < s.data24.size(); ++i)
            s.data24[i] = uint8_t(i * 7 + s.name.size());
    }
    // Without a version chunk the writer states 2.04, the first version with 24-bit data.
    std::erase_if(font.info, [](const bankmaker::InfoChunk& c) { return c.id == "ifil"; });
    bankmaker::WriteSoundFont(out_.path(), font);
    const auto copy = bankmaker::ReadSoundFont(out_.path());
    ASSERT_TRUE(copy.has24Bit);  // the reader honours sm24 only from version 2.04 on
    ASSERT_EQ(copy.samples.size(), font.samples.size());
    for (size_t i = 0; i < copy.samples.size(); ++i) {
        EXPECT_EQ(copy.samples[i].data, font.samples[i].data);
        EXPECT_EQ(copy.samples[i].data24, font.samples[i].data24);
    }
    FluidHarness fluid;
    // FluidSynth must also accept the written 24-bit font.
    EXPECT_GE(fluid.Load(out_.path()), 0);

    const auto other = bankmaker::ReadSoundFont(sourceB_.path());
    // The mixed font combines the 24-bit copy with the 16-bit bank b, so all 24-bit data is
    // dropped.
    const auto mixed = bankmaker::ExtractPresets({&copy, &other}, {{0, 0, 0, 0}, {1, 0, 0, 1}}, out_.path());
    EXPECT_FALSE(mixed.has24Bit);
    for (const auto& s : mixed.samples)
        EXPECT_TRUE(s.data24.empty());
}
