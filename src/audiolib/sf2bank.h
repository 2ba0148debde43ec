#pragma once
// The preset data of a SoundFont 2 file, read once into flat arrays. The file's rules on
// what a zone may hold are applied here, as FluidSynth's own loader applies them, so that
// the voices a note starts (sf2voices.h) are those FluidSynth would start: a key range
// only as a zone's first generator and a velocity range only after it, nothing after an
// instrument or a sample, a repeated generator replacing the earlier one, generators a
// level may not hold dropped, a zone without instrument (sample) kept only as the first
// (global) zone, modulators with invalid sources or repeated dropped. Every index and
// length is checked against the chunks that hold it: a damaged file is refused.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <fluidsynth/types.h>

namespace audiolib::sf2 {

struct Range {
    std::uint8_t keyLo = 0, keyHi = 128, velLo = 0, velHi = 128;
    bool contains(int key, int vel) const { return keyLo <= key && key <= keyHi && velLo <= vel && vel <= velHi; }
};

struct Gen {
    std::uint16_t id;
    float value;  // as the voice takes it (attenuation already scaled)
};

// A zone of a preset (link: an instrument) or of an instrument (link: a sample). Its
// generators are gens[genBegin, genEnd), its modulators mods[modBegin, modEnd).
struct Zone {
    Range range;
    std::uint32_t genBegin = 0, genEnd = 0;
    std::uint32_t modBegin = 0, modEnd = 0;
    int link = -1;  // -1: none (a global zone), or a sample the synth cannot use
};

// The zones of a preset or an instrument: its global zone (or -1) and the others,
// zones[zoneBegin, zoneEnd) in file order.
struct Layer {
    int global = -1;
    std::uint32_t zoneBegin = 0, zoneEnd = 0;
};

struct PresetHeader : Layer {
    std::string name;
    int bank = 0;
    int program = 0;
};

struct SampleHeader {
    // Word positions in the smpl chunk: the sample is [start, end], its buffer
    // [start, bufferEnd) (it holds the loop); loops are already made usable.
    std::uint32_t start = 0, end = 0, bufferEnd = 0;
    std::uint32_t loopStart = 0, loopEnd = 0;
    std::uint32_t rate = 0;
    int rootKey = 60, fineTune = 0;
    bool usable = false;  // a ROM sample, an unknown kind or bad positions is not
};

// Reads n bytes at offset of an open file; false when they are not all there.
bool ReadAt(int fd, void* out, std::size_t n, std::uint64_t offset);

struct ModDeleter {
    void operator()(fluid_mod_t* mod) const;
};
using ModPtr = std::unique_ptr<fluid_mod_t, ModDeleter>;

class Bank {
public:
    // Reads the chunks and preset data of an open file; null when it is not a SoundFont 2
    // file this loader can play or when it is damaged.
    static std::unique_ptr<Bank> Read(int fd);

    // Sorted by bank, then program (the file's order among equals).
    std::vector<PresetHeader> presets;
    std::vector<Layer> instruments;
    std::vector<Zone> zones;
    std::vector<Gen> gens;
    std::vector<ModPtr> mods;
    std::vector<SampleHeader> samples;
    // Byte offsets in the file of the 16-bit sample words and of their low bytes (0: none).
    std::uint64_t smplOffset = 0, sm24Offset = 0;
};

}  // namespace audiolib::sf2
