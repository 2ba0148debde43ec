#pragma once
// Builds Standard MIDI File images byte by byte for the tests, malformed ones included.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace testsmf {

using Bytes = std::vector<std::uint8_t>;

void PutVarLen(Bytes& out, std::uint32_t value);

// The body of one track chunk; each call appends a delta time and an event.
class Track {
public:
    Track& raw(std::uint32_t delta, std::initializer_list<std::uint8_t> bytes);
    Track& meta(std::uint32_t delta, std::uint8_t type, const Bytes& body);
    Track& text(std::uint32_t delta, std::uint8_t type, const std::string& text);
    Track& tempo(std::uint32_t delta, std::uint32_t microsPerQuarter);
    Track& timeSig(std::uint32_t delta, int numerator, int denominatorPower, int clocks = 24,
                   int thirtySeconds = 8);
    Track& sysex(std::uint32_t delta, std::uint8_t form, const Bytes& body);
    Track& end(std::uint32_t delta = 0);
    Bytes bytes;
};

// Header and track chunks. declaredTracks < 0 writes the real count.
Bytes MakeSmf(int format, std::uint16_t division, const std::vector<Track>& tracks,
              int declaredTracks = -1);
// A chunk with any id and any declared length around body.
Bytes Chunk(const char* id, const Bytes& body, std::uint32_t declaredLength);
Bytes Header(int format, int tracks, std::uint16_t division);

}  // namespace testsmf
