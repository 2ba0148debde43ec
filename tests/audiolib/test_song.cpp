// Song streams from MIDI files: rendering with syncs at the events' positions, the event
// list and marks, length, seeking with the controllers brought up to date, tempo sent to
// the stream, and files refused cleanly.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "audiolib.h"
#include "support/midistreamrig.h"
#include "support/smfbuilder.h"

using bankmaker::Wave;
using testsmf::Bytes;
using testsmf::Track;

namespace {

struct SyncRecord {
    DWORD type, chan, param;
    QWORD position;  // the stream's position while the sync ran
};

struct Recorder {
    HSTREAM stream = 0;
    std::vector<SyncRecord> seen;
};

void RecordSync(HSYNC, DWORD channel, DWORD data, void* user)
{
    auto* r = static_cast<Recorder*>(user);
    r->seen.push_back(
        {data >> 24, (data >> 16) & 0xFF, data & 0xFFFF, BASS_ChannelGetPosition(channel, BASS_POS_BYTE)});
}

// 480 ticks a quarter; tempo 500000 then 250000 from tick 960 and 1000000 from tick
// 1920 (second track). Channel 0 plays program 1 (square) at volume 90, channel 9 a drum.
// Seconds: tick 480 = 0.5, 960 = 1.0, 1440 = 1.25, 1920 = 1.5, 2400 = 2.5, 2880 = 3.5.
Bytes TempoSong()
{
    Track conductor;
    conductor.timeSig(0, 4, 2).tempo(0, 500000).tempo(960, 250000).text(0, 0x06, "half").end(1920);
    Track music;
    music.raw(0, {0xC0, 1})
        .raw(0, {0xB0, 7, 90})
        .raw(0, {0x90, 69, 100})
        .raw(480, {0x80, 69, 0})
        .raw(0, {0x99, 36, 100})
        .raw(960, {0x89, 36, 0})
        .tempo(480, 1000000)
        .raw(0, {0xB0, 7, 60})
        .raw(0, {0xC0, 0})
        .raw(0, {0x90, 69, 80})
        .raw(480, {0x80, 69, 0})
        .end();
    return testsmf::MakeSmf(1, 480, {conductor, music});
}

class Song : public ::testing::Test {
protected:
    void SetUp() override
    {
        font = rig::StartWithBank(
            dir.path / "bank.sf2",
            {{"Sine", 0, 0, Wave::Sine, 0.5}, {"Square", 0, 1, Wave::Square, 0.5}, {"Kit", 128, 0, Wave::Noise, 0.5}});
    }
    void TearDown() override { rig::Stop(font); }
    std::string Write(const std::string& name, const Bytes& bytes)
    {
        const std::string path = dir.file(name);
        testsmf::WriteFile(path, bytes);
        return path;
    }
    HSTREAM Open(const Bytes& bytes, DWORD flags = BASS_STREAM_DECODE)
    {
        return BASS_MIDI_StreamCreateFile(FALSE, Write("song.mid", bytes).c_str(), 0, 0, flags | BASS_UNICODE, 0);
    }
    std::vector<BASS_MIDI_EVENT> Events(HSTREAM s, DWORD filter, int track = -1)
    {
        const DWORD n = BASS_MIDI_StreamGetEvents(s, track, filter, nullptr);
        EXPECT_NE(n, DWORD(-1));
        std::vector<BASS_MIDI_EVENT> out(n == DWORD(-1) ? 0 : n);
        if (n != DWORD(-1) && n > 0) {
            EXPECT_EQ(BASS_MIDI_StreamGetEvents(s, track, filter, out.data()), n);
        }
        return out;
    }
    // Pulls the whole song in blocks of the export's odd size; returns the bytes.
    std::vector<std::int16_t> Drain(HSTREAM s)
    {
        std::vector<std::int16_t> all;
        std::vector<std::int16_t> block(32769 / 2 + 1);
        for (int guard = 0; guard < 10000 && BASS_ChannelIsActive(s) == BASS_ACTIVE_PLAYING; ++guard) {
            const DWORD got = BASS_ChannelGetData(s, block.data(), 32769);
            if (got == DWORD(-1))
                break;
            EXPECT_EQ(got % 4, 0u);
            all.insert(all.end(), block.begin(), block.begin() + got / 2);
        }
        return all;
    }

    rig::TempDir dir;
    HSOUNDFONT font = 0;
};

TEST_F(Song, LengthAndEventPositionsFollowTheTempoMap)
{
    const HSTREAM s = Open(TempoSong());
    ASSERT_NE(s, 0u) << BASS_ErrorGetCode();
    EXPECT_EQ(BASS_ChannelGetLength(s, BASS_POS_BYTE), QWORD(3.5 * 44100) * 4);
    EXPECT_EQ(BASS_MIDI_StreamGetEvent(s, 0, MIDI_EVENT_TEMPO), 500000u);

    struct Expect {
        DWORD event, param, chan, tick;
        double seconds;
    };
    const Expect notes[] = {{MIDI_EVENT_NOTE, 69 | 100 << 8, 0, 0, 0.0},   {MIDI_EVENT_NOTE, 69, 0, 480, 0.5},
                            {MIDI_EVENT_NOTE, 36 | 100 << 8, 9, 480, 0.5}, {MIDI_EVENT_NOTE, 36, 9, 1440, 1.25},
                            {MIDI_EVENT_NOTE, 69 | 80 << 8, 0, 1920, 1.5}, {MIDI_EVENT_NOTE, 69, 0, 2400, 2.5}};
    const auto got = Events(s, MIDI_EVENT_NOTE);
    ASSERT_EQ(got.size(), std::size(notes));
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].param, notes[i].param) << i;
        EXPECT_EQ(got[i].chan, notes[i].chan) << i;
        EXPECT_EQ(got[i].tick, notes[i].tick) << i;
        EXPECT_EQ(got[i].pos, DWORD(notes[i].seconds * 44100) * 4) << i;
    }
    const auto tempos = Events(s, MIDI_EVENT_TEMPO);
    ASSERT_EQ(tempos.size(), 3u);
    EXPECT_EQ(tempos[2].param, 1000000u);
    EXPECT_EQ(tempos[2].pos, DWORD(1.5 * 44100) * 4);
    // Programs on their own, in the song's order; the second track alone; every event.
    const auto programs = Events(s, MIDI_EVENT_PROGRAM);
    ASSERT_EQ(programs.size(), 2u);
    EXPECT_EQ(programs[0].param, 1u);
    EXPECT_EQ(programs[1].param, 0u);
    EXPECT_EQ(Events(s, 0, 0).size(), 2u);  // the conductor's two tempos
    EXPECT_EQ(Events(s, 0, 1).size(), 11u);
    EXPECT_EQ(Events(s, 0).size(), 13u);

    BASS_MIDI_MARK mark{};
    ASSERT_TRUE(BASS_MIDI_StreamGetMark(s, BASS_MIDI_MARK_TIMESIG, 0, &mark));
    EXPECT_STREQ(mark.text, "4/4 24 8");
    EXPECT_EQ(mark.pos, 0u);
    ASSERT_TRUE(BASS_MIDI_StreamGetMark(s, BASS_MIDI_MARK_MARKER, 0, &mark));
    EXPECT_STREQ(mark.text, "half");
    EXPECT_EQ(mark.pos, 44100u * 4);
    EXPECT_FALSE(BASS_MIDI_StreamGetMark(s, BASS_MIDI_MARK_TIMESIG, 1, &mark));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOTAVAIL);
    EXPECT_FALSE(BASS_MIDI_StreamGetMark(s, BASS_MIDI_MARK_LYRIC, 0, &mark));

    // A stream made from events has no song to report.
    const HSTREAM plain = BASS_MIDI_StreamCreate(16, BASS_STREAM_DECODE, 0);
    EXPECT_EQ(BASS_MIDI_StreamGetEvents(plain, -1, 0, nullptr), DWORD(-1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOTAVAIL);
    EXPECT_EQ(BASS_MIDI_StreamGetEvents(0, -1, 0, nullptr), DWORD(-1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}

TEST_F(Song, DecodingRunsEverySyncInOrderAtItsPosition)
{
    const HSTREAM s = Open(TempoSong());
    ASSERT_NE(s, 0u);
    Recorder rec;
    ASSERT_NE(BASS_ChannelSetSync(s, BASS_SYNC_MIDI_EVENT | BASS_SYNC_MIXTIME, 0, RecordSync, &rec), 0u);
    EXPECT_EQ(BASS_ChannelIsActive(s), DWORD(BASS_ACTIVE_PLAYING));

    const auto pcm = Drain(s);
    EXPECT_EQ(pcm.size() * 2, BASS_ChannelGetLength(s, BASS_POS_BYTE));
    EXPECT_EQ(BASS_ChannelIsActive(s), DWORD(BASS_ACTIVE_STOPPED));
    std::int16_t spare[4];
    EXPECT_EQ(BASS_ChannelGetData(s, spare, sizeof spare), DWORD(-1));

    // Every listed event fired once, in the song's order, while the stream stood at its
    // position; the song's end comes last.
    const auto all = Events(s, 0);
    ASSERT_GE(rec.seen.size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(rec.seen[i].type, all[i].event) << i;
        EXPECT_EQ(rec.seen[i].chan, all[i].chan) << i;
        EXPECT_EQ(rec.seen[i].param, all[i].param & 0xFFFF) << i;
        EXPECT_EQ(rec.seen[i].position, all[i].pos) << i;
    }
    for (std::size_t i = all.size(); i < rec.seen.size(); ++i)
        EXPECT_EQ(rec.seen[i].type, DWORD(MIDI_EVENT_END));

    // The square note sounds in the first half second and stops after it.
    std::vector<float> left(pcm.size() / 2);
    for (std::size_t i = 0; i < left.size(); ++i)
        left[i] = pcm[2 * i] / 32768.0f;
    EXPECT_GT(rig::Tone(left, 440, 2000, 15000), 0.02);
    EXPECT_GT(rig::Tone(left, 1320, 2000, 15000), 0.005);  // a square's third harmonic
}

TEST_F(Song, SeekingSilencesAndBringsControllersUpToThePosition)
{
    const HSTREAM s = Open(TempoSong());
    ASSERT_NE(s, 0u);
    Recorder rec;
    BASS_ChannelSetSync(s, BASS_SYNC_MIDI_EVENT | BASS_SYNC_MIXTIME, 0, RecordSync, &rec);
    // Into the last note (1.5 .. 2.5 s), played with program 0 at volume 60.
    const auto before = rig::Pull(s, std::size_t(1.75 * 44100));
    EXPECT_GT(rig::Peak(before.left, before.left.size() - 2000, 2000), 5e-3);
    EXPECT_EQ(BASS_MIDI_StreamGetEvent(s, 0, MIDI_EVENT_VOLUME), 60u);
    EXPECT_EQ(BASS_MIDI_StreamGetEvent(s, 0, MIDI_EVENT_PROGRAM), 0u);
    EXPECT_EQ(BASS_MIDI_StreamGetEvent(s, 0, MIDI_EVENT_TEMPO), 1000000u);

    // Back to 0.25 s, in the middle of the first note: program 1 and volume 90 again,
    // the tempo of that part, no sync for the skipped events.
    rec.seen.clear();
    const QWORD quarter = QWORD(0.25 * 44100) * 4;
    ASSERT_TRUE(BASS_ChannelSetPosition(s, quarter, BASS_POS_BYTE));
    EXPECT_TRUE(rec.seen.empty());
    EXPECT_EQ(BASS_ChannelGetPosition(s, BASS_POS_BYTE), quarter);
    EXPECT_EQ(BASS_MIDI_StreamGetEvent(s, 0, MIDI_EVENT_VOLUME), 90u);
    EXPECT_EQ(BASS_MIDI_StreamGetEvent(s, 0, MIDI_EVENT_PROGRAM), 1u);
    EXPECT_EQ(BASS_MIDI_StreamGetEvent(s, 0, MIDI_EVENT_TEMPO), 500000u);

    // The sounding note stopped, and the skipped note-on is not replayed: silence until
    // the next event at 0.5 s; then the song plays on from there to its end.
    const auto quiet = rig::Pull(s, 8000);
    // What the synth had rendered of its block before the seek is dropped too.
    EXPECT_LT(rig::Peak(quiet.left, 0, 8000), 1e-4);
    for (std::size_t i = 0; i < 8000; i += 250)
        printf("%zu %g\n", i, rig::Peak(quiet.left, i, 250));
    const auto rest = Drain(s);
    ASSERT_FALSE(rec.seen.empty());
    EXPECT_EQ(rec.seen.front().position, QWORD(0.5 * 44100) * 4);
    EXPECT_EQ(quarter + 8000 * 4 + rest.size() * 2, BASS_ChannelGetLength(s, BASS_POS_BYTE));

    // Past the end is refused; the end itself is allowed and ends the stream.
    const QWORD length = BASS_ChannelGetLength(s, BASS_POS_BYTE);
    EXPECT_FALSE(BASS_ChannelSetPosition(s, length + 4, BASS_POS_BYTE));
    EXPECT_TRUE(BASS_ChannelSetPosition(s, 0, BASS_POS_BYTE));
    EXPECT_EQ(BASS_ChannelIsActive(s), DWORD(BASS_ACTIVE_PLAYING));
    EXPECT_TRUE(BASS_ChannelSetPosition(s, length, BASS_POS_BYTE));
    EXPECT_EQ(BASS_ChannelIsActive(s), DWORD(BASS_ACTIVE_STOPPED));
}

TEST_F(Song, ATempoSentToTheStreamChangesTheTempoFromThenOn)
{
    Track t;
    t.tempo(0, 500000).raw(0, {0x90, 60, 1}).raw(480, {0x80, 60, 0}).raw(480, {0x90, 60, 1}).end(480);
    const HSTREAM s = Open(testsmf::MakeSmf(0, 480, {t}));
    ASSERT_NE(s, 0u);
    Recorder rec;
    BASS_ChannelSetSync(s, BASS_SYNC_MIDI_EVENT | BASS_SYNC_MIXTIME, MIDI_EVENT_NOTE, RecordSync, &rec);
    rig::Pull(s, 1);
    ASSERT_EQ(rec.seen.size(), 1u);
    // Twice as fast: the note-off half a second into the song comes a quarter second on.
    ASSERT_TRUE(BASS_MIDI_StreamEvent(s, 0, MIDI_EVENT_TEMPO, 250000));
    rig::Pull(s, 11024);
    EXPECT_EQ(rec.seen.size(), 1u);
    rig::Pull(s, 2);
    ASSERT_EQ(rec.seen.size(), 2u);
    EXPECT_NEAR(double(rec.seen[1].position), 22050.0 * 4, 8);
    // The rest of the song, a second of it, also at the new tempo.
    EXPECT_NEAR(double(rig::Pull(s, 44100).left.size()), 22050.0, 2);
}

TEST_F(Song, FilesAreFoundByUnicodePathsAndMalformedOnesRefused)
{
    Track t;
    t.raw(0, {0x90, 60, 100}).end(96);
    const Bytes good = testsmf::MakeSmf(0, 96, {t});
    for (const char* name : {"My \"best\" song – Ünïcödé.mid", "it's a song.kar", "x.midi"}) {
        const HSTREAM s = BASS_MIDI_StreamCreateFile(FALSE, Write(name, good).c_str(), 0, 0, BASS_UNICODE, 0);
        EXPECT_NE(s, 0u) << name;
        EXPECT_TRUE(BASS_StreamFree(s));
    }
    const HSTREAM fromMemory = BASS_MIDI_StreamCreateFile(TRUE, good.data(), 0, good.size(), BASS_STREAM_DECODE, 0);
    EXPECT_NE(fromMemory, 0u);
    EXPECT_EQ(BASS_ChannelGetLength(fromMemory, BASS_POS_BYTE), 22050u * 4);

    EXPECT_EQ(BASS_MIDI_StreamCreateFile(FALSE, (dir.path / "missing.mid").c_str(), 0, 0, 0, 0), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEOPEN);
    Bytes bad = good;
    bad[12] = bad[13] = 0;  // division 0
    EXPECT_EQ(BASS_MIDI_StreamCreateFile(FALSE, Write("bad.mid", bad).c_str(), 0, 0, 0, 0), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEFORM);
    EXPECT_EQ(BASS_MIDI_StreamCreateFile(TRUE, nullptr, 0, 10, 0, 0), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
}

TEST_F(Song, EveryCorpusFileIsRefusedOrPlaysToItsEnd)
{
    // The fuzzer's seeds as whole songs: each accepted one renders to its length and ends.
    const auto corpus = std::filesystem::path(__FILE__).parent_path() / "../../tools/fuzz/corpus";
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const HSTREAM s = BASS_MIDI_StreamCreateFile(TRUE, bytes.data(), 0, bytes.size(), BASS_STREAM_DECODE, 0);
        if (!s) {
            EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEFORM) << entry.path();
            continue;
        }
        const QWORD length = BASS_ChannelGetLength(s, BASS_POS_BYTE);
        EXPECT_EQ(Drain(s).size() * 2, length) << entry.path();
        EXPECT_EQ(BASS_ChannelIsActive(s), DWORD(BASS_ACTIVE_STOPPED)) << entry.path();
        BASS_StreamFree(s);
    }
}

}  // namespace
