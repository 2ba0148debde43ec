#include "remapSounds.h"

#include <array>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "enginestate.h"
#include "utility.h"

std::atomic<RemappedSound> RemapMelodic[128];
std::atomic<RemappedSound> RemapDrums[128];

namespace {

constexpr RemappedSound EmptyEntry{255, 255, 255, 255};
constexpr std::size_t BlockBytes = 128;
constexpr int BlockCount = 96;

using Table = std::array<RemappedSound, 128>;
static_assert(sizeof(RemappedSound) == 4 && sizeof(Table) == 512);

Table Snapshot(const std::atomic<RemappedSound> (&table)[128])
{
    Table copy;
    for (std::size_t i = 0; i < copy.size(); ++i)
        copy[i] = table[i].load(std::memory_order_relaxed);
    return copy;
}

void Publish(std::atomic<RemappedSound> (&table)[128], const Table& values)
{
    for (std::size_t i = 0; i < values.size(); ++i)
        table[i].store(values[i], std::memory_order_relaxed);
}

constexpr std::size_t FileBytes = 2 * BlockCount * BlockBytes;

// Copies one block of 128 bytes over the entries from index on.
void TakeBlock(const std::uint8_t* bytes, Table& table, std::size_t index)
{
    // Block r covers entries r..r+31; with r <= 95 it never passes entry 126.
    for (std::size_t k = 0; k < BlockBytes / 4; ++k)
        table[index + k] = RemappedSound{bytes[4 * k], bytes[4 * k + 1], bytes[4 * k + 2], bytes[4 * k + 3]};
}

// The file's first FileBytes bytes; false when it is not a regular file or shorter.
bool ReadRemapBytes(const std::filesystem::path& path, std::array<std::uint8_t, FileBytes>& bytes)
{
    const int fd = OpenRegularFile(path.string(), O_RDONLY);
    if (fd < 0)
        return false;
    std::size_t have = 0;
    while (have < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        have += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return have == bytes.size();
}

}  // namespace

void ResetRemapTables()
{
    for (auto& e : RemapMelodic)
        e.store(EmptyEntry, std::memory_order_relaxed);
    for (auto& e : RemapDrums)
        e.store(EmptyEntry, std::memory_order_relaxed);
}

SoundRemapOut RemapSound(std::uint8_t program, std::uint8_t bank, bool drum)
{
    const auto& table = drum ? RemapDrums : RemapMelodic;
    for (const auto& slot : table) {
        const RemappedSound e = slot.load(std::memory_order_relaxed);
        if (e.inPCG == program && e.inMSB == bank)
            return {e.outPCG, e.outMSB};
    }
    return {program, bank};
}

void LoadRemapFile(const std::filesystem::path& path)
{
    // The blocks are read in file order into copies of the tables, each overwriting the
    // entries its predecessor wrote beyond its first, so each table ends as entries 0..95
    // from bytes 0..3 of blocks 0..95 and entries 96..126 from the rest of block 95. The
    // live tables change only once the whole file has been read.
    Table melodic = Snapshot(RemapMelodic);
    Table drums = Snapshot(RemapDrums);
    std::array<std::uint8_t, FileBytes> bytes;
    if (!ReadRemapBytes(path, bytes)) {
        ResetRemapTables();
        return;
    }
    for (std::size_t r = 0; r < BlockCount; ++r) {
        TakeBlock(bytes.data() + 2 * r * BlockBytes, melodic, r);
        TakeBlock(bytes.data() + (2 * r + 1) * BlockBytes, drums, r);
    }
    Publish(RemapMelodic, melodic);
    Publish(RemapDrums, drums);
}

void LoadSoundRemap()
{
    ResetRemapTables();
    LoadRemapFile(RemapPath);
}
