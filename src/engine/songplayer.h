#pragma once
// The MIDI-file player: loads one standard MIDI file as the song stream (for playback, for
// an export, or again after an export with the user's settings kept), starts, pauses and
// stops it, reports its position, seeks by percentage and re-establishes every channel's
// instrument at the new position, applies the user's song overrides (mix levels,
// transposition, bank and program locks, tempo) and switches the sound remap.
//
// Everything here runs on the main thread. The song values themselves live in
// enginestate.h, where the event filter reads them on the mixer thread.

#include <cstdint>
#include <string>

#include "audiolib.h"

// Loads path (UTF-8) as SongStream, replacing the previous song.
//  - normal (both false): a song the user chose. Clears the locks, the tempo override and
//    the transposition, resets the channel sliders and plays at once when AutoPlay is on.
//  - forExport: a decoding stream that only the export pulls; overrides kept and applied.
//  - keepSettings: a playable stream stopped at its start; overrides kept and applied.
// A file the library cannot open leaves SongStream 0 and puts "Error Loading midifile #"
// and the library's error code into the status line; the previous song is gone, so the
// song values go back to those of no song loaded ("No song loaded", "00:00", no path).
void LoadMidiFile(const std::string& path, bool forExport, bool keepSettings);

// 0 stop (the position stays), 1 play from the current position, 2 pause; other values
// do nothing.
void SongTransport(std::uint8_t command);

// Position of SongStream in milliseconds, fractions kept; 0 when there is no song.
double GetSongPositionMs();

// Seeks to percent of SongLengthMs, then restores the channels and the overrides at the
// new position. A percentage outside 0..100 (rewind at the start asks for -1, forward at
// the end for 101) is held to the start or the end of the song.
void SeekSongPercent(std::int32_t percent);

// The param of the last event of type on channel at or before position (bytes) in the
// song's event list, the later one winning among events at one position; -1 when none.
std::int32_t FindLastEvent(HSTREAM stream, DWORD type, DWORD position, DWORD channel);

// Re-establishes after a jump to position (bytes) what the event filter would have set
// from the events skipped: the mode reset (after which the library restores the song's
// channel state at the position again), the bank and program of every channel (with the
// remap and the locks) and the automatic multi-effect.
void RestoreChannelsAt(HSTREAM stream, DWORD position);

// Sends to SongStream the mix level of every channel, the transposition of the melodic
// channels, the locked banks and programs, and the tempo override while one is in force.
void ApplySongOverrides();

// The remap switch (the tables are remapSounds'): sets RemapEnabled. In player mode the
// channels are first reset and restored at the song's position; in live mode with notify
// the user is told "Restart song to take effect". Turning the remap on then remaps every channel's current bank and program
// (channel 9 in the drum table) and sends them to the song and the live stream, followed
// by the bank fallback on the stream that sounds. Turning it off sends nothing in live
// mode: the channels keep their sounds until their next program change.
void SetRemapEnabled(bool on, bool notify);

// Whole milliseconds as "mm:ss": minutes and seconds zero-padded to two digits, minutes
// not limited to two digits, the part below a second dropped. Negative values read 00:00.
std::string FormatMinSec(std::int64_t milliseconds);
