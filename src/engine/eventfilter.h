#pragma once
// The MIDI event filter: the input procedure of the open MIDI input and the event
// procedure of the parser stream (live path) and of the song stream (player path).

#include <atomic>
#include <cstdint>

#include "audiolib.h"

// Messages that reached MidiInProc since the program started, in any mode (counted at
// its entry, never reset): what the filter received of what the input delivered.
extern std::atomic<std::uint64_t> MidiInMessages;

// The MIDI input procedure (MIDIINPROC): feeds the raw bytes to ParserStream, whose event
// sync filters them onto LiveStream, then recognises the system's system-exclusive
// messages and raises the MIDI light. Ignores everything in player mode.
void MidiInProc(DWORD device, double time, const BYTE* buffer, DWORD length, void* user);

// The event sync (SYNCPROC) of ParserStream and of the song stream. data: bits 0..15 the
// parameter, 16..23 the channel, 24..31 the event type; channel is the stream that
// processed the event.
void MidiEventSync(HSYNC handle, DWORD channel, DWORD data, void* user);

// The drum group 0..7 of a key of the drum channel.
int DrumGroupOf(std::uint8_t key);

// Labels of the eight drum groups, as the window shows them.
inline constexpr const char* DrumGroupNames[8] = {"BD", "SN", "TOM", "HHAT", "SHCY", "PERC1", "PERC2", "OTHER"};

// Status line "ZKD RESTORED" (the system's private 6-byte message).
void ShowRestored();
