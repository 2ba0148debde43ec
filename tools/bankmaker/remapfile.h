#pragma once
// The sound remap file: 96 records of 256 bytes, each a 128-byte melodic block and a
// 128-byte drum block. The loader reads each block over 32 table entries starting at the
// record's number, so entry r (0..95) ends up as bytes 0..3 of block r, entries 96..126
// as bytes 4..127 of block 95, and entry 127 is never read from the file.

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace bankmaker {

constexpr size_t kRemapFileSize = 24576;
constexpr size_t kRemapEntries = 127;  // entries a file can fill per table

struct RemapPair {
    uint8_t inProgram, inBank, outProgram, outBank;
    bool operator==(const RemapPair&) const = default;
};

// Lays out the pairs as the loader expects; pair i becomes table entry i, the first match
// wins. Unused entries (and bytes the loader overwrites) are 255, which never matches.
// Throws std::invalid_argument for more than kRemapEntries pairs in a table.
std::array<uint8_t, kRemapFileSize> BuildRemapFile(const std::vector<RemapPair>& melodic,
                                                   const std::vector<RemapPair>& drums);

// Reads a pair list ("melodic BANK:PROGRAM BANK:PROGRAM" and "drum ..." lines, `#` starts
// a comment) and writes the remap file; throws BankError naming the file at fault.
void WriteRemapFile(const std::filesystem::path& pairList, const std::filesystem::path& output);

}  // namespace bankmaker
