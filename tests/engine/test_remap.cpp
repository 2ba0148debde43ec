// The sound remap: the file's filling order, failures that leave the tables empty, the
// lookup, and the remap switch applied to the channels.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "channelstate.h"
#include "enginehooks.h"
#include "enginestate.h"
#include "midiengine.h"
#include "remapSounds.h"
#include "songplayer.h"
#include "support/liverig.h"
#include "support/tempfolder.h"
#include "utility.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A file image of the full size whose entries are all empty.
Bytes EmptyImage() { return Bytes(RemapFileSize, 255); }

std::size_t MelodicOffset(int block) { return 256u * block; }
std::size_t DrumOffset(int block) { return 256u * block + 128; }

void Put(Bytes& image, std::size_t offset, RemappedSound e)
{
    image[offset] = e.inPCG;
    image[offset + 1] = e.inMSB;
    image[offset + 2] = e.outPCG;
    image[offset + 3] = e.outMSB;
}

void Write(const std::string& path, const Bytes& image)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
}

bool Same(RemappedSound a, RemappedSound b)
{
    return a.inPCG == b.inPCG && a.inMSB == b.inMSB && a.outPCG == b.outPCG && a.outMSB == b.outMSB;
}

class RemapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Hooks.ShowMessage = [this](const std::string& text) { messages.push_back(text); };
        PlayerMode = 0;
        LiveStream = 0;
        SongStream = 0;
        SecondDrumChannel = -1;
        for (int c = 0; c < 16; ++c) {
            ChannelBank[c] = 0;
            ChannelProgram[c] = 0;
        }
    }
    void TearDown() override
    {
        Hooks = EngineHooks{};
        ResetRemapTables();
    }

    // Loads an image the way the engine does at start-up.
    void Load(const Bytes& image)
    {
        Write(folder.file("sremap.ini"), image);
        RemapPath = folder.file("sremap.ini");
        LoadSoundRemap();
    }

    TempFolder folder{"vorlane-remap"};
    std::vector<std::string> messages;
};

TEST_F(RemapTest, MissingOrShortFileLeavesBothTablesEmpty)
{
    // Entry 0 of both blocks 0 would remap (0, 0) if the short file were used at all.
    Bytes shortImage = EmptyImage();
    Put(shortImage, MelodicOffset(0), {0, 0, 48, 8});
    Put(shortImage, DrumOffset(0), {0, 0, 25, 0});
    shortImage.pop_back();

    for (const bool missing : {true, false}) {
        SCOPED_TRACE(missing ? "missing file" : "24,575 bytes");
        if (missing) {
            RemapPath = folder.file("absent.ini");
            LoadSoundRemap();
        } else {
            Load(shortImage);
        }
        for (int i = 0; i < 128; ++i) {
            EXPECT_TRUE(Same(RemapMelodic[i].load(), {255, 255, 255, 255})) << i;
            EXPECT_TRUE(Same(RemapDrums[i].load(), {255, 255, 255, 255})) << i;
        }
        for (const auto& [p, b] : {std::pair<int, int>{0, 0}, {5, 0}, {127, 127}, {48, 8}}) {
            for (const bool drum : {false, true}) {
                const SoundRemapOut r = RemapSound(p, b, drum);
                EXPECT_EQ(r.PCG, p);
                EXPECT_EQ(r.MSB, b);
            }
        }
    }
}

TEST_F(RemapTest, TablesFollowTheFilesFillingOrder)
{
    // Random bytes everywhere (plus a few trailing bytes that must be ignored): each table
    // must hold bytes 0..3 of blocks 0..95, then bytes 4..127 of block 95, then one empty.
    std::mt19937 random(7);
    Bytes image(RemapFileSize + 40);
    for (auto& b : image)
        b = static_cast<std::uint8_t>(random());
    Load(image);

    auto expected = [&](std::size_t (*blockOffset)(int), int entry) -> RemappedSound {
        if (entry == 127)
            return {255, 255, 255, 255};
        const std::size_t at = entry < 96 ? blockOffset(entry) : blockOffset(95) + 4 * (entry - 95);
        return {image[at], image[at + 1], image[at + 2], image[at + 3]};
    };
    for (int i = 0; i < 128; ++i) {
        EXPECT_TRUE(Same(RemapMelodic[i].load(), expected(MelodicOffset, i))) << "melodic " << i;
        EXPECT_TRUE(Same(RemapDrums[i].load(), expected(DrumOffset, i))) << "drums " << i;
    }
}

TEST_F(RemapTest, LookupTakesTheFirstMatchingEntryOfItsTable)
{
    Bytes image = EmptyImage();
    Put(image, MelodicOffset(0), {0, 0, 48, 8});
    image[MelodicOffset(0) + 4] = 9;                      // byte 4 of block 0: no effect
    Put(image, MelodicOffset(3), {10, 1, 20, 2});         // entry 3
    Put(image, MelodicOffset(95) + 4, {10, 1, 30, 3});    // entry 96, same input: loses
    Put(image, MelodicOffset(95) + 8, {11, 0, 31, 0});    // entry 97
    Put(image, MelodicOffset(95) + 124, {12, 0, 32, 0});  // entry 126
    Put(image, DrumOffset(0), {16, 0, 25, 0});
    Load(image);

    struct Case {
        int program, bank;
        bool drum;
        int outProgram, outBank;
    };
    const Case cases[] = {
        {0, 0, false, 48, 8},  {0, 0, true, 0, 0},    {9, 255, false, 9, 255},
        {10, 1, false, 20, 2}, {11, 0, false, 31, 0}, {12, 0, false, 32, 0},
        {16, 0, true, 25, 0},  {16, 0, false, 16, 0}, {255, 255, false, 255, 255},
    };
    for (const Case& c : cases) {
        const SoundRemapOut r = RemapSound(c.program, c.bank, c.drum);
        EXPECT_EQ(r.PCG, c.outProgram) << c.program << "/" << c.bank << " drum " << c.drum;
        EXPECT_EQ(r.MSB, c.outBank) << c.program << "/" << c.bank << " drum " << c.drum;
    }
}

TEST_F(RemapTest, SwitchAppliesTheTableToTheCurrentValuesEachTime)
{
    Bytes image = EmptyImage();
    Put(image, MelodicOffset(0), {5, 0, 6, 0});
    Put(image, MelodicOffset(1), {6, 0, 7, 0});
    Put(image, DrumOffset(0), {5, 0, 50, 0});
    Load(image);

    // Channel 3 plays program 5; channel 9 and the second drum channel 8 play program 5 too.
    SecondDrumChannel = 9;
    for (int c : {3, 8, 9})
        ChannelProgram[c] = 5;

    SetRemapEnabled(true, false);
    EXPECT_EQ(RemapEnabled, 1);
    EXPECT_EQ(ChannelProgram[3], 6);
    EXPECT_EQ(ChannelProgram[9], 50);  // channel 9 alone looks in the drum table
    EXPECT_EQ(ChannelProgram[8], 6);

    SetRemapEnabled(false, false);
    EXPECT_EQ(RemapEnabled, 0);
    EXPECT_EQ(ChannelProgram[3], 6);

    SetRemapEnabled(true, false);
    EXPECT_EQ(ChannelProgram[3], 7);
    EXPECT_TRUE(messages.empty());
}

TEST_F(RemapTest, NotifyInLiveModeShowsTheMessage)
{
    SetRemapEnabled(false, true);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Restart song to take effect");
    EXPECT_EQ(RemapEnabled, 0);

    messages.clear();
    PlayerMode = 1;
    SetRemapEnabled(true, true);
    PlayerMode = 0;
    EXPECT_TRUE(messages.empty());
}

TEST(RemapSwitchOnStreams, LiveModeSendsTheRemappedProgramsWithTheirFallback)
{
    LiveRig rig;
    std::vector<std::string> messages;
    Hooks.ShowMessage = [&](const std::string& text) { messages.push_back(text); };
    RemapMelodic[0] = RemappedSound{5, 0, 0, 0};
    RemapMelodic[1] = RemappedSound{6, 0, 26, 3};
    ChannelProgram[3] = 5;
    ChannelProgram[4] = 6;
    LiveRig::MarkChannels();

    // Off: the message, and nothing sent.
    SetRemapEnabled(false, true);
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(LiveRig::Live(3, MIDI_EVENT_PROGRAM), 99u);
    EXPECT_EQ(LiveRig::Live(3, MIDI_EVENT_BANK), 77u);

    // On: program 5 becomes 0, which the live stream must get as preset 43; program 6
    // becomes (26, bank 3), absent, so bank 0 and preset 122.
    SetRemapEnabled(true, false);
    EXPECT_EQ(ChannelProgram[3], 0);
    EXPECT_EQ(LiveRig::Live(3, MIDI_EVENT_BANK), 0u);
    EXPECT_EQ(LiveRig::Live(3, MIDI_EVENT_PROGRAM), 43u);
    EXPECT_EQ(ChannelProgram[4], 26);
    EXPECT_EQ(ChannelBank[4], 3);
    EXPECT_EQ(LiveRig::Live(4, MIDI_EVENT_BANK), 0u);
    EXPECT_EQ(LiveRig::Live(4, MIDI_EVENT_PROGRAM), 122u);
    Hooks = EngineHooks{};
}

TEST(RemapSwitchOnStreams, PlayerModeResetsAndSendsToBothStreamsWithoutAMessage)
{
    LiveRig rig;
    std::vector<std::string> messages;
    Hooks.ShowMessage = [&](const std::string& text) { messages.push_back(text); };
    const HSTREAM song = BASS_MIDI_StreamCreate(16, BASS_STREAM_DECODE, 44100);
    SongStream = song;
    PlayerMode = 1;
    RemapMelodic[0] = RemappedSound{0, 0, 29, 0};
    ChannelProgram[3] = 7;  // the channel reset comes first, so program 0 is remapped

    SetRemapEnabled(true, true);

    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(ChannelProgram[3], 29);
    EXPECT_EQ(ChannelProgram[9], 0);  // channel 9 looks in the empty drum table
    EXPECT_EQ(BASS_MIDI_StreamGetEvent(song, 3, MIDI_EVENT_PROGRAM), 29u);
    EXPECT_EQ(LiveRig::Live(3, MIDI_EVENT_PROGRAM), 29u);
    EXPECT_EQ(BASS_MIDI_StreamGetEvent(song, 9, MIDI_EVENT_PROGRAM), 40u);  // the song's fallback
    Hooks = EngineHooks{};
}

}  // namespace
