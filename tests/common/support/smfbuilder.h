#pragma once
// Builds Standard MIDI File images for the tests: byte by byte with delta times (malformed
// files included), or as songs of notes and controllers at absolute ticks.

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
    Track& timeSig(std::uint32_t delta, int numerator, int denominatorPower, int clocks = 24, int thirtySeconds = 8);
    Track& sysex(std::uint32_t delta, std::uint8_t form, const Bytes& body);
    Track& end(std::uint32_t delta = 0);
    Bytes bytes;
};

// Header and track chunks. declaredTracks < 0 writes the real count.
Bytes MakeSmf(int format, std::uint16_t division, const std::vector<Track>& tracks, int declaredTracks = -1);
// A chunk with any id and any declared length around body.
Bytes Chunk(const char* id, const Bytes& body, std::uint32_t declaredLength);
Bytes Header(int format, int tracks, std::uint16_t division);

// A track of events at absolute ticks, written in tick order (events at one tick keep the
// order they were added in). The end-of-track event is added when the track is written.
class SongTrack {
public:
    // A channel message or any raw event bytes (status byte first).
    SongTrack& at(std::uint32_t tick, std::initializer_list<std::uint8_t> bytes);
    SongTrack& tempo(std::uint32_t tick, std::uint32_t microsPerQuarter);
    SongTrack& timeSig(std::uint32_t tick, std::uint8_t numerator, std::uint8_t denominatorPower);
    SongTrack& program(std::uint32_t tick, std::uint8_t channel, std::uint8_t program);
    SongTrack& bank(std::uint32_t tick, std::uint8_t channel, std::uint8_t bank);
    // Note on at tick, note off at tick + length.
    SongTrack& note(std::uint32_t tick, std::uint8_t channel, std::uint8_t key, std::uint32_t length,
                    std::uint8_t velocity = 100);
    // Moves the end-of-track event to tick (by default it follows the last event).
    SongTrack& end(std::uint32_t tick);

    // The events in delta-time form, end of track included.
    Track track() const;

private:
    struct Event {
        std::uint32_t tick;
        Bytes bytes;
    };
    std::vector<Event> events_;
    std::uint32_t endTick_ = 0;
};

// A format-1 file (format 0 for a single track) with division ticks per quarter note.
Bytes MakeSong(std::uint16_t division, const std::vector<SongTrack>& tracks);
// Writes bytes to a file (path in UTF-8); throws std::runtime_error when it cannot.
void WriteFile(const std::string& path, const Bytes& bytes);
// Writes MakeSong(...) to path; throws std::runtime_error when it cannot.
void WriteSong(const std::string& path, std::uint16_t division, const std::vector<SongTrack>& tracks);
// Writes a song at 120 bpm of short notes on channel 0, one every beat (keys 60..71 in
// turn), lasting the given seconds; throws std::runtime_error when it cannot.
void WriteBeats(const std::string& path, std::uint16_t division, int seconds);

}  // namespace testsmf
