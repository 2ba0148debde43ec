// The MIDI-file player: loading in its three modes, the song values, transport, seeking
// with the channel restore, and the user's overrides.

#include "Equalizer.h"
#include "channelstate.h"
#include "enginestate.h"
#include "midiengine.h"
#include "remapSounds.h"
#include "songplayer.h"
#include "support/chasesongs.h"
#include "support/playerengine.h"
#include "support/smfbuilder.h"
#include "utility.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

using Track = testsmf::SongTrack;

namespace {

constexpr std::uint16_t Division = 480;

// Reads the value the current song stream holds for one event on one channel, so a test sees what
// the player actually sent rather than what it recorded in its own arrays.
DWORD Current(DWORD channel, DWORD event) { return BASS_MIDI_StreamGetEvent(SongStream, channel, event); }

// Each test gets its own PlayerEngine, whose folder holds the written songs and whose counters and
// messages record what the player called back.
class SongPlayerTest : public ::testing::Test {
protected:
    // A song of `seconds` at 120 bpm with program changes on channels 0..15 at the start.
    std::string WriteSong(const std::string& name, const std::vector<Track>& tracks)
    {
        const std::string path = engine_.file(name);
        // Every song written through this helper uses 480 ticks per quarter, so without a tempo
        // event a quarter of 480 ticks lasts 500 ms at the default 120 bpm.
        testsmf::WriteSong(path, Division, tracks);
        return path;
    }
    PlayerEngine engine_;
};

TEST(FormatMinSec, MinutesAndSecondsWithTheMillisecondsDropped)
{
    // The milliseconds are cut, not rounded: 59,999 ms shows 00:59. Minutes are not capped at two
    // digits, so 6,000,000 ms shows 100:00, and a negative time shows 00:00.
    const struct {
        std::int64_t ms;
        const char* text;
    } cases[] = {{0, "00:00"}, {59999, "00:59"}, {61000, "01:01"}, {6000000, "100:00"}, {-5, "00:00"}};
    for (const auto& c : cases)
        EXPECT_EQ(FormatMinSec(c.ms), c.text) << c.ms;
}

TEST_F(SongPlayerTest, StartTempoIsShownAsWholeBeatsPerMinute)
{
    // Tempo is 60,000,000 divided by the microseconds per quarter. 960,000 gives 62.5, shown as
    // 62, and 320,000 gives 187.5, shown as 188, so a half goes to the even neighbour. A zero
    // tempo falls back to 120.
    const struct {
        std::uint32_t micros;
        float bpm;
    } cases[] = {{960000, 62.0f}, {320000, 188.0f}, {500000, 120.0f}, {0, 120.0f}};
    for (const auto& c : cases) {
        const std::string path = WriteSong("tempo.mid", {Track().tempo(0, c.micros).note(0, 0, 60, 960)});
        LoadMidiFile(path, false, false);
        ASSERT_NE(SongStream, 0u) << c.micros;
        EXPECT_EQ(SongTempo, c.bpm) << c.micros;
    }
}

TEST_F(SongPlayerTest, LoadSetsLengthTitleAndTimeSignature)
{
    // One tick is 0.1 ms: 123,459 ticks are 12,345.9 ms.
    Track track;
    // The time signature's denominator is given as a power of two: 2 means 2^2 = 4, which the
    // player shows as "4/4 " with a trailing space.
    track.tempo(0, 1000000).timeSig(0, 4, 2).note(0, 0, 60, 123459);
    const std::string path = engine_.file("Length Song.mid");
    testsmf::WriteSong(path, 10000, {track});

    LoadMidiFile(path, false, false);
    ASSERT_NE(SongStream, 0u);
    // The length is truncated to whole milliseconds: 12,345.9 ms becomes 12,345.
    EXPECT_EQ(SongLengthMs, 12345);
    EXPECT_EQ(SongLengthText, "00:12");
    EXPECT_EQ(SongFileName, "Length Song.mid");
    EXPECT_EQ(SongPath, path);
    EXPECT_EQ(SongTimeSig, "4/4 ");
    EXPECT_EQ(GetStatusText(), "");

    LoadMidiFile(WriteSong("nosig.mid", {Track().note(0, 0, 60, 480)}), false, false);
    EXPECT_EQ(SongTimeSig, "");
}

TEST_F(SongPlayerTest, FailedLoadLeavesNoSongLoaded)
{
    const std::string good = WriteSong("good.mid", {Track().note(0, 0, 60, 4800)});
    LoadMidiFile(good, false, false);
    ASSERT_NE(SongLengthText, "00:00");
    const std::string bad = engine_.file("bad.mid");
    std::ofstream(bad) << "not a MIDI file";

    // The old song is freed before the new one is read: nothing of it may stay shown.
    LoadMidiFile(bad, false, false);
    EXPECT_EQ(SongStream, 0u);
    EXPECT_EQ(SongPath, "");
    EXPECT_EQ(SongFileName, "No song loaded");
    EXPECT_EQ(SongLengthText, "00:00");
    EXPECT_EQ(SongLengthMs, 0);
    const std::string status = GetStatusText();
    const std::string prefix = "Error Loading midifile #";
    // The status must start with the prefix and be followed by a nonzero number. Only that the
    // number is nonzero is checked, not which number it is.
    ASSERT_EQ(status.rfind(prefix, 0), 0u) << status;
    EXPECT_GT(status.size(), prefix.size());
    EXPECT_NE(std::stoi(status.substr(prefix.size())), 0);
}

TEST_F(SongPlayerTest, NormalLoadClearsOverridesAndFollowsAutoPlay)
{
    const std::string path = WriteSong("song.mid", {Track().note(0, 0, 60, 4800)});
    TempoOverride = 90.0f;
    LockProgram[3] = 7;
    LockBank[3] = 0;
    SongTranspose = 5;
    // A plain load (third argument false) drops every user override. TempoOverride goes back to -1
    // and the program lock to 255, and the track volumes are reset once.
    LoadMidiFile(path, false, false);
    EXPECT_EQ(TempoOverride, -1.0f);
    EXPECT_EQ(LockProgram[3], 255);
    EXPECT_EQ(SongTranspose, 0);
    EXPECT_EQ(engine_.trackVolumesReset, 1);
    EXPECT_EQ(BASS_ChannelIsActive(SongStream), BASS_ACTIVE_STOPPED);
    EXPECT_EQ(GetSongPositionMs(), 0.0);

    AutoPlay = 1;
    LoadMidiFile(path, false, false);
    EXPECT_EQ(BASS_ChannelIsActive(SongStream), BASS_ACTIVE_PLAYING);
    // The transport codes as this test uses them: 2 pauses the song and 0 stops it.
    SongTransport(2);
    EXPECT_EQ(BASS_ChannelIsActive(SongStream), BASS_ACTIVE_PAUSED);
    SongTransport(0);
    EXPECT_EQ(BASS_ChannelIsActive(SongStream), BASS_ACTIVE_STOPPED);
}

TEST_F(SongPlayerTest, KeepSettingsLoadAppliesTheOverrides)
{
    const std::string path = WriteSong("song.mid", {Track().note(0, 0, 60, 4800)});
    LoadMidiFile(path, false, false);
    TempoOverride = 130.0f;
    SongTranspose = -12;
    LockProgram[3] = 7;  // as the instrument panel locks a channel
    LockBank[3] = 0;
    ChannelProgram[3] = 7;
    // With the third argument true the overrides survive the reload and are sent to the new
    // stream. 130 bpm becomes 60,000,000 / 130 = 461,538 microseconds per quarter, truncated.
    LoadMidiFile(path, false, true);
    EXPECT_EQ(TempoOverride, 130.0f);
    EXPECT_EQ(SongTranspose, -12);
    EXPECT_EQ(LockProgram[3], 7);
    EXPECT_EQ(Current(0, MIDI_EVENT_TEMPO), 461538u);
    EXPECT_EQ(Current(3, MIDI_EVENT_PROGRAM), 7u);
    EXPECT_EQ(BASS_ChannelIsActive(SongStream), BASS_ACTIVE_STOPPED);
}

TEST_F(SongPlayerTest, SeekIsHeldToTheSong)
{
    // 200 s at 120 bpm: 400 quarter notes.
    const std::string path = WriteSong("long.mid", {Track().note(0, 0, 60, 400 * Division)});
    LoadMidiFile(path, false, false);
    ASSERT_EQ(SongLengthMs, 200000);
    const struct {
        std::int32_t percent;
        double ms;
    } cases[] = {{50, 100000}, {101, 200000}, {-1, 0}, {100, 200000}, {-2147483647, 0}, {0, 0}};
    for (const auto& c : cases) {
        SeekSongPercent(c.percent);
        EXPECT_NEAR(GetSongPositionMs(), c.ms, 1.0) << c.percent;
    }
}

TEST_F(SongPlayerTest, SeekSendsTheTempoOverrideAndTheTransposition)
{
    const std::string path = WriteSong("song.mid", {Track().tempo(0, 400000).note(0, 0, 60, 9600)});
    LoadMidiFile(path, false, false);

    SeekSongPercent(50);
    // Without an override, the seek restores the song's own tempo event, 400,000, which was passed
    // at 50%.
    EXPECT_EQ(Current(0, MIDI_EVENT_TEMPO), 400000u);  // no override: the song's own

    TempoOverride = 130.0f;
    SongTranspose = -12;
    SecondDrumChannel = 9;  // channel 8 is a drum channel too
    SeekSongPercent(50);
    EXPECT_EQ(Current(0, MIDI_EVENT_TEMPO), 461538u);
    for (DWORD ch = 0; ch < 16; ++ch) {
        // In the library's transpose event 100 means no shift, so -12 sends 88. Both drum channels
        // stay at 100 because they are not transposed.
        const DWORD expected = (ch == 8 || ch == 9) ? 100u : 88u;
        EXPECT_EQ(Current(ch, MIDI_EVENT_TRANSPOSE), expected) << "channel " << ch;
    }
}

TEST_F(SongPlayerTest, SeekRestoresTheProgramsInForceAtThePosition)
{
    Track track;
    // Ticks here are absolute. The note makes the song 9,600 ticks, or 10 s at 120 bpm, so tick
    // 4,800 falls at 50%: after the 25% seek but before the 75% one.
    track.program(0, 0, 5)
        .program(0, 0, 7)  // two at one position: the later holds
        .bank(0, 1, 3)     // bank without a program: nothing restored
        .program(0, 2, 10)
        .program(4800, 2, 11)  // a change after the position is ignored
        .program(0, 4, 20)     // locked channel
        .note(0, 0, 60, 9600);
    const std::string path = WriteSong("programs.mid", {track});
    LoadMidiFile(path, false, false);

    ChannelBank[1] = 9;
    ChannelProgram[1] = 33;
    LockProgram[4] = 50;
    LockBank[4] = 0;
    ChannelProgram[4] = 2;
    SeekSongPercent(25);

    EXPECT_EQ(ChannelProgram[0], 7);
    EXPECT_EQ(Current(0, MIDI_EVENT_PROGRAM), 7u);
    // Channel 1 has a bank change but no program change, so the seek leaves the values the test
    // set untouched.
    EXPECT_EQ(ChannelBank[1], 9);
    EXPECT_EQ(ChannelProgram[1], 33);
    EXPECT_EQ(ChannelProgram[2], 10);
    EXPECT_EQ(ChannelProgram[4], 2);  // the lock is sent, the recorded program stays
    EXPECT_EQ(Current(4, MIDI_EVENT_PROGRAM), 50u);

    SeekSongPercent(75);
    EXPECT_EQ(ChannelProgram[2], 11);
    EXPECT_EQ(Current(4, MIDI_EVENT_PROGRAM), 50u);
}

TEST_F(SongPlayerTest, FindLastEventLooksOnlyAtOneChannelUpToThePosition)
{
    Track track;
    track.program(0, 0, 1).program(960, 0, 2).program(960, 1, 9).note(0, 0, 60, 1920);
    LoadMidiFile(WriteSong("find.mid", {track}), false, false);
    // One quarter at 120 bpm is 0.5 s. Two quarters therefore reach tick 960, where the second
    // program change of channel 0 sits.
    const DWORD quarter = static_cast<DWORD>(BASS_ChannelSeconds2Bytes(SongStream, 0.5));
    EXPECT_EQ(FindLastEvent(SongStream, MIDI_EVENT_PROGRAM, 0, 0), 1);
    // The search includes an event lying exactly at the given byte position.
    EXPECT_EQ(FindLastEvent(SongStream, MIDI_EVENT_PROGRAM, 2 * quarter, 0), 2);
    // Four bytes before tick 960, channel 1's change has not yet been reached, so nothing is found
    // and the result is -1.
    EXPECT_EQ(FindLastEvent(SongStream, MIDI_EVENT_PROGRAM, 2 * quarter - 4, 1), -1);
    EXPECT_EQ(FindLastEvent(SongStream, MIDI_EVENT_BANK, 0xFFFFFFFF, 0), -1);
    // A stream handle of 0 gives -1 rather than an error.
    EXPECT_EQ(FindLastEvent(0, MIDI_EVENT_PROGRAM, 0xFFFFFFFF, 0), -1);
}

TEST_F(SongPlayerTest, MutedChannelAndMixLevels)
{
    const std::string path = WriteSong("song.mid", {Track().note(0, 0, 60, 960)});
    // MuteChannel counts from 1, so the value 3 silences stream channel 2. The value 0 is set
    // afterwards to turn muting off again.
    MuteChannel = 3;
    LoadMidiFile(path, false, false);
    EXPECT_EQ(Current(2, MIDI_EVENT_MIXLEVEL), 0u);
    MuteChannel = 0;

    TrackMixLevel[5] = 150;
    ApplySongOverrides();
    EXPECT_EQ(Current(5, MIDI_EVENT_MIXLEVEL), 150u);
}

TEST_F(SongPlayerTest, RemapSwitchInPlayerModeRestoresTheSongsPrograms)
{
    const std::string path = WriteSong("song.mid", {Track().program(0, 3, 12).note(0, 3, 60, 4800)});
    LoadMidiFile(path, false, false);
    // The seek puts the song's program change at tick 0 behind the position. Switching the remap
    // then takes channel 3's program from the song, not from the value 99 set here, and shows no
    // message.
    SeekSongPercent(50);
    ChannelProgram[3] = 99;
    SetRemapEnabled(false, true);
    EXPECT_EQ(ChannelProgram[3], 12);
    EXPECT_TRUE(engine_.messages.empty());
}

TEST_F(SongPlayerTest, LoadRebuildsTheEqualizerWhileTheSwitchIsOn)
{
    const std::string path = WriteSong("song.mid", {Track().note(0, 0, 60, 960)});
    BASS_DX8_PARAMEQ p{};
    engine_.equalizerSwitchOn = true;
    LoadMidiFile(path, false, false);
    // EqState 2 means both the song stream and the live stream carry an equalizer. The reapply
    // counter goes up by one on each load while the switch is on.
    EXPECT_EQ(EqState, 2);
    EXPECT_EQ(engine_.equalizerReapplied, 1);
    const HFX first = EqHandles[0][0];
    const HFX second = EqHandles2[0][0];
    EXPECT_TRUE(BASS_FXGetParameters(first, &p));
    EXPECT_TRUE(BASS_FXGetParameters(second, &p));

    // The next load frees both sets before building new ones.
    LoadMidiFile(path, false, false);
    // The handle from the first set no longer answers once the second load has freed it.
    EXPECT_FALSE(BASS_FXGetParameters(second, &p));
    EXPECT_TRUE(BASS_FXGetParameters(EqHandles2[0][0], &p));

    // In live mode the loader rebuilds the live stream's equalizer alone.
    PlayerMode = 0;
    LoadMidiFile(path, false, false);
    // With PlayerMode 0 only the live stream's set is built, so EqState is 1. FreeEqualizerPair
    // then clears both sets before the switch is turned off.
    EXPECT_EQ(EqState, 1);
    EXPECT_EQ(engine_.equalizerReapplied, 3);
    FreeEqualizerPair(SongStream, LiveStream);

    engine_.equalizerSwitchOn = false;
    LoadMidiFile(path, false, false);
    // With the switch off, a load builds no equalizer and does not call the reapply hook.
    EXPECT_EQ(EqState, 0);
    EXPECT_EQ(engine_.equalizerReapplied, 3);
}

// The rest of a decoding song stream, as 16-bit samples.
std::vector<std::int16_t> Drain(HSTREAM stream)
{
    // The block holds 8,192 samples, which is 16,384 bytes; the request below is given in bytes.
    std::vector<std::int16_t> all, block(4096 * 2);
    for (;;) {
        const DWORD got = BASS_ChannelGetData(stream, block.data(), static_cast<DWORD>(block.size() * 2));
        // A return of -1 (error or end) or of 0 ends the stream, so both stop the loop.
        if (got == static_cast<DWORD>(-1) || got == 0)
            break;
        // The count returned is in bytes, so half of it is the number of 16-bit samples that
        // arrived.
        all.insert(all.end(), block.begin(), block.begin() + got / 2);
    }
    return all;
}

TEST_F(SongPlayerTest, SeekInASongWithAGsResetKeepsTheStateTheSongSet)
{
    // The player's mode reset at the seek must not undo what the library restored: the
    // note after the seek sounds as after playing the song from its start.
    for (const chase::Case& c : chase::Cases()) {
        SCOPED_TRACE(c.name);
        const std::string path = engine_.file("chase.mid");
        testsmf::WriteSong(path, chase::kDivision, {chase::Song(c, true)});

        LoadMidiFile(path, true, false);
        ASSERT_NE(SongStream, 0u);
        SeekSongPercent(50);
        // The byte position where the seek landed is reused below as the exact number of bytes to
        // skip from the start.
        const QWORD middle = BASS_ChannelGetPosition(SongStream, BASS_POS_BYTE);
        ASSERT_GT(middle, BASS_ChannelSeconds2Bytes(SongStream, 0.5));
        ASSERT_LT(middle, BASS_ChannelSeconds2Bytes(SongStream, 1.5));
        const std::vector<std::int16_t> afterSeek = Drain(SongStream);

        LoadMidiFile(path, true, false);
        // The vector holds middle / 2 samples, which is middle bytes. Decoding exactly that much
        // brings the fresh stream to the same byte position without seeking.
        std::vector<std::int16_t> skipped(middle / 2);
        ASSERT_EQ(BASS_ChannelGetData(SongStream, skipped.data(), static_cast<DWORD>(middle)),
                  static_cast<DWORD>(middle));
        const std::vector<std::int16_t> fromStart = Drain(SongStream);

        ASSERT_EQ(afterSeek.size(), fromStart.size());
        double signal = 0, noise = 0;
        for (std::size_t i = 0; i < fromStart.size(); ++i) {
            signal += double(fromStart[i]) * fromStart[i];
            noise += (double(afterSeek[i]) - fromStart[i]) * (double(afterSeek[i]) - fromStart[i]);
        }
        ASSERT_GT(signal, 0.0);
        // The seek's output must match playing from the start to within 60 dB, a signal-to-noise
        // energy ratio of at least 1,000,000. Identical output gives zero noise, so 999 stands in
        // for the logarithm, which would otherwise divide by zero.
        EXPECT_GE(noise == 0 ? 999.0 : 10 * std::log10(signal / noise), 60.0);
    }
}

TEST_F(SongPlayerTest, CallsWithoutASongChangeNothing)
{
    ASSERT_EQ(SongStream, 0u);
    // With no song loaded, SongStream is 0, and transport and seek calls must change nothing: the
    // position stays 0.
    SongTransport(1);
    SeekSongPercent(50);
    EXPECT_EQ(GetSongPositionMs(), 0.0);
}

}  // namespace
