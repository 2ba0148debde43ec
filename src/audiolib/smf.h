#pragma once
// Standard MIDI File reader: turns the bytes of a .mid/.midi/.kar file into one
// time-ordered list of events with their tick and their frame position at a given rate.
//
// The input is untrusted. Every file is either read completely or refused with an error
// code; memory stays proportional to the file size, and an accepted song always has a
// bounded length (see kMaxSongSeconds), so rendering any accepted file ends.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace audiolib {

// What one song event is.
enum class SmfKind : std::uint8_t {
    Channel,  // channel voice message: status, data1, data2
    Sysex,    // system exclusive; payload = the bytes to send (F0 ... F7, or an F7 escape)
    Tempo,    // tempo in microseconds per quarter note (value)
    Mark,     // text-like meta event; markType = BASS_MIDI_MARK_*, payload = its text
};

struct SmfEvent {
    std::uint32_t tick = 0;   // song ticks from the start (format 2: tracks run one after another)
    std::uint64_t frame = 0;  // position in sample frames at the rate the song was read for
    std::uint16_t track = 0;
    SmfKind kind = SmfKind::Channel;
    std::uint8_t status = 0;  // Channel: the status byte (0x80..0xEF)
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    std::uint8_t markType = 0;        // Mark: BASS_MIDI_MARK_*
    std::uint32_t value = 0;          // Tempo: microseconds per quarter note
    std::uint32_t payloadOffset = 0;  // Sysex/Mark: bytes in SmfSong::payload
    std::uint32_t payloadLength = 0;

    std::uint8_t channel() const { return status & 0x0F; }
    std::uint8_t command() const { return status & 0xF0; }
};

// One tempo segment of the tempo map: from tick on, frames advance at this tempo.
struct SmfTempoPoint {
    std::uint32_t tick = 0;
    std::uint32_t tempo = 500000;  // microseconds per quarter note
    std::uint64_t timeUnits = 0;   // time at tick in microseconds x division (exact)
};

struct SmfSong {
    int format = 0;
    int trackCount = 0;                   // tracks actually read
    std::uint16_t division = 96;          // ticks per quarter note (PPQN), or ticks per SMPTE frame
    int smpteFps = 0;                     // 0 = PPQN; else 24, 25, 29 (29.97 drop frame) or 30
    std::uint32_t rate = 44100;           // frames per second the positions are computed for
    std::vector<SmfEvent> events;         // time order; at one tick, track order then file order
    std::vector<std::uint8_t> payload;    // mark texts are followed by a zero byte here
    std::vector<SmfTempoPoint> tempoMap;  // never empty; first point at tick 0
    std::uint32_t lengthTicks = 0;        // tick of the last event or end of track
    std::uint64_t lengthFrames = 0;

    std::uint32_t initialTempo() const { return tempoMap.front().tempo; }
    // Frame position of a tick on the song's own tempo map (ticks past the end extrapolate).
    std::uint64_t frameOfTick(std::uint32_t tick) const;
    // Tempo of the song's own map in force at tick.
    std::uint32_t tempoAtTick(std::uint32_t tick) const;
    std::span<const std::uint8_t> payloadOf(const SmfEvent& e) const
    {
        return {payload.data() + e.payloadOffset, e.payloadLength};
    }
};

// Longest song accepted, and the largest file read.
inline constexpr std::uint64_t kMaxSongSeconds = 4 * 3600;
inline constexpr std::size_t kMaxSmfFileBytes = 8u << 20;

// Reads a complete file image. Returns BASS_OK with song filled, or a BASS_ERROR_* code
// (BASS_ERROR_FILEFORM for anything malformed) with song left unspecified.
int ReadSmf(std::span<const std::uint8_t> bytes, std::uint32_t rate, SmfSong& song);

// Reads a file from disk (path in UTF-8). BASS_ERROR_FILEOPEN when it cannot be read.
int ReadSmfFile(const std::string& path, std::uint32_t rate, SmfSong& song);

// Reads length bytes (0 = up to the end) from offset of a file (path in UTF-8) into out.
// BASS_ERROR_FILEOPEN when it cannot be read, BASS_ERROR_FILEFORM when the part is larger
// than any MIDI file read here.
int ReadFileBytes(const std::string& path, std::uint64_t offset, std::uint64_t length, std::vector<std::uint8_t>& out);

}  // namespace audiolib
