#pragma once
// Standard MIDI files made for the benchmarks from a real song: a long one by playing it
// several times in a row, and a short excerpt of its start. Both are made the same way
// every time from the same song, so runs on different days compare.

#include <algorithm>
#include <cstdint>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/smfbuilder.h"

namespace bench {

using Bytes = testsmf::Bytes;

struct SmfTrackEvent {
    std::uint32_t tick;
    Bytes bytes;  // status byte first (running status written out)
};

struct SmfFile {
    std::uint16_t format = 1;
    std::uint16_t division = 480;
    std::vector<std::vector<SmfTrackEvent>> tracks;  // without their end-of-track events
    std::vector<std::uint32_t> trackEnds;            // tick of each end-of-track event
};

inline std::uint32_t ReadVarLen(const Bytes& b, std::size_t& at)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4 && at < b.size(); ++i) {
        const std::uint8_t c = b[at++];
        v = v << 7 | (c & 0x7F);
        if (!(c & 0x80))
            break;
    }
    return v;
}

inline std::uint32_t Be(const Bytes& b, std::size_t at, int n)
{
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | b.at(at + i);
    return v;
}

// Reads a file with metrical time; false when it is not one.
inline bool ReadSmfFile(const std::string& path, SmfFile& smf)
{
    std::ifstream in(path, std::ios::binary);
    const Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 14 || Be(b, 0, 4) != 0x4D546864)
        return false;
    smf.format = static_cast<std::uint16_t>(Be(b, 8, 2));
    smf.division = static_cast<std::uint16_t>(Be(b, 12, 2));
    if (smf.division & 0x8000)
        return false;
    std::size_t at = 8 + Be(b, 4, 4);
    while (at + 8 <= b.size()) {
        const std::uint32_t id = Be(b, at, 4), length = Be(b, at + 4, 4);
        const std::size_t end = std::min(b.size(), at + 8 + length);
        at += 8;
        if (id != 0x4D54726B) {
            at = end;
            continue;
        }
        std::vector<SmfTrackEvent> events;
        std::uint32_t tick = 0;
        std::uint8_t status = 0;
        bool ended = false;
        while (at < end && !ended) {
            tick += ReadVarLen(b, at);
            SmfTrackEvent e{tick, {}};
            std::uint8_t first = b.at(at);
            if (first >= 0x80) {
                ++at;
                if (first < 0xF0)
                    status = first;
            } else {
                first = status;
            }
            e.bytes.push_back(first);
            if (first == 0xFF) {
                const std::uint8_t type = b.at(at++);
                const std::uint32_t n = ReadVarLen(b, at);
                ended = type == 0x2F;
                e.bytes.push_back(type);
                testsmf::PutVarLen(e.bytes, n);
                e.bytes.insert(e.bytes.end(), b.begin() + at, b.begin() + std::min(end, at + n));
                at += n;
            } else if (first == 0xF0 || first == 0xF7) {
                const std::uint32_t n = ReadVarLen(b, at);
                testsmf::PutVarLen(e.bytes, n);
                e.bytes.insert(e.bytes.end(), b.begin() + at, b.begin() + std::min(end, at + n));
                at += n;
            } else {
                const int data = (first & 0xF0) == 0xC0 || (first & 0xF0) == 0xD0 ? 1 : 2;
                for (int i = 0; i < data && at < end; ++i)
                    e.bytes.push_back(b[at++]);
            }
            if (!ended)
                events.push_back(std::move(e));
        }
        smf.tracks.push_back(std::move(events));
        smf.trackEnds.push_back(tick);
        at = end;
    }
    return !smf.tracks.empty();
}

inline bool WriteSmfFile(const std::string& path, const SmfFile& smf)
{
    std::vector<testsmf::Track> tracks(smf.tracks.size());
    for (std::size_t t = 0; t < smf.tracks.size(); ++t) {
        std::uint32_t last = 0;
        for (const SmfTrackEvent& e : smf.tracks[t]) {
            testsmf::PutVarLen(tracks[t].bytes, e.tick - last);
            last = e.tick;
            tracks[t].bytes.insert(tracks[t].bytes.end(), e.bytes.begin(), e.bytes.end());
        }
        tracks[t].end(smf.trackEnds[t] - last);
    }
    try {
        testsmf::WriteFile(path, testsmf::MakeSmf(smf.format, smf.division, tracks));
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// The song played `times` times in a row: every track's events again, moved on by the
// song's length (its latest end of track) each time.
inline SmfFile Repeated(const SmfFile& song, int times)
{
    SmfFile out = song;
    std::uint32_t length = 0;
    for (std::uint32_t end : song.trackEnds)
        length = std::max(length, end);
    for (std::size_t t = 0; t < song.tracks.size(); ++t) {
        out.tracks[t].clear();
        for (int k = 0; k < times; ++k)
            for (const SmfTrackEvent& e : song.tracks[t])
                out.tracks[t].push_back({e.tick + static_cast<std::uint32_t>(k) * length, e.bytes});
        out.trackEnds[t] = static_cast<std::uint32_t>(times) * length;
    }
    return out;
}

// The song's first `seconds` at the tempo it starts with: the events before that tick,
// every track ending there.
inline SmfFile Excerpt(const SmfFile& song, double seconds)
{
    std::uint32_t tempo = 500000;
    for (const auto& track : song.tracks)
        for (const SmfTrackEvent& e : track)
            if (e.tick == 0 && e.bytes.size() >= 6 && e.bytes[0] == 0xFF && e.bytes[1] == 0x51)
                tempo = (std::uint32_t(e.bytes[3]) << 16) | (std::uint32_t(e.bytes[4]) << 8) | e.bytes[5];
    const auto cut = static_cast<std::uint32_t>(seconds * 1e6 / tempo * song.division);
    SmfFile out = song;
    for (std::size_t t = 0; t < out.tracks.size(); ++t) {
        std::erase_if(out.tracks[t], [&](const SmfTrackEvent& e) { return e.tick >= cut; });
        out.trackEnds[t] = cut;
    }
    return out;
}

}  // namespace bench
