#pragma once
// The instrument and drum-kit name tables, built once from the four sound banks opened by
// InitAudioEngine, and the check that the installed bank files are the shipped ones.
//
// Threads: the tables are built on the main thread. The presence tables are read without
// locks by the event filter on the MIDI input and mixer threads, so they are atomics; they
// are only ever set to 1, never cleared. The name strings are read by the window only.

#include <atomic>
#include <cstdint>
#include <string>

// Shown names: [bank MSB 0..127][program 0..127] and [kit = program on a drum channel].
extern std::string InstrumentNames[128][128];
extern std::atomic<std::uint8_t> InstrumentPresent[128][128];  // 1 = the instrument exists
extern std::string DrumKitNames[128];
extern std::atomic<std::uint8_t> DrumKitPresent[128];          // 1 = the kit exists

// Builds the four tables from Fonts and runs CheckSoundBanks. Does nothing once a build
// has passed the check. When the check fails: status line and message box "ERROR:
// Resource corrupted reinstall Program", the audio output is freed (BASS_Free), and the
// next call builds and checks again.
void BuildSoundNames();

// True when the installed bank files are the expected ones: fixed names at a few kit and
// instrument positions, minimum numbers of present instruments and kits, and the sizes of
// "H_DataI.dat" and "H_DataD.dat" within fixed ranges (the values of the shipped banks).
bool CheckSoundBanks();

// Private to the name tables, visible for tests: numbers of present instruments and kits
// counted by the last build, and whether a build has passed the check.
extern std::int32_t InstrumentCount;
extern std::int32_t DrumKitCount;
extern std::uint8_t NamesBuilt;
