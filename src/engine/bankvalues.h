#pragma once
// What CheckSoundBanks expects of the installed sound banks. Every value here comes from
// the four banks that the build makes (tools/bankmaker/banks/*.recipe from the Debian
// FluidR3 and TimGM6mb SoundFonts); when a recipe changes, the test
// tests/tools/test_shippedbanks.cpp tells which value no longer matches.

#include <cstdint>

// Two drum kits, by kit number as a drum channel requests it (after the kit swap).
inline constexpr int kCheckKit1 = 0;
inline constexpr const char* kCheckKitName1 = "Standard";
inline constexpr int kCheckKit2 = 56;  // stored as preset 8 of H_DataD.dat
inline constexpr const char* kCheckKitName2 = "SFX";

// Three melodic instruments at (bank MSB, program), as the name table holds them.
inline constexpr int kCheckInstrumentBank1 = 0;
inline constexpr int kCheckInstrumentProgram1 = 0;  // stored as preset 43 of H_DataI.dat
inline constexpr const char* kCheckInstrumentName1 = "Yamaha Grand Piano";
inline constexpr int kCheckInstrumentBank2 = 0;
inline constexpr int kCheckInstrumentProgram2 = 24;  // stored as preset 123
inline constexpr const char* kCheckInstrumentName2 = "Nylon String Guitar";
inline constexpr int kCheckInstrumentBank3 = 1;
inline constexpr int kCheckInstrumentProgram3 = 120;  // from H_DataB.dat
inline constexpr const char* kCheckInstrumentName3 = "Gtr. Cut Noise";

// The counts must be greater than these: the shipped banks give 190 instruments
// (128 of bank 0 and 62 variations) and 40 kits.
inline constexpr int32_t kCheckMinInstrumentCount = 189;
inline constexpr int32_t kCheckMinDrumKitCount = 39;

// Inclusive byte ranges of "H_DataI.dat" and "H_DataD.dat": the built sizes
// (131,912,608 and 21,715,954 bytes) with 64 KiB either way for edits of the INFO texts.
inline constexpr int32_t kCheckMelodicBankSizeMin = 131912608 - 65536;
inline constexpr int32_t kCheckMelodicBankSizeMax = 131912608 + 65536;
inline constexpr int32_t kCheckDrumBankSizeMin = 21715954 - 65536;
inline constexpr int32_t kCheckDrumBankSizeMax = 21715954 + 65536;
