#pragma once
// Writes small Standard MIDI Files for the engine's tests.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace testsong {

// One track: events at absolute ticks, written in tick order (events at one tick keep the
// order they were added in). The end-of-track meta event is added when the file is written.
class Track {
public:
    // A channel message or any raw event bytes (status byte first).
    Track& at(std::uint32_t tick, std::initializer_list<std::uint8_t> bytes);
    Track& tempo(std::uint32_t tick, std::uint32_t microsPerQuarter);
    Track& timeSig(std::uint32_t tick, std::uint8_t numerator, std::uint8_t denominatorPower);
    Track& program(std::uint32_t tick, std::uint8_t channel, std::uint8_t program);
    Track& bank(std::uint32_t tick, std::uint8_t channel, std::uint8_t bank);
    // Note on at tick, note off at tick + length.
    Track& note(std::uint32_t tick, std::uint8_t channel, std::uint8_t key, std::uint32_t length,
                std::uint8_t velocity = 100);
    // Moves the end-of-track event to tick (by default it follows the last event).
    Track& end(std::uint32_t tick);

private:
    friend std::vector<std::uint8_t> MakeSong(std::uint16_t, const std::vector<Track>&);
    struct Event {
        std::uint32_t tick;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Event> events_;
    std::uint32_t endTick_ = 0;
};

// A format-1 file (format 0 for a single track) with division ticks per quarter note.
std::vector<std::uint8_t> MakeSong(std::uint16_t division, const std::vector<Track>& tracks);
// Writes MakeSong(...) to path; throws std::runtime_error when it cannot.
void WriteSong(const std::string& path, std::uint16_t division, const std::vector<Track>& tracks);

}  // namespace testsong
