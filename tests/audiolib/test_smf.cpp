// The Standard MIDI File reader: timing against a hand-made tempo map, the message forms,
// and malformed files read cleanly or refused.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "audiolib.h"
#include "midimap.h"
#include "smf.h"
#include "support/smfbuilder.h"

using audiolib::ReadSmf;
using audiolib::SmfEvent;
using audiolib::SmfKind;
using audiolib::SmfSong;
using testsmf::Bytes;
using testsmf::Track;

namespace {

// Returns a mark's text by reading the song's payload from the event's offset up to the first zero
// byte. The payload must therefore hold a terminating zero after each text. With the lyric
// "la\0ignored", only "la" comes back.
std::string MarkText(const SmfSong& song, const SmfEvent& e)
{
    return reinterpret_cast<const char*>(song.payload.data() + e.payloadOffset);
}

// Collects pointers to the channel-message events in file order. They point into song.events, so
// they are good only until that song is read into again or destroyed.
std::vector<const SmfEvent*> ChannelEvents(const SmfSong& song)
{
    std::vector<const SmfEvent*> out;
    for (const SmfEvent& e : song.events)
        if (e.kind == SmfKind::Channel)
            out.push_back(&e);
    return out;
}

}  // namespace

TEST(Smf, PositionsFollowTheTempoMapAcrossTracks)
{
    // 480 ticks a quarter. Tempo 500000 (0.5 s a quarter) from 0, 250000 from tick 960
    // (first track), 1000000 from tick 1920 (second track).
    Track conductor;
    conductor.tempo(0, 500000).tempo(960, 250000).end(1920);  // ends at 2880
    Track music;
    music
        .raw(480, {0x90, 60, 100})  // 0.5 s
        .raw(960, {0x80, 60, 0})    // 1440: 1.0 + 480 * 0.25/480 = 1.25 s
        .tempo(480, 1000000)        // 1920: 1.5 s
        .raw(480, {0xC1, 5})        // 2400: 1.5 + 1.0 = 2.5 s
        .end();
    SmfSong song;
    // Format 1 with 480 ticks a quarter, read for 44100 frames a second.
    ASSERT_EQ(ReadSmf(testsmf::MakeSmf(1, 480, {conductor, music}), 44100, song), BASS_OK);
    EXPECT_EQ(song.trackCount, 2);
    EXPECT_EQ(song.initialTempo(), 500000u);

    auto ch = ChannelEvents(song);
    ASSERT_EQ(ch.size(), 3u);
    EXPECT_EQ(ch[0]->tick, 480u);
    // Tick 480 at 0.5 s a quarter is 0.5 s, and 0.5 × 44100 = 22050.
    EXPECT_EQ(ch[0]->frame, 22050u);
    EXPECT_EQ(ch[1]->tick, 1440u);
    // The 250000 tempo written on the other track applies here: 1.25 s × 44100 = 55125.
    EXPECT_EQ(ch[1]->frame, 55125u);
    EXPECT_EQ(ch[2]->tick, 2400u);
    // After the second track's own tempo change at 1920: 2.5 s × 44100 = 110250.
    EXPECT_EQ(ch[2]->frame, 110250u);
    EXPECT_EQ(ch[2]->status, 0xC1);
    // Track numbers count from zero, so the second track is 1.
    EXPECT_EQ(ch[2]->track, 1);
    // The song ends with the conductor's end of track at 2880: 1.5 + 2 quarters of 1 s.
    EXPECT_EQ(song.lengthTicks, 2880u);
    // 3.5 s × 44100 = 154350.
    EXPECT_EQ(song.lengthFrames, 154350u);
    EXPECT_EQ(song.tempoAtTick(2000), 1000000u);

    // The same song read for another rate keeps its times.
    ASSERT_EQ(ReadSmf(testsmf::MakeSmf(1, 480, {conductor, music}), 48000, song), BASS_OK);
    // Ticks and seconds stay the same and only the frame count scales: 3.5 s × 48000 = 168000.
    EXPECT_EQ(song.lengthFrames, 168000u);

    // Events keep time order; at one tick the earlier track's come first.
    for (std::size_t i = 1; i < song.events.size(); ++i)
        ASSERT_LE(song.events[i - 1].tick, song.events[i].tick);
}

// A negative high byte makes the division give frames a second and ticks a frame, and event times
// come from those alone. At 25 fps with 40 ticks a frame, 500 ticks are 12.5 frames, 0.5 s, 22050
// frames. The rate 29 counts 30 frames of 1001/30000 s: 3000 / 100 = 30 frames = 1.001 s = 44144
// frames.
TEST(Smf, SmpteDivisionCountsFramesNotQuarters)
{
    struct Case {
        int fps;
        std::uint8_t ticksPerFrame;
        std::uint32_t ticks;
        std::uint64_t frames;
    };
    for (Case c : {Case{25, 40, 500, 22050}, Case{30, 10, 300, 44100}, Case{24, 4, 96, 44100},
                   Case{29, 100, 3000, 44144}}) {  // 30 frames of 1001/30000 s
        Track t;
        t.tempo(0, 250000).raw(c.ticks, {0x90, 60, 1}).end();
        // The frame rate goes in as its two's-complement negative in the high byte, so 25 fps with
        // 40 ticks a frame gives 0xE728.
        const std::uint16_t division = std::uint16_t(std::uint8_t(-c.fps) << 8 | c.ticksPerFrame);
        SmfSong song;
        ASSERT_EQ(ReadSmf(testsmf::MakeSmf(0, division, {t}), 44100, song), BASS_OK) << c.fps;
        // The 1001/30000 s rate is reported as 29.
        EXPECT_EQ(song.smpteFps, c.fps);
        EXPECT_EQ(ChannelEvents(song).at(0)->frame, c.frames) << c.fps;  // tempo plays no part
    }
}

TEST(Smf, RunningStatusSurvivesMetaAndSysex)
{
    Track t;
    t.raw(0, {0x91, 60, 100})
        .text(0, 0x01, "verse")
        .raw(10, {62, 90})  // running status after a meta event
        .sysex(0, 0xF0, {0x7E, 0x7F, 0x09, 0x01, 0xF7})
        .raw(10, {64, 0})  // and after system exclusive
        .raw(0, {0xE1, 0x00, 0x40})
        .raw(0, {0x7F, 0x7F})  // pitch wheel, running
        .raw(0, {0xD1, 33})
        .raw(0, {44})  // one-byte messages run too
        .end();
    SmfSong song;
    ASSERT_EQ(ReadSmf(testsmf::MakeSmf(0, 96, {t}), 44100, song), BASS_OK);
    auto ch = ChannelEvents(song);
    // Seven channel messages: three notes, two pitch wheels and two channel pressures. The meta
    // and sysex events are left out.
    ASSERT_EQ(ch.size(), 7u);
    EXPECT_EQ(ch[1]->status, 0x91);
    EXPECT_EQ(ch[1]->data1, 62);
    EXPECT_EQ(ch[2]->data1, 64);
    // Deltas 10, 0 and 10 add up to tick 20.
    EXPECT_EQ(ch[2]->tick, 20u);
    EXPECT_EQ(ch[4]->status, 0xE1);
    EXPECT_EQ(ch[4]->data1, 0x7F);
    EXPECT_EQ(ch[6]->status, 0xD1);
    EXPECT_EQ(ch[6]->data1, 44);
}

TEST(Smf, SysexFormsAndMarks)
{
    Track t;
    t.sysex(0, 0xF0, {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7})
        .sysex(5, 0xF7, {0xF0, 0x01, 0xF7})  // escape: bytes sent as they are
        .timeSig(0, 4, 2)
        .timeSig(96, 6, 3, 36, 8)
        .text(0, 0x05, std::string("la\0ignored", 10))
        .text(0, 0x06, "Chorus")
        .meta(0, 0x59, {0xFE, 1})
        .sysex(10, 0xF0, {0x7E, 0x7F})  // a message divided over three packets
        .sysex(5, 0xF7, {0x09})
        .sysex(5, 0xF7, {0x03, 0xF7})
        .sysex(0, 0xF7, {0xFA})  // and an escape after it
        .end();
    SmfSong song;
    ASSERT_EQ(ReadSmf(testsmf::MakeSmf(0, 96, {t}), 44100, song), BASS_OK);
    // Nine events: the GS message, the first escape, five marks, the three packets joined into
    // one, and the final escape. No event is listed for the end of track.
    ASSERT_EQ(song.events.size(), 9u);
    auto gs = song.payloadOf(song.events[0]);
    // The payload of an 0xF0 event begins with the 0xF0 itself, so ten written bytes read back as
    // eleven.
    ASSERT_EQ(gs.size(), 11u);
    EXPECT_EQ(gs.front(), 0xF0);
    EXPECT_EQ(gs.back(), 0xF7);
    audiolib::MidiMappedEvent mapped;
    std::uint8_t chan = 99;
    // chan starts at 99, so this check shows the call wrote it.
    ASSERT_TRUE(audiolib::MapSysexMessage(gs, mapped, chan));
    EXPECT_EQ(mapped.event, DWORD(MIDI_EVENT_SYSTEM));
    EXPECT_EQ(mapped.param, DWORD(MIDI_SYSTEM_GS));
    EXPECT_EQ(chan, 0);
    auto escaped = song.payloadOf(song.events[1]);
    EXPECT_EQ(Bytes(escaped.begin(), escaped.end()), (Bytes{0xF0, 0x01, 0xF7}));
    // An escape's bytes are not taken as a system exclusive message, even when they look like one.
    EXPECT_FALSE(audiolib::MapSysexMessage(escaped, mapped, chan));
    // A GS message making part 11 a rhythm part: channel 10 plays drums.
    const Bytes part11{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x1A, 0x15, 0x02, 0x0F, 0xF7};
    ASSERT_TRUE(audiolib::MapSysexMessage(part11, mapped, chan));
    EXPECT_EQ(mapped.event, DWORD(MIDI_EVENT_DRUMS));
    EXPECT_EQ(mapped.param, 1u);
    EXPECT_EQ(chan, 10);
    const auto joined = song.payloadOf(song.events[7]);
    EXPECT_EQ(Bytes(joined.begin(), joined.end()), (Bytes{0xF0, 0x7E, 0x7F, 0x09, 0x03, 0xF7}));
    // Ticks 5 + 96 + 10 = 111. The continuation packets at 116 and 121 do not move it.
    EXPECT_EQ(song.events[7].tick, 111u);  // the time of its first packet
    ASSERT_TRUE(audiolib::MapSysexMessage(joined, mapped, chan));
    EXPECT_EQ(mapped.param, DWORD(MIDI_SYSTEM_GM2));
    const auto escape = song.payloadOf(song.events[8]);
    EXPECT_EQ(Bytes(escape.begin(), escape.end()), Bytes{0xFA});

    // The denominator is written as a power of two, so 2 gives 4. The first timeSig call passes no
    // last two values and reads back 24 and 8. The key signature byte 0xFE is read as signed, -2.
    const char* expected[] = {"4/4 24 8", "6/8 36 8", "la", "Chorus", "-2 1"};
    const DWORD types[] = {BASS_MIDI_MARK_TIMESIG, BASS_MIDI_MARK_TIMESIG, BASS_MIDI_MARK_LYRIC, BASS_MIDI_MARK_MARKER,
                           BASS_MIDI_MARK_KEYSIG};
    for (int i = 0; i < 5; ++i) {
        const SmfEvent& e = song.events[2 + i];
        EXPECT_EQ(e.kind, SmfKind::Mark);
        EXPECT_EQ(e.markType, types[i]);
        EXPECT_EQ(MarkText(song, e), expected[i]);
    }
}

// In format 2 each track starts where the one before ended. So b's note lands at 100 + 50 = 150
// and its end at 100 + 60 = 160.
TEST(Smf, FormatTwoTracksPlayOneAfterAnother)
{
    Track a, b;
    a.raw(0, {0x90, 60, 1}).end(100);
    b.raw(50, {0x90, 62, 1}).end(10);
    SmfSong song;
    ASSERT_EQ(ReadSmf(testsmf::MakeSmf(2, 96, {a, b}), 44100, song), BASS_OK);
    auto ch = ChannelEvents(song);
    ASSERT_EQ(ch.size(), 2u);
    EXPECT_EQ(ch[1]->tick, 150u);
    EXPECT_EQ(song.lengthTicks, 160u);
}

TEST(Smf, ChannelMessagesMapToLibraryEvents)
{
    struct Case {
        std::uint8_t status, d1, d2;
        DWORD event, param;
    };
    // A note-off becomes a note with velocity 0. The pitch wheel joins its bytes as low + high ×
    // 128, so 0x40 × 128 = 8192. A controller not listed falls to MIDI_EVENT_CONTROL with its
    // number low and value from bit 8.
    const Case cases[] = {
        {0x93, 60, 100, MIDI_EVENT_NOTE, 60 | 100 << 8},
        {0x83, 60, 64, MIDI_EVENT_NOTE, 60},  // note-off: velocity 0
        {0xA0, 61, 20, MIDI_EVENT_KEYPRES, 61 | 20 << 8},
        {0xC9, 40, 0, MIDI_EVENT_PROGRAM, 40},
        {0xD2, 90, 0, MIDI_EVENT_CHANPRES, 90},
        {0xE0, 0x00, 0x40, MIDI_EVENT_PITCH, 8192},
        {0xB0, 0, 8, MIDI_EVENT_BANK, 8},
        {0xB0, 7, 100, MIDI_EVENT_VOLUME, 100},
        {0xB0, 10, 0, MIDI_EVENT_PAN, 0},
        {0xB0, 11, 90, MIDI_EVENT_EXPRESSION, 90},
        {0xB0, 64, 127, MIDI_EVENT_SUSTAIN, 127},
        {0xB0, 91, 40, MIDI_EVENT_REVERB, 40},
        {0xB0, 120, 0, MIDI_EVENT_SOUNDOFF, 0},
        {0xB0, 123, 0, MIDI_EVENT_NOTESOFF, 0},
        {0xB0, 16, 5, MIDI_EVENT_CONTROL, 16 | 5 << 8},
    };
    for (const Case& c : cases) {
        audiolib::MidiMappedEvent out;
        ASSERT_TRUE(audiolib::MapChannelMessage(c.status, c.d1, c.d2, out));
        EXPECT_EQ(out.event, c.event) << std::hex << int(c.status) << " " << int(c.d1);
        EXPECT_EQ(out.param, c.param) << std::hex << int(c.status) << " " << int(c.d1);
    }
}

namespace {

// Describes one input for ReadSmf; name labels each failure message.
struct Malformed {
    const char* name;
    Bytes file;
    int expected;     // BASS_OK: read cleanly (tolerated), else the error code
    int tracks = -1;  // when read: the tracks expected
};

// Joins byte pieces in order, building files the track builder would not write by itself.
Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Wraps a track's bytes in an MTrk chunk whose length field is given rather than measured. A chunk
// can therefore claim more or fewer bytes than it holds.
Bytes TrackOf(const Track& t, std::uint32_t declared) { return testsmf::Chunk("MTrk", t.bytes, declared); }

// Builds the table shared by the two tests below. Cases expecting BASS_OK are tolerated and list
// how many tracks they keep.
std::vector<Malformed> MalformedFiles()
{
    Track note;
    note.raw(0, {0x90, 60, 100}).raw(96, {0x80, 60, 0}).end();
    const Bytes header1 = testsmf::Header(0, 1, 96);
    std::vector<Malformed> v;
    v.push_back({"empty", {}, BASS_ERROR_FILEFORM});
    v.push_back({"not a MIDI file", Concat({testsmf::Chunk("RIFF", Bytes(20, 0), 20)}), BASS_ERROR_FILEFORM});
    v.push_back({"header only", header1, BASS_ERROR_FILEFORM});
    v.push_back({"short header", testsmf::Chunk("MThd", {0, 0, 0, 1}, 4), BASS_ERROR_FILEFORM});
    // The header claims 0xFFFFFFF0 bytes, but the file ends after six.
    v.push_back(
        {"header length past the file", testsmf::Chunk("MThd", {0, 0, 0, 1, 0, 96}, 0xFFFFFFF0), BASS_ERROR_FILEFORM});
    v.push_back({"division 0", testsmf::MakeSmf(0, 0, {note}), BASS_ERROR_FILEFORM});
    v.push_back({"format 3", testsmf::MakeSmf(3, 96, {note}), BASS_ERROR_FILEFORM});
    // The last MakeSmf argument sets the header's track count apart from the tracks written; the
    // bogus-count and extra-track cases below use it too.
    v.push_back({"zero tracks declared", testsmf::MakeSmf(1, 96, {note}, 0), BASS_ERROR_FILEFORM});
    // 0xE9 is -23, a frame rate outside 24, 25, 29 and 30.
    v.push_back({"SMPTE rate 23", testsmf::MakeSmf(0, 0xE928, {note}), BASS_ERROR_FILEFORM});
    // -25 fps (0xE7) with 0 ticks a frame.
    v.push_back({"SMPTE 0 ticks a frame", testsmf::MakeSmf(0, 0xE700, {note}), BASS_ERROR_FILEFORM});
    {
        Track t;
        // Each byte with its 0x80 bit set continues a delta, so 81 80 80 80 00 runs to five bytes,
        // one more than the format allows. A note-off follows.
        t.raw(0, {0x90, 60, 100}).bytes.insert(t.bytes.end(), {0x81, 0x80, 0x80, 0x80, 0x00, 0x80, 60, 0});
        v.push_back({"five-byte delta", testsmf::MakeSmf(0, 96, {t}), BASS_ERROR_FILEFORM});
    }
    {
        Track t;  // 0x0FFFFFFF ticks at the slowest tempo: years, not a song
        // 0x0FFFFFFF is the largest four-byte delta. 268435455 / 96 is about 2.8 million quarters
        // at about 16.8 s each, near 47 million seconds.
        t.tempo(0, 0xFFFFFF).raw(0x0FFFFFFF, {0x90, 60, 100}).end();
        v.push_back({"huge delta time", testsmf::MakeSmf(0, 96, {t}), BASS_ERROR_FILEFORM});
    }
    {
        Track t;  // ticks beyond 32 bits
        for (int i = 0; i < 20; ++i)
            t.raw(0x0FFFFFFF, {0xB0, 7, 100});
        // Twenty deltas of 0x0FFFFFFF total 5368709100 ticks, above 2^32 = 4294967296.
        v.push_back({"ticks past 32 bits", testsmf::MakeSmf(0, 0x7FFF, {t}), BASS_ERROR_FILEFORM});
    }
    {
        Track t;
        // A text meta claims 0x40 bytes where only two follow before the track ends, so its length
        // would run into the next chunk.
        t.raw(0, {0xFF, 0x01, 0x40, 'a', 'b'});
        v.push_back({"meta length past its track", testsmf::MakeSmf(0, 96, {t, note}), BASS_ERROR_FILEFORM});
    }
    {
        Track t;
        // The length 81 00 means 128 bytes; only one follows.
        t.raw(0, {0xF0, 0x81, 0x00, 0x7E});
        v.push_back({"sysex length past its track", testsmf::MakeSmf(0, 96, {t, note}), BASS_ERROR_FILEFORM});
    }
    {
        Track t;
        // 0x90 as the velocity has its top bit set.
        t.raw(0, {0x90, 60, 0x90}).end();
        v.push_back({"data byte above 127", testsmf::MakeSmf(0, 96, {t}), BASS_ERROR_FILEFORM});
    }
    {
        Track t;
        // No status has come before, so running status has nothing to reuse.
        t.raw(0, {60, 100}).end();
        v.push_back({"data with no status", testsmf::MakeSmf(0, 96, {t}), BASS_ERROR_FILEFORM});
    }
    {
        Track t;
        // 0xF8 is a real-time clock byte, and it is refused inside a track.
        t.raw(0, {0xF8}).end();
        v.push_back({"real-time byte in a track", testsmf::MakeSmf(0, 96, {t}), BASS_ERROR_FILEFORM});
    }
    {
        Track t;
        // The note-off lacks its velocity, and the chunk claims 200 bytes where fewer are there.
        t.raw(0, {0x90, 60, 100}).raw(96, {0x80, 60});  // cut in the middle of a message
        v.push_back({"truncated chunk", Concat({header1, TrackOf(t, 200)}), BASS_OK, 1});
    }
    // The length field says 0xFFFFFFFF, yet one track is still read from the bytes that are there.
    v.push_back({"oversized chunk length", Concat({header1, TrackOf(note, 0xFFFFFFFF)}), BASS_OK, 1});
    {
        Track t;
        t.raw(0, {0x90, 60, 100}).raw(96, {0x80, 60, 0});
        v.push_back({"missing end of track", testsmf::MakeSmf(0, 96, {t}), BASS_OK, 1});
    }
    // 500 tracks are declared but only one is there, so only that one is counted.
    v.push_back({"bogus track count", testsmf::MakeSmf(1, 96, {note}, 500), BASS_OK, 1});
    // Three tracks are written and two declared, so the third is not read.
    v.push_back({"more tracks than declared", testsmf::MakeSmf(1, 96, {note, note, note}, 2), BASS_OK, 2});
    v.push_back({"hundreds of tracks", testsmf::MakeSmf(1, 96, std::vector<Track>(400, note)), BASS_OK, 400});
    // A chunk with an unknown name between header and track is passed over.
    v.push_back({"unknown chunk skipped",
                 Concat({testsmf::Header(1, 1, 96), testsmf::Chunk("XFIH", {1, 2, 3}, 3), TrackOf(note, 0)}), BASS_OK,
                 1});
    {
        Track t;
        t.tempo(0, 0).raw(96, {0x90, 60, 1}).end();
        v.push_back({"tempo 0 ignored", testsmf::MakeSmf(0, 96, {t}), BASS_OK, 1});
    }
    return v;
}

}  // namespace

// For tolerated files, the length must stay within kMaxSongSeconds and no event may lie past the
// song's end.
TEST(Smf, MalformedFilesAreReadCleanlyOrRefused)
{
    for (Malformed& m : MalformedFiles()) {
        SmfSong song;
        const int rc = ReadSmf(m.file, 44100, song);
        EXPECT_EQ(rc, m.expected) << m.name;
        if (rc == BASS_OK) {
            EXPECT_EQ(song.trackCount, m.tracks) << m.name;
            EXPECT_LE(song.lengthFrames, audiolib::kMaxSongSeconds * 44100) << m.name;
            for (const SmfEvent& e : song.events)
                EXPECT_LE(e.frame, song.lengthFrames) << m.name;
        }
    }
}

TEST(Smf, TolerantReadsKeepWhatIsThere)
{
    // The truncated chunk keeps the complete note-on and drops the cut note-off; a missing
    // end of track ends the song at the last event.
    for (Malformed& m : MalformedFiles()) {
        SmfSong song;
        // Names are const char*, so they are compared as strings, not as pointers.
        if (m.name == std::string("truncated chunk")) {
            ASSERT_EQ(ReadSmf(m.file, 44100, song), BASS_OK);
            ASSERT_EQ(ChannelEvents(song).size(), 1u);
            // Only the note-on at tick 0 is kept and no end of track is read, so the song ends at
            // tick 0.
            EXPECT_EQ(song.lengthTicks, 0u);
        } else if (m.name == std::string("missing end of track")) {
            ASSERT_EQ(ReadSmf(m.file, 44100, song), BASS_OK);
            EXPECT_EQ(song.lengthTicks, 96u);
            // With no tempo event, 96 ticks at division 96 make one quarter. 22050 frames is half
            // a second at 44100.
            EXPECT_EQ(song.lengthFrames, 22050u);
        }
    }
}

// Checks files are found by UTF-8 paths with quotes, spaces and non-ASCII letters, whatever the
// extension. A missing file or a directory must give BASS_ERROR_FILEOPEN.
TEST(Smf, FilesLoadFromUnicodePathsWithAnyExtension)
{
    const auto dir = std::filesystem::temp_directory_path() / "smf test ‘dir’";
    std::filesystem::create_directories(dir);
    Track t;
    t.raw(0, {0x90, 60, 100}).end(96);
    const Bytes image = testsmf::MakeSmf(0, 96, {t});
    for (const char* name : {"Söng \"quoted\" 'x'.mid", "Ünïcödé.midi", "karaoke – Liedchen.kar"}) {
        // Reading the name as char8_t makes std::filesystem::path take it as UTF-8 instead of the
        // narrow native encoding.
        const auto path = dir / std::filesystem::path(reinterpret_cast<const char8_t*>(name));
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
        SmfSong song;
        // ReadSmfFile takes the path as UTF-8 bytes in a std::string, so the u8string is copied
        // across byte by byte.
        const auto utf8 = path.u8string();
        EXPECT_EQ(audiolib::ReadSmfFile(std::string(utf8.begin(), utf8.end()), 44100, song), BASS_OK) << name;
        EXPECT_EQ(song.lengthTicks, 96u);
    }
    SmfSong song;
    EXPECT_EQ(audiolib::ReadSmfFile((dir / "missing.mid").string(), 44100, song), BASS_ERROR_FILEOPEN);
    // A directory opens no file either.
    EXPECT_EQ(audiolib::ReadSmfFile(dir.string(), 44100, song), BASS_ERROR_FILEOPEN);
    std::filesystem::remove_all(dir);
}

// Runs every fuzz seed through ReadSmf under the same 44100 rate.
TEST(Smf, SeedCorpusReadsCleanly)
{
    // Every seed of the fuzzer is read or refused without a fault under the sanitizers.
    const auto corpus = std::filesystem::path(__FILE__).parent_path() / "../../tools/fuzz/corpus";
    // The corpus is found relative to __FILE__, so the test needs the source tree where it was
    // built.
    ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
    int files = 0, accepted = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream in(entry.path(), std::ios::binary);
        // The extra parentheses make this a variable rather than a function declaration.
        const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SmfSong song;
        const int rc = ReadSmf(bytes, 44100, song);
        // Any code other than success or BASS_ERROR_FILEFORM counts as a failure.
        EXPECT_TRUE(rc == BASS_OK || rc == BASS_ERROR_FILEFORM) << entry.path();
        accepted += rc == BASS_OK;
        ++files;
    }
    // At least eleven files and one accepted read are required, so an empty or wrong directory
    // cannot pass.
    EXPECT_GT(files, 10);
    EXPECT_GT(accepted, 0);
}
