#pragma once
// A headless FluidSynth for the bank tests: loads SoundFonts while collecting every
// warning and error the library logs, lists presets and renders single notes.

#include <filesystem>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

struct _fluid_hashtable_t;
struct _fluid_synth_t;

namespace testing_fluid {

struct PresetInfo {
    int bank;
    int program;
    std::string name;
    auto operator<=>(const PresetInfo&) const = default;
};

class FluidHarness {
public:
    // Reverb and chorus stay off unless asked for.
    explicit FluidHarness(bool effects = false);
    ~FluidHarness();
    FluidHarness(const FluidHarness&) = delete;
    FluidHarness& operator=(const FluidHarness&) = delete;

    // Loads a SoundFont; returns its id, or -1. Messages logged meanwhile land in Messages().
    int Load(const std::filesystem::path& path);
    std::vector<PresetInfo> Presets(int sfontId) const;
    // Renders a note (mono mix of both channels) held for holdFrames, then tailFrames more,
    // after setting the given (controller, value) pairs on the channel.
    std::vector<float> RenderNote(int sfontId, int bank, int program, int key, int velocity, int holdFrames,
                                  int tailFrames, const std::vector<std::pair<int, int>>& controllers = {});
    // Warnings and errors logged since construction.
    static const std::vector<std::string>& Messages();

private:
    _fluid_hashtable_t* settings_;
    _fluid_synth_t* synth_;
};

// Frequency from interpolated rising zero crossings of frames [from, end).
double MeasureFrequency(const std::vector<float>& samples, size_t from, double rate = 44100.0);
// Largest difference of two renders from frame `from` on (infinite for unequal lengths).
// A reused voice starts its first block of 64 frames from the gain its previous note
// left, so renders that should match are compared from frame 64.
float MaxDifference(const std::vector<float>& a, const std::vector<float>& b, size_t from = 64);
float Peak(const std::vector<float>& samples, size_t from, size_t to);

}  // namespace testing_fluid
