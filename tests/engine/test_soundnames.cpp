// The instrument and drum-kit name tables built from small generated banks: which file
// each entry comes from, the preset swaps, the "*" of the third file, the unknown names,
// the presence flags, and the failed check on banks that are not the shipped ones.

#include "audiolib.h"
#include "enginehooks.h"
#include "enginestate.h"
#include "midiengine.h"
#include "soundnames.h"
#include "support/tempfolder.h"
#include "synthbank.h"
#include "utility.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class SoundNamesTest : public ::testing::Test {
protected:
    // The presence flags are never cleared, so the whole suite works on one build.
    static void SetUpTestSuite()
    {
        folder = new TempFolder("vorlane-soundnames");
        const auto& path = folder->path();
        bankmaker::WriteSyntheticBank(path / "H_DataI.dat",
                                      {
                                          {"Grand Piano", 0, 43},
                                          {"Bright Piano", 0, 0},
                                          {"Seashore", 0, 123},
                                          {"Jazz Guitar", 0, 26},
                                          {"Nylon Guitar", 0, 24},
                                          {"E", 0, 5},
                                          {"First Choice", 5, 1},
                                          {"X", 6, 2},
                                          {"Y", 9, 4},
                                      });
        bankmaker::WriteSyntheticBank(path / "H_DataD.dat",
                                      {
                                          {"Standard", 128, 40},
                                          {"Room", 128, 0},
                                          {"Power", 128, 8},
                                          {"K", 128, 16},
                                      });
        bankmaker::WriteSyntheticBank(path / "H_DataB.dat",
                                      {
                                          {"Second Choice", 6, 2},
                                          {"Not Taken", 5, 1},
                                          {"Orchestra", 128, 72},
                                          {"Z", 128, 73},
                                      });
        bankmaker::WriteSyntheticBank(path / "H_DataIce.dat",
                                      {
                                          {"Ice Only", 5, 3},
                                          {"Q", 9, 4},
                                          {"Ice Kit", 128, 96},
                                          {"I", 128, 98},
                                      });

        SetExecutableFolder(path.string());
        AudioDevice = 0;
        PreloadSamples = 0;
        Hooks.ShowMessage = [](const std::string& text) { messages.push_back(text); };
        InitAudioEngine();
        builtLive = LiveStream;
        BuildSoundNames();
    }
    static void TearDownTestSuite()
    {
        BASS_Free();
        Hooks.ShowMessage = nullptr;
        SetExecutableFolder("");
        delete folder;
    }

    static inline TempFolder* folder = nullptr;
    static inline std::vector<std::string> messages;
    static inline HSTREAM builtLive = 0;
};

}  // namespace

TEST_F(SoundNamesTest, BankZeroComesFromTheMelodicFileThroughTheSwap)
{
    struct Case {
        int program;
        const char* name;
    };
    for (const Case c :
         {Case{0, "Grand Piano"}, Case{43, "Bright Piano"}, Case{24, "Seashore"}, Case{123, "Nylon Guitar"},
          Case{122, "Jazz Guitar"}, Case{26, ""}, Case{5, "E"}, Case{100, ""}}) {
        EXPECT_EQ(InstrumentNames[0][c.program], c.name) << "program " << c.program;
        // Every program of bank 0 counts, whatever its name.
        EXPECT_EQ(InstrumentPresent[0][c.program], 1) << "program " << c.program;
    }
}

TEST_F(SoundNamesTest, OtherBanksTakeTheFirstFileWithALongEnoughName)
{
    struct Case {
        int bank;
        int program;
        const char* name;
        int present;
    };
    const Case cases[] = {
        {5, 1, "First Choice", 1},    // file 0 before file 2
        {6, 2, "Second Choice", 1},   // a one-character name in file 0 does not count
        {5, 3, "Ice Only*", 1},       // only in the third file
        {9, 4, "Q*", 1},              // the "*" makes a one-character name count
        {5, 7, "Unknown Inst 7", 0},  // in no file; the bank is not part of the name
        {127, 127, "Unknown Inst 127", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InstrumentNames[c.bank][c.program], c.name) << c.bank << "/" << c.program;
        EXPECT_EQ(InstrumentPresent[c.bank][c.program], c.present) << c.bank << "/" << c.program;
    }
    EXPECT_EQ(InstrumentCount, 128 + 4);
}

TEST_F(SoundNamesTest, KitsComeFromTheirFileByNumber)
{
    struct Case {
        int kit;
        const char* name;
        int present;
    };
    const Case cases[] = {
        {0, "Standard", 1},         {40, "Room", 1},
        {56, "Power", 1},           {8, "Unknown Drum 8", 0},  // its partner 56 is not in the drum file
        {16, "Unknown Drum 16", 0},                            // one-character name
        {72, "Orchestra", 1},       {73, "Unknown Drum 73", 0},
        {96, "Ice Kit*", 1},        {98, "I*", 1},
        {97, "Unknown Drum 97", 0},  // not "*" when the third file lacks it
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DrumKitNames[c.kit], c.name) << "kit " << c.kit;
        EXPECT_EQ(DrumKitPresent[c.kit], c.present) << "kit " << c.kit;
    }
    EXPECT_EQ(DrumKitCount, 6);
}

TEST_F(SoundNamesTest, BanksThatAreNotTheShippedOnesFailTheCheck)
{
    EXPECT_FALSE(CheckSoundBanks());
    EXPECT_EQ(NamesBuilt, 0);
    EXPECT_EQ(GetStatusText(), "ERROR: Resource corrupted reinstall Program");
    EXPECT_EQ(messages, std::vector<std::string>{"ERROR: Resource corrupted reinstall Program"});
    // The output was freed with every stream.
    BASS_ChannelIsActive(builtLive);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);

    // After a failed check the next call builds and checks again.
    InitAudioEngine();
    BuildSoundNames();
    EXPECT_EQ(messages.size(), 2u);
    EXPECT_EQ(InstrumentCount, 128 + 4);
}
