// The sound-bank check on the banks the build ships (next to the test executable): they
// pass, a bank replaced by another SoundFont fails, and once passed the tables stay.

#include "audiolib.h"
#include "enginehooks.h"
#include "enginestate.h"
#include "midiengine.h"
#include "soundnames.h"
#include "support/tempfolder.h"
#include "synthbank.h"
#include "utility.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* Corrupted = "ERROR: Resource corrupted reinstall Program";

// The shipped banks of the test's own folder, linked into folder, with one of them
// replaced by a small bank.
void LinkBanksReplacing(const fs::path& folder, const std::string& replaced)
{
    static const std::string shipped = ExecutableFolder();
    for (const char* name : FontFileNames) {
        const fs::path target = folder / name;
        fs::remove(target);
        if (name == replaced)
            bankmaker::WriteSyntheticBank(target, {{"Piano", 0, 0}, {"Standard", 128, 0}});
        else
            fs::create_symlink(fs::absolute(shipped + name), target);
    }
}

}  // namespace

TEST(SoundBankCheck, ShippedBanksPassAndAReplacedBankFails)
{
    for (const char* name : FontFileNames)
        ASSERT_TRUE(fs::exists(ExecutableFolder() + name)) << "build the banks first: " << name;

    std::vector<std::string> messages;
    Hooks.ShowMessage = [&messages](const std::string& text) { messages.push_back(text); };
    AudioDevice = 0;
    PreloadSamples = 0;
    TempFolder other{"vorlane-bankcheck"};

    for (const char* replaced : {"H_DataI.dat", "H_DataD.dat", "H_DataB.dat", "H_DataIce.dat"}) {
        LinkBanksReplacing(other.path(), replaced);
        SetExecutableFolder(other.path().string());
        InitAudioEngine();
        BuildSoundNames();
        EXPECT_EQ(NamesBuilt, 0) << replaced;
        EXPECT_EQ(GetStatusText(), Corrupted) << replaced;
        EXPECT_EQ(messages, std::vector<std::string>{Corrupted}) << replaced;
        messages.clear();
    }

    SetExecutableFolder("");
    InitAudioEngine();
    BuildSoundNames();
    EXPECT_EQ(NamesBuilt, 1);
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(CheckSoundBanks());
    EXPECT_NE(BASS_ChannelIsActive(LiveStream), BASS_ACTIVE_STOPPED);

    // Once passed, later starts leave the tables as they are, even on other banks.
    const std::string piano = InstrumentNames[0][0];
    const std::string kit = DrumKitNames[0];
    const std::int32_t instruments = InstrumentCount;
    const std::int32_t kits = DrumKitCount;
    LinkBanksReplacing(other.path(), "H_DataI.dat");
    SetExecutableFolder(other.path().string());
    InitAudioEngine();
    BuildSoundNames();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(InstrumentNames[0][0], piano);
    EXPECT_EQ(DrumKitNames[0], kit);
    EXPECT_EQ(InstrumentCount, instruments);
    EXPECT_EQ(DrumKitCount, kits);

    BASS_Free();
    SetExecutableFolder("");
    Hooks.ShowMessage = nullptr;
}
