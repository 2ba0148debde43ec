/*
 * Encodes Standard MIDI File bytes. Track appends events as they come, each one a variable-length
 * delta followed by the event's bytes. Chunk and Header frame a body with a four-letter id and a
 * big-endian length, and MakeSmf joins a header with one MTrk chunk per Track. SongTrack instead
 * collects events at absolute ticks and turns them into a Track, with deltas and an end-of-track
 * meta event, only when track() is called; MakeSong, WriteSong and WriteBeats build on it.
 */
#include "support/smfbuilder.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace testsmf {

namespace {
// Writes the most significant byte first, as the file format's lengths need: 6 becomes 00 00 00
// 06.
void PutBE32(Bytes& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(v >> shift));
}
}  // namespace

// Splits value into 7-bit groups, lowest first, then writes them highest first with bit 7 set on
// every group but the last. For 480 = 3*128 + 96 the groups are {0x60, 0x03}, written as 0x83
// 0x60. Zero writes a single 0x00, and five groups cover any 32-bit value.
void PutVarLen(Bytes& out, std::uint32_t value)
{
    std::uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = value & 0x7F;
        value >>= 7;
    } while (value != 0);
    while (n-- > 0)
        out.push_back(std::uint8_t(groups[n] | (n > 0 ? 0x80 : 0)));
}

Track& Track::raw(std::uint32_t delta, std::initializer_list<std::uint8_t> b)
{
    PutVarLen(bytes, delta);
    bytes.insert(bytes.end(), b);
    return *this;
}

// A meta event is 0xFF, its type, the body length as a variable-length number, then the body.
Track& Track::meta(std::uint32_t delta, std::uint8_t type, const Bytes& body)
{
    PutVarLen(bytes, delta);
    bytes.push_back(0xFF);
    bytes.push_back(type);
    PutVarLen(bytes, std::uint32_t(body.size()));
    bytes.insert(bytes.end(), body.begin(), body.end());
    return *this;
}

Track& Track::text(std::uint32_t delta, std::uint8_t type, const std::string& t)
{
    return meta(delta, type, Bytes(t.begin(), t.end()));
}

Track& Track::tempo(std::uint32_t delta, std::uint32_t us)
{
    // The tempo goes in three bytes, highest first; any bits above 24 are dropped.
    return meta(delta, 0x51, {std::uint8_t(us >> 16), std::uint8_t(us >> 8), std::uint8_t(us)});
}

Track& Track::timeSig(std::uint32_t delta, int num, int denPower, int clocks, int thirtySeconds)
{
    return meta(delta, 0x58,
                {std::uint8_t(num), std::uint8_t(denPower), std::uint8_t(clocks), std::uint8_t(thirtySeconds)});
}

// form is written as given as the leading byte, followed by the length and the body; no terminator
// is added.
Track& Track::sysex(std::uint32_t delta, std::uint8_t form, const Bytes& body)
{
    PutVarLen(bytes, delta);
    bytes.push_back(form);
    PutVarLen(bytes, std::uint32_t(body.size()));
    bytes.insert(bytes.end(), body.begin(), body.end());
    return *this;
}

Track& Track::end(std::uint32_t delta) { return meta(delta, 0x2F, {}); }

// declaredLength is written as given and not taken from body, so a test can frame a chunk whose
// length is wrong.
Bytes Chunk(const char* id, const Bytes& body, std::uint32_t declaredLength)
{
    Bytes out(id, id + 4);
    PutBE32(out, declaredLength);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes Header(int format, int tracks, std::uint16_t division)
{
    return Chunk("MThd",
                 {std::uint8_t(format >> 8), std::uint8_t(format), std::uint8_t(tracks >> 8), std::uint8_t(tracks),
                  std::uint8_t(division >> 8), std::uint8_t(division)},
                 6);
}

// A negative declaredTracks uses tracks.size(); any other value is written as it is, even when it
// does not match the tracks.
Bytes MakeSmf(int format, std::uint16_t division, const std::vector<Track>& tracks, int declaredTracks)
{
    Bytes out = Header(format, declaredTracks < 0 ? int(tracks.size()) : declaredTracks, division);
    for (const Track& t : tracks) {
        Bytes chunk = Chunk("MTrk", t.bytes, std::uint32_t(t.bytes.size()));
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return out;
}

SongTrack& SongTrack::at(std::uint32_t tick, std::initializer_list<std::uint8_t> b)
{
    events_.push_back({tick, b});
    // endTick_ follows the latest event, so the end of track never comes before any event.
    endTick_ = std::max(endTick_, tick);
    return *this;
}

SongTrack& SongTrack::tempo(std::uint32_t tick, std::uint32_t us)
{
    return at(tick, {0xFF, 0x51, 0x03, std::uint8_t(us >> 16), std::uint8_t(us >> 8), std::uint8_t(us)});
}

SongTrack& SongTrack::timeSig(std::uint32_t tick, std::uint8_t numerator, std::uint8_t denominatorPower)
{
    return at(tick, {0xFF, 0x58, 0x04, numerator, denominatorPower, 24, 8});
}

SongTrack& SongTrack::program(std::uint32_t tick, std::uint8_t channel, std::uint8_t program)
{
    return at(tick, {std::uint8_t(0xC0 | channel), program});
}

SongTrack& SongTrack::bank(std::uint32_t tick, std::uint8_t channel, std::uint8_t bank)
{
    // Controller 0 is the bank select MSB.
    return at(tick, {std::uint8_t(0xB0 | channel), 0, bank});
}

SongTrack& SongTrack::note(std::uint32_t tick, std::uint8_t channel, std::uint8_t key, std::uint32_t length,
                           std::uint8_t velocity)
{
    at(tick, {std::uint8_t(0x90 | channel), key, velocity});
    // The note-off uses status 0x80 with velocity 0 at tick + length. With a zero length it falls
    // on the same tick and stays after the note-on, because the sort keeps the order of insertion.
    return at(tick + length, {std::uint8_t(0x80 | channel), key, 0});
}

SongTrack& SongTrack::end(std::uint32_t tick)
{
    // This can only move the end later: at() keeps raising endTick_ past every event.
    endTick_ = std::max(endTick_, tick);
    return *this;
}

Track SongTrack::track() const
{
    std::vector<Event> events = events_;
    // Sorting a copy keeps the method const and repeatable. stable_sort keeps events at the same
    // tick in the order they were added, so a note-off added before a note-on at that tick is
    // still written first.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.tick < b.tick; });
    Track out;
    std::uint32_t last = 0;
    for (const Event& e : events) {
        // The ticks are sorted, so each delta is zero or positive.
        PutVarLen(out.bytes, e.tick - last);
        last = e.tick;
        out.bytes.insert(out.bytes.end(), e.bytes.begin(), e.bytes.end());
    }
    // The end-of-track delta is endTick_ minus the last event's tick, which is zero when the end
    // was not moved.
    return out.end(endTick_ - last);
}

Bytes MakeSong(std::uint16_t division, const std::vector<SongTrack>& tracks)
{
    std::vector<Track> written;
    for (const SongTrack& t : tracks)
        written.push_back(t.track());
    // One track gives format 0; zero tracks or more than one give format 1.
    return MakeSmf(tracks.size() == 1 ? 0 : 1, division, written);
}

void WriteFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream file(path, std::ios::binary);
    // A failure to open the file and a failure to write both leave the stream failed, so one check
    // below covers both.
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

void WriteSong(const std::string& path, std::uint16_t division, const std::vector<SongTrack>& tracks)
{
    WriteFile(path, MakeSong(division, tracks));
}

void WriteBeats(const std::string& path, std::uint16_t division, int seconds)
{
    SongTrack notes;
    notes.tempo(0, 500000);
    // 500000 us per quarter is 120 bpm, two beats a second. For 3 seconds that makes six notes at
    // ticks 0, division, 2*division and so on, each half a beat long, with keys 60 + beat % 12.
    for (int beat = 0; beat < seconds * 2; ++beat)
        notes.note(static_cast<std::uint32_t>(beat) * division, 0, static_cast<std::uint8_t>(60 + beat % 12),
                   division / 2u);
    WriteSong(path, division, {notes});
}

}  // namespace testsmf
