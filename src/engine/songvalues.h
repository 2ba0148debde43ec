#pragma once
// The song values and the user's song overrides. They are defined with the live path
// because the event filter and the channel reset read them on the MIDI input and mixer
// threads; the player writes most of them on the main thread.
//
// Values that another thread reads are relaxed atomics written whole; the strings are
// written and read on the main thread only.

#include <atomic>
#include <cstdint>
#include <string>

#include "audiolib.h"

// The MIDI-file player is on: live input is ignored and the filter takes the player path.
extern std::atomic<std::uint8_t> PlayerMode;

// The loaded song's stream (0 = none) and the event sync set on it.
extern std::atomic<HSTREAM> SongStream;
extern std::atomic<HSYNC> SongSync;

extern std::string SongPath;        // path of the loaded file; empty
extern std::string SongFileName;    // title shown; "No song loaded"
extern std::string SongLengthText;  // "mm:ss"; "00:00"
extern std::string SongTimeSig;     // e.g. "4/4 "; empty

extern std::atomic<std::int32_t> SongLengthMs;    // length in ms; 0
extern std::atomic<float> SongTempo;              // beats per minute, whole numbers; 0.0
extern std::atomic<std::int32_t> SongTranspose;   // semitones -12..12; 0
extern std::atomic<std::int32_t> SongPositionMs;  // position as last shown; 0
extern std::atomic<float> SongPercent;            // position in percent as last shown; 0.0

// Overrides. TempoOverride is in force while above 0 (-1.0 = none). A channel is locked
// while its LockProgram is not 255; LockBank is the bank held with it.
extern std::atomic<float> TempoOverride;
extern std::atomic<std::uint8_t> LockBank[16];
extern std::atomic<std::uint8_t> LockProgram[16];
extern std::atomic<std::uint8_t> TrackMixLevel[16];  // 0..200, 100 = normal

// Any player command sets it; a running export stops at its next block.
extern std::atomic<std::uint8_t> ExportAbort;
