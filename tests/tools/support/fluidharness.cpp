/*
 * Wraps one FluidSynth synth for the bank tests: it loads fonts, lists their presets sorted, and
 * renders single notes to a mono buffer whose length ends on a 64-frame block boundary. Warnings
 * and errors logged by FluidSynth go into one list for the whole process, because the log handlers
 * are set once, on the first construction. That list keeps growing across harnesses, so tests take
 * its size before a load and compare after. The free functions then measure a render's pitch by
 * rising zero crossings, compare two renders sample by sample, and find a peak.
 */
#include "fluidharness.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace testing_fluid {
namespace {

std::vector<std::string>& MessageStore()
{
    static std::vector<std::string> messages;
    return messages;
}

// FLUID_PANIC and FLUID_ERR both get the "error: " prefix; only FLUID_WARN is marked as a warning.
void CollectMessage(int level, const char* message, void*)
{
    MessageStore().push_back(std::string(level == FLUID_WARN ? "warning: " : "error: ") + message);
}

}  // namespace

FluidHarness::FluidHarness(bool effects)
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN})
            fluid_set_log_function(level, CollectMessage, nullptr);
        // Info and debug output get no handler, so routine messages never reach the collected
        // list.
        fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
        fluid_set_log_function(FLUID_DBG, nullptr, nullptr);
    });
    settings_ = new_fluid_settings();
    fluid_settings_setnum(settings_, "synth.sample-rate", 44100.0);
    fluid_settings_setint(settings_, "synth.reverb.active", effects ? 1 : 0);
    fluid_settings_setint(settings_, "synth.chorus.active", effects ? 1 : 0);
    fluid_settings_setint(settings_, "synth.cpu-cores", 1);
    synth_ = new_fluid_synth(settings_);
}

FluidHarness::~FluidHarness()
{
    delete_fluid_synth(synth_);
    delete_fluid_settings(settings_);
}

const std::vector<std::string>& FluidHarness::Messages() { return MessageStore(); }

int FluidHarness::Load(const std::filesystem::path& path)
{
    const int id = fluid_synth_sfload(synth_, path.c_str(), 0);
    // FluidSynth's failure code becomes -1, the value the header promises.
    return id == FLUID_FAILED ? -1 : id;
}

std::vector<PresetInfo> FluidHarness::Presets(int sfontId) const
{
    std::vector<PresetInfo> out;
    fluid_sfont_t* sfont = fluid_synth_get_sfont_by_id(synth_, sfontId);
    if (!sfont)
        return out;
    fluid_sfont_iteration_start(sfont);
    while (fluid_preset_t* p = fluid_sfont_iteration_next(sfont))
        out.push_back({fluid_preset_get_banknum(p), fluid_preset_get_num(p), fluid_preset_get_name(p)});
    // The defaulted <=> orders presets by bank, then program, then name.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<float> FluidHarness::RenderNote(int sfontId, int bank, int program, int key, int velocity, int holdFrames,
                                            int tailFrames, const std::vector<std::pair<int, int>>& controllers)
{
    // Clears notes and controllers left by an earlier render on this synth.
    fluid_synth_system_reset(synth_);
    std::vector<float> left(size_t(holdFrames + tailFrames)), right(left.size());
    // An empty result has a different length from any real render, so MaxDifference against it
    // gives infinity.
    if (fluid_synth_program_select(synth_, 0, sfontId, bank, program) != FLUID_OK)
        return {};
    for (const auto& [cc, value] : controllers)
        fluid_synth_cc(synth_, 0, cc, value);
    fluid_synth_noteon(synth_, 0, key, velocity);
    fluid_synth_write_float(synth_, holdFrames, left.data(), 0, 1, right.data(), 0, 1);
    fluid_synth_noteoff(synth_, 0, key);
    fluid_synth_write_float(synth_, tailFrames, left.data() + holdFrames, 0, 1, right.data() + holdFrames, 0, 1);
    // The synth renders in blocks of 64 frames and starts queued events at a block's
    // start; ending on a block boundary lets every note start at the same point of a block.
    const int rest = (64 - (holdFrames + tailFrames) % 64) % 64;
    // The left half starts at 0 and the right half at rest; the two extra floats keep the buffer
    // non-empty when rest is 0.
    std::vector<float> scratch(size_t(rest) * 2 + 2);
    fluid_synth_write_float(synth_, rest, scratch.data(), 0, 1, scratch.data() + rest, 0, 1);
    // Averages the channels into left, which is returned as the mono render.
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = 0.5f * (left[i] + right[i]);
    return left;
}

double MeasureFrequency(const std::vector<float>& s, size_t from, double rate)
{
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = std::max<size_t>(from, 1); i < s.size(); ++i) {
        if (s[i - 1] < 0 && s[i] >= 0) {
            // Linear interpolation puts the zero between frames i-1 and i: with s[i-1] = -0.25 and
            // s[i] = 0.75, t lands 0.25 past i-1.
            const double t = double(i - 1) + s[i - 1] / (s[i - 1] - s[i]);
            if (first < 0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    // There are crossings-1 whole periods between the first and last crossing. For example, 11
    // crossings 1000 frames apart at 44100 give 10 * 44100 / 1000 = 441 Hz. Fewer than two
    // crossings give 0.
    return crossings < 2 ? 0.0 : (crossings - 1) * rate / (last - first);
}

float MaxDifference(const std::vector<float>& a, const std::vector<float>& b, size_t from)
{
    if (a.size() != b.size())
        return INFINITY;
    float d = 0;
    for (size_t i = from; i < a.size(); ++i)
        d = std::max(d, std::fabs(a[i] - b[i]));
    return d;
}

float Peak(const std::vector<float>& s, size_t from, size_t to)
{
    float peak = 0;
    // `to` is clamped to the length, and an empty range gives 0.
    for (size_t i = from; i < std::min(to, s.size()); ++i)
        peak = std::max(peak, std::fabs(s[i]));
    return peak;
}

}  // namespace testing_fluid
