// The MIDI event filter: raw input bytes through the parser stream onto the live stream,
// the system-exclusive table, and the player path on a stream standing for a song.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "enginestate.h"
#include "support/liverig.h"
#include "synthbank.h"
#include "support/tempfolder.h"

namespace {

constexpr std::uint8_t NoteOn9 = 0x99;

// A synthetic bank with one melodic preset and one drum kit, opened in the library.
class Bank {
public:
    // Writes a bank file into the temporary folder and opens it; in BASS_MIDI_FONT a preset of -1
    // takes every preset of the font, and bank 0 maps them at their own bank numbers.
    Bank()
    {
        bankmaker::WriteSyntheticBank(
            folder_.path() / "bank.sf2",
            {{"Tone", 0, 0, bankmaker::Wave::Sine, 0.5}, {"Kit", 128, 0, bankmaker::Wave::Square, 0.5}});
        font_.font = BASS_MIDI_FontInit(folder_.file("bank.sf2").c_str(), 0);
        font_.preset = -1;
        font_.bank = 0;
        // EXPECT rather than ASSERT, so a font that fails to open is reported while the test goes
        // on and fails later on silent renders.
        EXPECT_NE(font_.font, 0u);
    }
    // The live stream and the reference stream are given this same single font, so that their
    // renders can be compared sample by sample.
    void Use(HSTREAM stream) const { EXPECT_TRUE(BASS_MIDI_StreamSetFonts(stream, &font_, 1)); }

private:
    // Declared before font_, so the folder exists before the constructor body writes the bank into
    // it.
    TempFolder folder_{"vorlane-filter"};
    BASS_MIDI_FONT font_{};
};

// Reads 16-bit stereo: 4096 frames ask for 8192 samples, or 16384 bytes. BASS_ChannelGetData
// returns a byte count, or -1 on failure, which leaves an empty vector.
std::vector<std::int16_t> Render(HSTREAM stream, std::size_t frames)
{
    std::vector<std::int16_t> samples(frames * 2);
    const DWORD got = BASS_ChannelGetData(stream, samples.data(), static_cast<DWORD>(samples.size() * 2));
    samples.resize(got == static_cast<DWORD>(-1) ? 0 : got / 2);
    return samples;
}

// The largest absolute sample; 0 for silence and for an empty render.
double Peak(const std::vector<std::int16_t>& samples)
{
    double peak = 0;
    for (std::int16_t s : samples)
        peak = std::max(peak, std::abs(static_cast<double>(s)));
    return peak;
}

// True when the two renders are the same sound (to one step of 16 bits).
bool SameSound(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b)
{
    // Empty renders never count as equal, so two failed reads cannot pass as the same sound.
    if (a.size() != b.size() || a.empty())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::abs(a[i] - b[i]) > 1)
            return false;
    return true;
}

// Each test gets a fresh LiveRig, whose live and parser streams carry the shared engine state the
// tests read.
class FilterTest : public ::testing::Test {
protected:
    LiveRig rig;
};

TEST(DrumGroups, EveryKeyFallsInItsGroup)
{
    // Group 7 collects 57 and 59, and the test below also expects it for every key outside 35 to
    // 81. For example, keys 34 and 82 both give 7.
    const std::vector<int> groups[8] = {
        {35, 36},
        {37, 38, 39, 40},
        {41, 43, 45, 47, 48, 50},
        {42, 44, 46},
        {49, 51, 52, 53, 55},
        {54, 56, 58, 60, 61, 62, 63, 64, 65, 66, 67, 68},
        {69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81},
        {57, 59},
    };
    int listed[128] = {};
    for (int g = 0; g < 8; ++g)
        for (int key : groups[g]) {
            EXPECT_EQ(DrumGroupOf(key), g) << key;
            listed[key] = 1;
        }
    for (int key = 0; key < 128; ++key) {
        if (!listed[key]) {
            EXPECT_EQ(DrumGroupOf(key), (key < 35 || key > 81) ? 7 : -1) << key;
        }
    }
}

TEST(DrumLevelsTest, ScaleTheVelocityOfChannel9)
{
    // Incoming key and velocity, the level of the key's group, and the velocity that must
    // reach the live stream: the filtered note must sound as that note sent directly.
    struct Case {
        std::uint8_t key, velocity, level, sent;
    };
    // The sent velocities match velocity × level / 100, truncated and capped at 127. For example,
    // 33 × 110 / 100 = 36.3 gives 36, and 100 × 150 / 100 = 150 gives 127.
    const Case cases[] = {
        {36, 100, 50, 50},   {36, 100, 150, 127}, {38, 33, 110, 36},
        {36, 100, 100, 100}, {82, 90, 200, 127},  {36, 100, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "key " << int(c.key) << " velocity " << int(c.velocity) << " level " << int(c.level));
        // Rig and bank are built inside the loop, so each case renders from newly created streams.
        LiveRig rig;
        Bank bank;
        bank.Use(LiveStream);
        // A decoding stream, so Render can pull its samples directly with BASS_ChannelGetData.
        const HSTREAM reference = BASS_MIDI_StreamCreate(16, BASS_STREAM_DECODE, 44100);
        bank.Use(reference);
        DrumLevels[DrumGroupOf(c.key)] = c.level;

        LiveRig::Feed({NoteOn9, c.key, c.velocity});
        BASS_MIDI_StreamEvent(reference, 9, MIDI_EVENT_NOTE, MakeMidiWord(c.key, c.sent));

        const auto filtered = Render(LiveStream, 4096);
        const auto expected = Render(reference, 4096);
        EXPECT_TRUE(SameSound(filtered, expected));
        // Level 0 turns the note into velocity 0, which is a note-off, so the filtered render must
        // be silent.
        EXPECT_EQ(Peak(filtered) > 0, c.sent > 0);
        EXPECT_EQ(DrumGroupActivity[DrumGroupOf(c.key)], 1);
        EXPECT_EQ(ChannelVelocity[9], c.velocity);  // the meter shows the incoming velocity
        EXPECT_EQ(PianoNotes[c.key].count, 1u);     // also when level 0 sent a note-off
        EXPECT_EQ(PianoNotes[c.key].dyn, c.velocity);
    }
}

TEST_F(FilterTest, DrumNotesLightTheirGroupOnlyOnNoteOn)
{
    // Keys 30 and 82 lie outside 35 to 81, and 57 is listed in group 7, so each of them lights
    // only group 7.
    for (std::uint8_t key : {30, 57, 82}) {
        for (auto& g : DrumGroupActivity)
            g = 0;
        LiveRig::Feed({NoteOn9, key, 64});
        for (int g = 0; g < 8; ++g)
            EXPECT_EQ(DrumGroupActivity[g], g == 7 ? 1 : 0) << int(key);
    }
    for (auto& g : DrumGroupActivity)
        g = 0;
    LiveRig::Feed({NoteOn9, 36, 0});  // note-off as note-on with velocity 0
    LiveRig::Feed({0x89, 38, 64});    // note-off
    for (int g = 0; g < 8; ++g)
        EXPECT_EQ(DrumGroupActivity[g], 0) << g;
    EXPECT_EQ(PianoNotes[36].count, 0u);
    // Any input byte sets the activity flag, even when no note sounds.
    EXPECT_EQ(MidiInActivity, 1);
}

TEST(SecondDrumChannelTest, ChannelEightIsNotScaledButTakesTheKitSwap)
{
    LiveRig rig;
    Bank bank;
    bank.Use(LiveStream);
    const HSTREAM reference = BASS_MIDI_StreamCreate(16, BASS_STREAM_DECODE, 44100);
    bank.Use(reference);
    // At level 50 a scaled velocity of 100 would become 50 and differ from the reference, so equal
    // sound shows channel 8 is not scaled.
    for (auto& level : DrumLevels)
        level = 50;
    // The value is the channel plus one: 9 selects channel 8, as 11 selects channel 10 in the GS
    // test below.
    SecondDrumChannel = 9;
    DrumKitPresent[40] = 1;

    LiveRig::Feed({0x98, 36, 100});
    BASS_MIDI_StreamEvent(reference, 8, MIDI_EVENT_NOTE, MakeMidiWord(36, 100));
    EXPECT_TRUE(SameSound(Render(LiveStream, 4096), Render(reference, 4096)));
    EXPECT_EQ(DrumGroupActivity[0], 0);

    LiveRig::Feed({0xC8, 0});
    EXPECT_EQ(LiveRig::Live(8, MIDI_EVENT_PROGRAM), 40u);
    // The stream gets the swapped kit 40, while the recorded program stays 0 as received.
    EXPECT_EQ(ChannelProgram[8], 0);
}

TEST_F(FilterTest, ProgramChangesTakeSwapFallbackAndAutomaticEffect)
{
    DrumKitPresent[40] = 1;
    InstrumentPresent[8][24] = 1;
    struct Case {
        std::uint8_t channel, bank, program;
        DWORD sent;
        int mfx;  // -1: the channel's effect is not touched
    };
    const Case cases[] = {
        {9, 0, 0, 40, -1},    // kit swap, kit 40 present
        {9, 0, 5, 40, -1},    // kit 5 absent: the standard kit
        {2, 8, 24, 24, 0},    // (8, 24) present; no effect for bank 8
        {2, 9, 24, 123, 0},   // (9, 24) absent: swapped, the bank stays as sent
        {2, 0, 24, 123, 15},  // bank 0 always swapped
        {3, 0, 0, 43, 0},     // row 1, column 0
        {3, 0, 29, 29, 2},    // "Warm Distortion"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "channel " << int(c.channel) << " bank " << int(c.bank) << " program " << int(c.program));
        // 99 is a marker: a case with mfx -1 must leave it there untouched.
        ChannelMfx[c.channel] = 99;
        // Bank select (controller 0) goes first, so the program change that follows is judged
        // against this bank.
        LiveRig::Feed({static_cast<std::uint8_t>(0xB0 | c.channel), 0, c.bank});
        LiveRig::Feed({static_cast<std::uint8_t>(0xC0 | c.channel), c.program});
        EXPECT_EQ(LiveRig::Live(c.channel, MIDI_EVENT_PROGRAM), c.sent);
        EXPECT_EQ(LiveRig::Live(c.channel, MIDI_EVENT_BANK), c.bank);
        EXPECT_EQ(ChannelProgram[c.channel], c.program);
        EXPECT_EQ(ChannelBank[c.channel], c.bank);
        EXPECT_EQ(ChannelMfx[c.channel], c.mfx < 0 ? 99 : c.mfx);
        // Row 1 of MfxHandles holds the live stream's effects; the player tests check row 0 for
        // the song.
        EXPECT_EQ(MfxHandles[1][c.channel] != 0, c.mfx > 0);
    }
}

TEST_F(FilterTest, RemapReplacesTheProgramBeforeSwapAndEffect)
{
    ResetRemapTables();
    RemapMelodic[0] = RemappedSound{5, 0, 29, 0};
    RemapDrums[0] = RemappedSound{5, 0, 8, 0};
    RemapEnabled = 1;

    // Program 5 is remapped to 29 before anything else. The recorded program, the program sent and
    // the effect 2 are therefore those of program 29.
    LiveRig::Feed({0xC3, 5});
    EXPECT_EQ(ChannelProgram[3], 29);
    EXPECT_EQ(LiveRig::Live(3, MIDI_EVENT_PROGRAM), 29u);
    EXPECT_EQ(ChannelMfx[3], 2);

    DrumKitPresent[56] = 1;
    LiveRig::Feed({0xC9, 5});
    // The recorded drum program is the remapped 8, and the kit swap is applied after the remap,
    // sending 56.
    EXPECT_EQ(ChannelProgram[9], 8);
    EXPECT_EQ(LiveRig::Live(9, MIDI_EVENT_PROGRAM), 56u);
}

TEST_F(FilterTest, GsRhythmPartMakesChannel10ADrumChannelWithoutEffect)
{
    LiveRig::Feed({0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x1A, 0x15, 0x02, 0x0F, 0xF7});
    // The second drum channel is stored as channel plus one: 11 names channel 10.
    EXPECT_EQ(SecondDrumChannel, 11);
    EXPECT_EQ(LiveRig::Live(10, MIDI_EVENT_DRUMS), 1u);

    LiveRig::Feed({0xCA, 29});
    // Program 29 brings effect 2 on an ordinary channel (11, just below) but none on the new drum
    // channel 10.
    EXPECT_EQ(ChannelMfx[10], 0);
    EXPECT_EQ(MfxHandles[1][10], 0u);
    LiveRig::Feed({0xCB, 29});
    EXPECT_EQ(ChannelMfx[11], 2);
}

TEST_F(FilterTest, DrumSendsAreForcedOffUnlessDrumEffectsAreOn)
{
    struct Case {
        std::uint8_t channel;
        int drumEffects;
        int recorded;
        DWORD sent;
    };
    // Controllers 91 and 93 are reverb and chorus sends. On channel 9 with the option off they are
    // recorded as 255 and sent as 0. Channel 8, being the second drum channel here, passes 40
    // through.
    for (const Case& c : {Case{9, 0, 255, 0}, Case{9, 1, 40, 40}, Case{8, 0, 40, 40}}) {
        SCOPED_TRACE(::testing::Message() << "channel " << int(c.channel) << " option " << c.drumEffects);
        SecondDrumChannel = 9;  // a second drum channel is never forced
        DrumEffects = c.drumEffects;
        LiveRig::Feed({static_cast<std::uint8_t>(0xB0 | c.channel), 91, 40});
        LiveRig::Feed({static_cast<std::uint8_t>(0xB0 | c.channel), 93, 40});
        EXPECT_EQ(ChannelReverb[c.channel], c.recorded);
        EXPECT_EQ(ChannelChorus[c.channel], c.recorded);
        EXPECT_EQ(LiveRig::Live(c.channel, MIDI_EVENT_REVERB), c.sent);
        EXPECT_EQ(LiveRig::Live(c.channel, MIDI_EVENT_CHORUS), c.sent);
    }
}

TEST_F(FilterTest, ControllersAreRecordedAndPassedOn)
{
    // Running status: one status byte followed by three controller pairs, each handled as a full
    // message.
    LiveRig::Feed({0xB4, 7, 90, 10, 20, 11, 30});  // running status
    EXPECT_EQ(ChannelVolume[4], 90);
    EXPECT_EQ(ChannelPan[4], 20);
    EXPECT_EQ(ChannelExpression[4], 30);
    EXPECT_EQ(LiveRig::Live(4, MIDI_EVENT_VOLUME), 90u);
    EXPECT_EQ(LiveRig::Live(4, MIDI_EVENT_PAN), 20u);
    EXPECT_EQ(LiveRig::Live(4, MIDI_EVENT_EXPRESSION), 30u);
    LiveRig::Feed({0xE4, 0x00, 0x50});  // pitch wheel: no rule of its own
    // Pitch wheel value = MSB << 7 | LSB = 0x50 × 128 = 10240.
    EXPECT_EQ(LiveRig::Live(4, MIDI_EVENT_PITCH), 0x50u << 7);

    LiveRig::Feed({0x94, 60, 100});
    EXPECT_EQ(PianoNotes[60].count, 1u);
    LiveRig::Feed({0xB4, 123, 0});  // all notes off
    EXPECT_EQ(PianoNotes[60].count, 0u);

    // With the channel hidden from the keyboard display the note is not counted, though the
    // velocity meter still updates.
    PianoShow[5] = 0;
    LiveRig::Feed({0x95, 61, 100});
    EXPECT_EQ(PianoNotes[61].count, 0u);
    EXPECT_EQ(ChannelVelocity[5], 100);
}

// Counts the events the parser stream passes to its syncs.
int parsedEvents = 0;
// Has the SYNCPROC signature; the mix-time sync calls it during the same call that parses the
// message.
void CountParsed(HSYNC, DWORD, DWORD, void*) { ++parsedEvents; }

TEST_F(FilterTest, SystemExclusiveMessagesAreMatchedWholeAtTheirLength)
{
    // With BASS_SYNC_MIDI_EVENT a parameter of 0 syncs on every event type.
    BASS_ChannelSetSync(ParserStream, BASS_SYNC_MIDI_EVENT | BASS_SYNC_MIXTIME, 0, CountParsed, nullptr);
    struct Case {
        std::vector<std::uint8_t> bytes;
        int mode;    // SynthMode afterwards (it starts at 4)
        int second;  // SecondDrumChannel afterwards (it starts at 0); -2: not checked, the
                     // parser may take an unrecognised message for a reset of its own
        bool restored;
    };
    const Case cases[] = {
        {{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, 1, -1, false},
        {{0xF0, 0x7E, 0x7F, 0x09, 0x03, 0xF7}, 2, -1, false},
        {{0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, 3, -1, false},
        {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}, 4, -1, false},
        {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x19, 0x15, 0x02, 0x0F, 0xF7}, 4, 9, false},
        {{0xF0, 0x4D, 0x4D, 0x4D, 0x10, 0xF7}, 4, 0, true},
        // Another device byte, or another length: not recognised.
        {{0xF0, 0x43, 0x7F, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, 4, -2, false},
        {{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0x00, 0xF7}, 4, -2, false},
        {{0xF0, 0x7E, 0x10, 0x09, 0x01, 0xF7}, 4, -2, false},
    };
    for (const Case& c : cases) {
        ::testing::Message bytes;
        for (std::uint8_t b : c.bytes)
            bytes << std::hex << int(b) << " ";
        SCOPED_TRACE(bytes);
        // Mode, second channel, status text, activity and counter are set again in each case, so
        // every result belongs to that message alone.
        SynthMode = 4;
        SecondDrumChannel = 0;
        SetStatusText("");
        MidiInActivity = 0;
        parsedEvents = 0;
        // Called directly as the input callback, with device 0 and time 0.
        MidiInProc(0, 0.0, c.bytes.data(), static_cast<DWORD>(c.bytes.size()), nullptr);
        EXPECT_EQ(SynthMode, c.mode);
        if (c.second != -2) {
            EXPECT_EQ(SecondDrumChannel, c.second);
        }
        EXPECT_EQ(GetStatusText() == "ZKD RESTORED", c.restored);
        EXPECT_EQ(MidiInActivity, 1);
        EXPECT_GE(parsedEvents, 1) << "the message did not reach the parser";
    }
}

TEST_F(FilterTest, SystemEventOfTheInputResetsWithTheCurrentMode)
{
    SynthMode = 3;
    ChannelVolume[2] = 5;
    // A GM1 system event from the parser resets channel controllers, so volume returns to 127, but
    // the synth mode stays as it was.
    MidiEventSync(0, ParserStream, (MIDI_EVENT_SYSTEM << 24) | MIDI_SYSTEM_GM1, nullptr);
    EXPECT_EQ(SynthMode, 3);
    EXPECT_EQ(ChannelVolume[2], 127);
}

TEST_F(FilterTest, PlayerModeIgnoresTheInput)
{
    BASS_ChannelSetSync(ParserStream, BASS_SYNC_MIDI_EVENT | BASS_SYNC_MIXTIME, 0, CountParsed, nullptr);
    parsedEvents = 0;
    PlayerMode = 1;
    LiveRig::Feed({0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    LiveRig::Feed({0x90, 60, 100});
    // In player mode the input reaches neither the parser nor any recorded state.
    EXPECT_EQ(parsedEvents, 0);
    EXPECT_EQ(MidiInActivity, 0);
    EXPECT_EQ(SynthMode, 4);
    EXPECT_EQ(PianoNotes[60].count, 0u);
}

// The player path, called as the song stream's sync: song stands for the loaded song.
class PlayerPathTest : public FilterTest {
protected:
    void SetUp() override
    {
        // A decoding stream stands for the song, so that events can be set and read back without
        // playback.
        song = BASS_MIDI_StreamCreate(16, BASS_STREAM_DECODE, 44100);
        ASSERT_NE(song, 0u);
        // SongStream plus PlayerMode 1 is what sends MidiEventSync down the player path.
        SongStream = song;
        PlayerMode = 1;
    }
    void Song(DWORD channel, DWORD type, DWORD param)
    {
        // Packs the event type into bits 24 and up, the channel into bits 16 to 23 and the
        // parameter below them, the layout MidiEventSync takes apart.
        MidiEventSync(0, song, (type << 24) | (channel << 16) | param, nullptr);
    }
    HSTREAM song = 0;
};

TEST_F(PlayerPathTest, TempoFollowsTheOverrideOrTheSong)
{
    SongTempo = 90.0f;
    TempoOverride = 100.0f;
    Song(0, MIDI_EVENT_TEMPO, 0);
    // An override of 100 bpm is sent as 60,000,000 / 100 = 600000 microseconds per beat, and the
    // shown tempo stays 90.
    EXPECT_EQ(BASS_MIDI_StreamGetEvent(song, 0, MIDI_EVENT_TEMPO), 600000u);
    EXPECT_EQ(SongTempo, 90.0f);

    TempoOverride = -1.0f;
    BASS_MIDI_StreamEvent(song, 0, MIDI_EVENT_TEMPO, 500000);
    Song(0, MIDI_EVENT_TEMPO, 0);
    // 500000 microseconds per beat gives 60,000,000 / 500000 = 120 bpm.
    EXPECT_EQ(SongTempo, 120.0f);

    BASS_MIDI_StreamEvent(song, 0, MIDI_EVENT_TEMPO, 960000);  // 62.5 goes to the even 62
    Song(0, MIDI_EVENT_TEMPO, 0);
    EXPECT_EQ(SongTempo, 62.0f);

    // A tempo of 0, or one the library cannot report, leaves the shown tempo.
    BASS_MIDI_StreamEvent(song, 0, MIDI_EVENT_TEMPO, 0);
    Song(0, MIDI_EVENT_TEMPO, 0);
    // Handle 0 stands for a stream the library cannot query.
    MidiEventSync(0, 0, MIDI_EVENT_TEMPO << 24, nullptr);
    EXPECT_EQ(SongTempo, 62.0f);
}

TEST_F(PlayerPathTest, LockedChannelGetsTheLocksBankProgramAndEffect)
{
    LockProgram[4] = 30;
    LockBank[4] = 2;
    ChannelProgram[4] = 7;
    ChannelBank[4] = 1;
    // The song asks for program 12, but the lock replaces bank and program (2 and 30) on the
    // stream, while the recorded values stay 7 and 1.
    Song(4, MIDI_EVENT_PROGRAM, 12);
    EXPECT_EQ(BASS_MIDI_StreamGetEvent(song, 4, MIDI_EVENT_BANK), 2u);
    EXPECT_EQ(BASS_MIDI_StreamGetEvent(song, 4, MIDI_EVENT_PROGRAM), 30u);
    EXPECT_EQ(ChannelProgram[4], 7);
    EXPECT_EQ(ChannelBank[4], 1);
    EXPECT_EQ(ChannelMfx[4], 5);  // program 30, bank 2: "Hi Distortion"
    EXPECT_NE(MfxHandles[0][4], 0u);
    EXPECT_EQ(MfxHandles[1][4], 0u);

    Song(4, MIDI_EVENT_BANK, 9);
    // A bank change on a locked channel records the lock's bank 2, not the 9 sent; unlocked
    // channel 5 records 9.
    EXPECT_EQ(ChannelBank[4], 2);
    Song(5, MIDI_EVENT_BANK, 9);
    EXPECT_EQ(ChannelBank[5], 9);

    // Not locked: the live program change, sent to the song with the song's effect set.
    Song(6, MIDI_EVENT_PROGRAM, 29);
    EXPECT_EQ(ChannelProgram[6], 29);
    EXPECT_EQ(BASS_MIDI_StreamGetEvent(song, 6, MIDI_EVENT_PROGRAM), 29u);
    EXPECT_NE(MfxHandles[0][6], 0u);
    EXPECT_EQ(MfxHandles[1][6], 0u);
}

TEST_F(PlayerPathTest, SongEventsAreRecordedButNotSent)
{
    BASS_MIDI_StreamEvent(LiveStream, 3, MIDI_EVENT_VOLUME, 11);
    Song(3, MIDI_EVENT_VOLUME, 90);
    Song(9, MIDI_EVENT_REVERB, 40);
    Song(3, MIDI_EVENT_NOTE, MakeMidiWord(60, 80));
    EXPECT_EQ(ChannelVolume[3], 90);
    EXPECT_EQ(ChannelReverb[9], 40);  // never forced in the song
    EXPECT_EQ(ChannelVelocity[3], 80);
    EXPECT_EQ(PianoNotes[60].count, 1u);
    // The live stream keeps its own volume of 11, so song events are not forwarded to it.
    EXPECT_EQ(LiveRig::Live(3, MIDI_EVENT_VOLUME), 11u);

    Song(3, MIDI_EVENT_SOUNDOFF, 0);
    Song(3, MIDI_EVENT_NOTESOFF, 0);
    // Sound-off and notes-off from the song leave the key count as it was, unlike controller 123
    // arriving on the live input.
    EXPECT_EQ(PianoNotes[60].count, 1u);
}

}  // namespace
