/*
 * Builds Standard MIDI File bytes for tests. A Track gathers raw events at absolute ticks and
 * keeps the largest tick as its end. MakeSong sorts each track by tick, turns ticks into
 * variable-length deltas and wraps the result in an MThd header and one MTrk chunk per track.
 * WriteSong writes those bytes to disk and throws when the stream fails.
 */
#include "songfile.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace testsong {

namespace {

// Writes value as 7-bit groups, most significant first, with the top bit set on every group but
// the last. For example, 200 gives groups 0x48 and 0x01, which are emitted as 0x81 0x48.
void PutVarLen(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    std::uint8_t groups[5];
    int n = 0;
    // The do-while loop makes zero produce the single byte 0x00.
    do {
        groups[n++] = value & 0x7F;
        value >>= 7;
    } while (value != 0);
    while (n > 1)
        out.push_back(groups[--n] | 0x80);
    out.push_back(groups[0]);
}

// Writes the low bytes of value in big-endian order; 6 written in 2 bytes gives 00 06.
void PutBig(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

Track& Track::at(std::uint32_t tick, std::initializer_list<std::uint8_t> bytes)
{
    events_.push_back({tick, bytes});
    // Raising endTick_ here makes the default end follow the latest event.
    endTick_ = std::max(endTick_, tick);
    return *this;
}

Track& Track::tempo(std::uint32_t tick, std::uint32_t us)
{
    // Writes the tempo as a 24-bit big-endian value; 500000 gives 07 A1 20.
    return at(tick, {0xFF, 0x51, 0x03, static_cast<std::uint8_t>(us >> 16),
                     static_cast<std::uint8_t>(us >> 8), static_cast<std::uint8_t>(us)});
}

Track& Track::timeSig(std::uint32_t tick, std::uint8_t numerator, std::uint8_t denominatorPower)
{
    // The last two bytes are fixed at 24 clocks per click and 8 thirty-second notes per quarter.
    return at(tick, {0xFF, 0x58, 0x04, numerator, denominatorPower, 24, 8});
}

Track& Track::program(std::uint32_t tick, std::uint8_t channel, std::uint8_t program)
{
    return at(tick, {static_cast<std::uint8_t>(0xC0 | channel), program});
}

Track& Track::bank(std::uint32_t tick, std::uint8_t channel, std::uint8_t bank)
{
    // Sends controller 0 with the bank as its value.
    return at(tick, {static_cast<std::uint8_t>(0xB0 | channel), 0, bank});
}

Track& Track::note(std::uint32_t tick, std::uint8_t channel, std::uint8_t key, std::uint32_t length,
                   std::uint8_t velocity)
{
    at(tick, {static_cast<std::uint8_t>(0x90 | channel), key, velocity});
    // The note-off has velocity 0 and also moves endTick_ to tick + length.
    return at(tick + length, {static_cast<std::uint8_t>(0x80 | channel), key, 0});
}

Track& Track::end(std::uint32_t tick)
{
    // end can only raise the end tick; a tick before the last event is ignored.
    endTick_ = std::max(endTick_, tick);
    return *this;
}

std::vector<std::uint8_t> MakeSong(std::uint16_t division, const std::vector<Track>& tracks)
{
    std::vector<std::uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
    // Uses format 0 for exactly one track and format 1 otherwise, including for no tracks.
    PutBig(out, tracks.size() == 1 ? 0 : 1, 2);
    PutBig(out, static_cast<std::uint32_t>(tracks.size()), 2);
    PutBig(out, division, 2);
    for (const Track& track : tracks) {
        std::vector<std::uint8_t> body;
        std::vector<Track::Event> events = track.events_;
        // The stable sort keeps events at equal ticks in the order they were added.
        std::stable_sort(events.begin(), events.end(),
                         [](const Track::Event& a, const Track::Event& b) { return a.tick < b.tick; });
        std::uint32_t last = 0;
        for (const Track::Event& e : events) {
            PutVarLen(body, e.tick - last);
            last = e.tick;
            body.insert(body.end(), e.bytes.begin(), e.bytes.end());
        }
        // endTick_ is never below any event tick, so this delta cannot wrap.
        PutVarLen(body, track.endTick_ - last);
        body.insert(body.end(), {0xFF, 0x2F, 0x00});
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        PutBig(out, static_cast<std::uint32_t>(body.size()), 4);
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

void WriteSong(const std::string& path, std::uint16_t division, const std::vector<Track>& tracks)
{
    const std::vector<std::uint8_t> bytes = MakeSong(division, tracks);
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream failed through the write, so this single check covers both
    // the open and the write.
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

}  // namespace testsong
