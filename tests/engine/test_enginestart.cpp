// Engine start on the no-sound device with small generated banks: streams, banks, master
// volume, the muted channel, restarts, missing bank files and the status line.

#include "audiolib.h"
#include "fonts.h"
#include "channelstate.h"
#include "enginehooks.h"
#include "enginestate.h"
#include "midiengine.h"
#include "soundnames.h"
#include "support/tempfolder.h"
#include "synthbank.h"
#include "utility.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using bankmaker::SynthPreset;

namespace {

// One small bank per file, each holding presets of its role.
void WriteBanks(const fs::path& folder)
{
    bankmaker::WriteSyntheticBank(folder / "H_DataI.dat", {{"Piano", 0, 43}, {"Organ", 0, 16}});
    bankmaker::WriteSyntheticBank(folder / "H_DataD.dat", {{"Standard", 128, 40}});
    bankmaker::WriteSyntheticBank(folder / "H_DataB.dat", {{"Orchestra", 128, 72}});
    bankmaker::WriteSyntheticBank(folder / "H_DataIce.dat", {{"Ice Kit", 128, 96}});
}

class EngineStartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteBanks(banks.path());
        SetExecutableFolder(banks.path().string());
        AudioDevice = 0;
        PreloadSamples = 0;
        MasterVolume = 80;
        MuteChannel = 0;
        Hooks.ShowMessage = [this](const std::string& text) { messages.push_back(text); };
    }
    void TearDown() override
    {
        BASS_Free();
        SetExecutableFolder("");
        Hooks.ShowMessage = nullptr;
        MuteChannel = 0;
    }

    TempFolder banks{"vorlane-enginestart"};
    std::vector<std::string> messages;
};

// Feeds one raw controller message to the parser stream, running its syncs.
void FeedVolume(std::uint8_t channel, std::uint8_t value)
{
    const BYTE bytes[] = {static_cast<BYTE>(0xB0 | channel), 7, value};
    BASS_MIDI_StreamEvents(ParserStream, BASS_MIDI_EVENTS_RAW | BASS_MIDI_EVENTS_SYNC, bytes, sizeof bytes);
}

}  // namespace

TEST_F(EngineStartTest, StartOnTheNoSoundDevicePlaysTheLiveStream)
{
    InitAudioEngine();

    ASSERT_NE(ParserStream, 0u);
    ASSERT_NE(LiveStream, 0u);
    EXPECT_EQ(BASS_ChannelIsActive(LiveStream), BASS_ACTIVE_PLAYING);
    EXPECT_NE(BASS_ChannelIsActive(ParserStream), BASS_ACTIVE_PLAYING);
    for (int i = 0; i < FontCount; ++i) {
        EXPECT_NE(Fonts[i].font, 0u) << FontFileNames[i];
        EXPECT_EQ(Fonts[i].preset, -1);
        EXPECT_EQ(Fonts[i].bank, 0);
        EXPECT_EQ(FontPaths[i], banks.file(FontFileNames[i]));
    }
    EXPECT_EQ(MelodicBankSize, static_cast<std::int32_t>(fs::file_size(FontPaths[0])));
    EXPECT_EQ(DrumBankSize, static_cast<std::int32_t>(fs::file_size(FontPaths[1])));
    EXPECT_EQ(SynthMode, 0);
    // The no-sound device is a failure of this start that stays visible.
    EXPECT_EQ(GetStatusText(), "!NO SOUND DEVICE");
}

TEST_F(EngineStartTest, WithoutPreloadTheFirstNotesAfterTheStartSound)
{
    // Slow reads: left to the library's control thread, the piano and the kit would still
    // be on their way when the first notes come, and a note whose samples are missing
    // stays silent. The banks hold the presets a reset chooses: program 0, kit 0.
    bankmaker::WriteSyntheticBank(banks.path() / "H_DataI.dat", {{"Grand", 0, 0}});
    bankmaker::WriteSyntheticBank(banks.path() / "H_DataD.dat", {{"Standard", 128, 0}});
    audiolib::SetSampleReadHook([] { std::this_thread::sleep_for(std::chrono::milliseconds(150)); });
    InitAudioEngine();
    audiolib::SetSampleReadHook(nullptr);
    ASSERT_NE(LiveStream, 0u);
    ASSERT_TRUE(BASS_MIDI_StreamEvent(LiveStream, 0, MIDI_EVENT_NOTE, 69 | 100 << 8));
    ASSERT_TRUE(BASS_MIDI_StreamEvent(LiveStream, 9, MIDI_EVENT_NOTE, 69 | 100 << 8));

    // Each channel heard alone, the other's level at 0.
    const auto peakOf = [](int channel) {
        BASS_MIDI_StreamEvent(LiveStream, channel, MIDI_EVENT_MIXLEVEL, 100);
        BASS_MIDI_StreamEvent(LiveStream, 9 - channel, MIDI_EVENT_MIXLEVEL, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::vector<std::int16_t> latest(2 * 4096);
        if (BASS_ChannelGetData(LiveStream, latest.data(), DWORD(latest.size() * 2)) != DWORD(latest.size() * 2))
            return 0;
        int peak = 0;
        for (const std::int16_t v : latest)
            peak = std::max(peak, std::abs(int(v)));
        return peak;
    };
    EXPECT_GT(peakOf(0), 300) << "the piano's first note is silent";
    EXPECT_GT(peakOf(9), 300) << "the kit's first note is silent";
}

TEST_F(EngineStartTest, DeviceThatDoesNotExistCreatesNoStream)
{
    AudioDevice = 99;
    InitAudioEngine();

    EXPECT_EQ(GetStatusText(), "!ERROR: INVALID AUDIO DEVICE");
    EXPECT_EQ(ParserStream, 0u);
    EXPECT_EQ(LiveStream, 0u);
    EXPECT_EQ(ParserSync, 0u);
    EXPECT_EQ(GetOutputLatency(), 0);
}

TEST_F(EngineStartTest, MuteChannelSilencesOneChannelOfTheLiveStream)
{
    struct Case {
        std::int16_t mute;
        DWORD silentChannel;  // 16 = none
    };
    for (const Case c : {Case{16, 15}, Case{1, 0}, Case{0, 16}}) {
        MuteChannel = c.mute;
        InitAudioEngine();
        for (DWORD ch = 0; ch < 16; ++ch) {
            EXPECT_EQ(BASS_MIDI_StreamGetEvent(LiveStream, ch, MIDI_EVENT_MIXLEVEL), ch == c.silentChannel ? 0u : 100u)
                << "MuteChannel " << c.mute << ", channel " << ch;
        }
    }
}

TEST_F(EngineStartTest, MasterVolumeIsTheVolumeOfEveryBank)
{
    InitAudioEngine();
    for (const BASS_MIDI_FONT& font : Fonts)
        EXPECT_FLOAT_EQ(BASS_MIDI_FontGetVolume(font.font), 0.8f);

    SetMasterVolume(0);
    for (const BASS_MIDI_FONT& font : Fonts)
        EXPECT_FLOAT_EQ(BASS_MIDI_FontGetVolume(font.font), 0.0f);
    SetMasterVolume(150);
    for (const BASS_MIDI_FONT& font : Fonts)
        EXPECT_FLOAT_EQ(BASS_MIDI_FontGetVolume(font.font), 1.5f);
}

TEST_F(EngineStartTest, RestartLeavesOneParserStreamWithOneSyncAndFourBanks)
{
    InitAudioEngine();
    const HSTREAM oldParser = ParserStream;
    const HSTREAM oldLive = LiveStream;
    HSOUNDFONT oldFonts[FontCount];
    for (int i = 0; i < FontCount; ++i)
        oldFonts[i] = Fonts[i].font;

    InitAudioEngine();

    // The first start's streams and banks are gone.
    for (const HSTREAM old : {oldParser, oldLive}) {
        BASS_ChannelIsActive(old);
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    }
    for (const HSOUNDFONT old : oldFonts)
        EXPECT_FALSE(BASS_MIDI_FontSetVolume(old, 1.0f));
    for (const BASS_MIDI_FONT& font : Fonts)
        EXPECT_TRUE(BASS_MIDI_FontSetVolume(font.font, 0.8f));
    EXPECT_NE(BASS_MIDI_FontGetPreset(Fonts[0].font, 43, 0), nullptr);

    // The filter runs on the new parser stream through exactly one sync: once that one is
    // removed, no event reaches it any more.
    FeedVolume(3, 90);
    EXPECT_EQ(ChannelVolume[3], 90);
    ASSERT_TRUE(BASS_ChannelRemoveSync(ParserStream, ParserSync));
    FeedVolume(3, 20);
    EXPECT_EQ(ChannelVolume[3], 90);
}

TEST_F(EngineStartTest, MissingOptionalBankLeavesItsHandleEmpty)
{
    struct Case {
        const char* file;
        int index;
        const char* preloadText;
    };
    for (const Case c :
         {Case{"H_DataB.dat", 2, "!ERROR: Smp 4/5 Failed"}, Case{"H_DataIce.dat", 3, "!ERROR: Smp 5/5 Failed"}}) {
        WriteBanks(banks.path());
        fs::remove(banks.path() / c.file);
        for (const std::uint8_t preload : {0, 1}) {
            PreloadSamples = preload;
            ASSERT_NO_THROW(InitAudioEngine()) << c.file;
            EXPECT_EQ(Fonts[c.index].font, 0u) << c.file;
            EXPECT_NE(ParserSync, 0u) << c.file;
            EXPECT_EQ(GetStatusText(), preload ? c.preloadText : "!NO SOUND DEVICE") << c.file;
        }
    }
}

TEST_F(EngineStartTest, MissingMelodicOrDrumBankEndsTheStartWithAnErrorNamingIt)
{
    for (const char* file : {"H_DataI.dat", "H_DataD.dat"}) {
        WriteBanks(banks.path());
        fs::remove(banks.path() / file);
        try {
            InitAudioEngine();
            ADD_FAILURE() << "no error for missing " << file;
        } catch (const FileNotFoundError& error) {
            EXPECT_NE(std::string(error.what()).find(banks.file(file)), std::string::npos) << error.what();
            EXPECT_EQ(error.path(), banks.file(file));
        }
        // The live stream plays without banks and nothing is attached to the parser.
        EXPECT_EQ(BASS_ChannelIsActive(LiveStream), BASS_ACTIVE_PLAYING);
        EXPECT_EQ(ParserSync, 0u);
    }
}

TEST_F(EngineStartTest, WithoutTheSecondBankItsKitsAreAbsent)
{
    fs::remove(banks.path() / "H_DataB.dat");
    InitAudioEngine();
    BuildSoundNames();

    EXPECT_EQ(DrumKitPresent[72], 0);
    EXPECT_EQ(DrumKitNames[72], "Unknown Drum 72");
    EXPECT_EQ(DrumKitPresent[96], 1);
    EXPECT_EQ(DrumKitNames[96], "Ice Kit*");
    // Small banks are not the shipped ones.
    EXPECT_EQ(messages, std::vector<std::string>{"ERROR: Resource corrupted reinstall Program"});
}

TEST_F(EngineStartTest, OptionsFileOfExtremeValuesStartsWithoutFault)
{
    // Every field at its largest unsigned value, except a device number that names no
    // device (-1 would mean the default output).
    TempFolder home{"vorlane-extreme"};
    ::setenv("HOME", home.path().c_str(), 1);
    InitFolders();
    std::vector<char> bytes(OptionsFileSize, '\xFF');
    bytes[6] = 0x7F;
    bytes[7] = 0x7F;
    std::ofstream(OptionsPath, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    LoadOptions();
    ASSERT_EQ(AudioDevice, 0x7F7F);
    ASSERT_EQ(Polyphony, -1);
    ASSERT_EQ(DisplayStyle, 255);

    InitAudioEngine();
    EXPECT_EQ(GetStatusText(), "!ERROR: INVALID AUDIO DEVICE");
    EXPECT_EQ(LiveStream, 0u);
}

TEST(GetFileSize, SizeOfAFileAndErrorsForMissingOnes)
{
    TempFolder folder{"vorlane-filesize"};
    std::ofstream(folder.file("five.bin"), std::ios::binary) << "12345";
    EXPECT_EQ(GetFileSize(folder.file("five.bin")), 5);

    for (const std::string& path : {folder.file("none.bin"), folder.file("no/such/folder.bin"), folder.path().string()})
        EXPECT_THROW(GetFileSize(path), FileNotFoundError) << path;
}
