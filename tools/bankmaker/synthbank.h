#pragma once
// Small generated sound banks for tests: one waveform sample per preset.

#include <filesystem>
#include <string>
#include <vector>

namespace bankmaker {

enum class Wave {
    Sine,
    Square,
    Saw,
    Noise
};

struct SynthPreset {
    std::string name;
    int bank = 0;  // 128 = drum kits
    int program = 0;
    Wave wave = Wave::Sine;
    double level = 0.5;  // peak amplitude of the sample, 0..1
};

// Writes a valid SF2 holding one looped sample per preset (one cycle-exact loop,
// root key 69 = 440 Hz, 44,100 Hz), covering every key and velocity, with a fast
// attack and a short release so a note stops promptly after its note-off; no reverb or
// chorus sends. Throws std::runtime_error naming the path on failure.
void WriteSyntheticBank(const std::filesystem::path& path, const std::vector<SynthPreset>& presets);

}  // namespace bankmaker
