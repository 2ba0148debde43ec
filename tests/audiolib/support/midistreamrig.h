#pragma once
// A small rig for the MIDI-stream tests: an initialised "No sound" output, synthetic
// banks in a temporary folder and helpers that pull 16-bit stereo from a decoding stream.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "audiolib.h"
#include "support/tempfolder.h"
#include "synthbank.h"

namespace rig {

inline constexpr double kRate = 44100.0;

// A fresh folder under the system's temporary folder, removed with the object.
struct TempDir {
    TempFolder folder{"vorlane-stream"};
    const std::filesystem::path path = folder.path();
    // The path of a file in the folder, name and result in UTF-8.
    std::string file(const std::string& name) const { return folder.file(name); }
};

// Writes a synthetic bank and opens it; fails the current test when that does not work.
HSOUNDFONT OpenBank(const std::filesystem::path& file, const std::vector<bankmaker::SynthPreset>& presets);

// Starts the "No sound" output and makes a new synthetic bank the default bank of the
// streams created later; Stop ends both.
HSOUNDFONT StartWithBank(const std::filesystem::path& file, const std::vector<bankmaker::SynthPreset>& presets);
void Stop(HSOUNDFONT font);

// Pulls frames of a decoding stream as float stereo (left, right).
struct Pcm {
    std::vector<float> left, right;
};
Pcm Pull(HSTREAM stream, std::size_t frames);

// Amplitude of one frequency on the left side of x[from, from + count).
double Tone(const std::vector<float>& x, double frequency, std::size_t from, std::size_t count);
double Peak(const std::vector<float>& x, std::size_t from, std::size_t count);

}  // namespace rig
