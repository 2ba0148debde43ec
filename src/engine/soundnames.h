#pragma once
// The instrument and drum-kit name tables (declared in enginestate.h), built once from the
// four sound banks opened by InitAudioEngine, and the check that the installed bank files
// are the shipped ones. The tables are built on the main thread.

#include <cstdint>
#include <string>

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
