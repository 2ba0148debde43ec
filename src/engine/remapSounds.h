#pragma once
// The sound remap: two tables (melodic and drum channels) that replace an incoming pair
// (program, bank MSB) by another on every program change while RemapEnabled is on. The
// tables come from the read-only file "sremap.ini" next to the executable.

#include <atomic>
#include <cstdint>
#include <filesystem>

// One entry; its four bytes are also the unit of the file. All four 255 = empty.
struct RemappedSound {
    std::uint8_t inPCG;
    std::uint8_t inMSB;
    std::uint8_t outPCG;
    std::uint8_t outMSB;
};

// A lookup's result.
struct SoundRemapOut {
    std::uint8_t PCG;
    std::uint8_t MSB;
};

// Written once at start-up while the MIDI input may already be open, read by the filter:
// each entry is an atomic record of four bytes. Zero bytes until the file is loaded.
extern std::atomic<RemappedSound> RemapMelodic[128];
extern std::atomic<RemappedSound> RemapDrums[128];

inline constexpr std::size_t RemapFileSize = 24576;  // 96 records of 256 bytes

// Every entry of both tables := empty (255 x 4).
void ResetRemapTables();

// The first entry (0..127) of the drum or melodic table whose input is (program, bank),
// or the input itself. No side effects; does not look at RemapEnabled.
SoundRemapOut RemapSound(std::uint8_t program, std::uint8_t bank, bool drum);

// Fills both tables from the file at path; a missing, unreadable or short file leaves
// them empty. Never throws, reports nothing.
void LoadRemapFile(const std::filesystem::path& path);

// Empties the tables, then loads them from RemapPath.
void LoadSoundRemap();
