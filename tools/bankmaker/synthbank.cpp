#include "synthbank.h"

#include "sf2.h"

#include <cmath>
#include <numbers>
#include <set>
#include <utility>

namespace bankmaker {
namespace {

constexpr uint32_t kRate = 44100;
// 440 Hz at 44,100 Hz repeats exactly every 2,205 frames (22 cycles), so a loop of that
// length joins without a click or a pitch error.
constexpr uint32_t kLoopFrames = 2205;
constexpr int kCyclesPerLoop = 22;
constexpr uint8_t kRootKey = 69;

int16_t WaveValue(Wave wave, uint32_t frame, double level, uint32_t& noiseState)
{
    const double phase = std::fmod(double(frame % kLoopFrames) * kCyclesPerLoop / kLoopFrames, 1.0);
    double v = 0;
    switch (wave) {
    case Wave::Sine: v = std::sin(2 * std::numbers::pi * phase); break;
    case Wave::Square: v = phase < 0.5 ? 1.0 : -1.0; break;
    case Wave::Saw: v = 2 * phase - 1; break;
    case Wave::Noise:
        noiseState = noiseState * 1664525u + 12345u;  // fixed seed: every bank is identical
        v = double(noiseState >> 8) / double(1u << 23) - 1.0;
        break;
    }
    return int16_t(std::lround(v * level * 32767.0));
}

Sample MakeSample(const SynthPreset& p)
{
    Sample s;
    s.name = p.name.substr(0, 20);
    // One loop of lead-in and one of tail around the looped part keep the interpolation
    // of the player on valid data at both loop points.
    s.data.resize(3 * kLoopFrames);
    uint32_t noiseState = 0x2545F491u;
    std::vector<int16_t> loop(kLoopFrames);
    for (uint32_t i = 0; i < kLoopFrames; ++i)
        loop[i] = WaveValue(p.wave, i, p.level, noiseState);
    for (uint32_t i = 0; i < s.data.size(); ++i)
        s.data[i] = loop[i % kLoopFrames];
    s.loopStart = kLoopFrames;
    s.loopEnd = 2 * kLoopFrames;
    s.sampleRate = kRate;
    s.originalPitch = kRootKey;
    s.sampleType = kSampleMono;
    return s;
}

uint16_t Range(uint8_t lo, uint8_t hi) { return uint16_t(lo | (hi << 8)); }

}  // namespace

void WriteSyntheticBank(const std::filesystem::path& path, const std::vector<SynthPreset>& presets)
{
    SoundFont font;
    SetInfoText(font, "isng", "EMU8000");
    SetInfoText(font, "INAM", "Synthetic test bank");
    std::set<std::pair<int, int>> seen;
    for (const auto& p : presets) {
        if (p.bank < 0 || p.bank > 128 || p.program < 0 || p.program > 127)
            throw BankError(path,
                            "preset \"" + p.name + "\" has bank " + std::to_string(p.bank) + " program " +
                                std::to_string(p.program) + " out of range");
        if (!(p.level >= 0.0 && p.level <= 1.0))
            throw BankError(path, "preset \"" + p.name + "\" has a level outside 0..1");
        if (p.name.size() > 20)
            throw BankError(path, "preset name longer than 20 characters: \"" + p.name + "\"");
        if (!seen.insert({p.bank, p.program}).second)
            throw BankError(path,
                            "two presets at bank " + std::to_string(p.bank) + " program " + std::to_string(p.program));

        const auto index = uint16_t(font.samples.size());
        font.samples.push_back(MakeSample(p));

        Zone iz;
        iz.gens = {
            {kGenKeyRange, Range(0, 127)},
            {kGenVelRange, Range(0, 127)},
            {kGenAttackVolEnv, uint16_t(int16_t(-12000))},  // about 1 ms
            {kGenReleaseVolEnv, uint16_t(int16_t(-6000))},  // about 31 ms
            {kGenSampleModes, 1},                           // loop continuously
            {kGenOverridingRootKey, kRootKey},
            {kGenSampleId, index},
        };
        // Same source and destination as the player's default send modulators, amount 0:
        // they replace them, so controllers 91 and 93 send nothing to reverb or chorus.
        iz.mods = {
            {0x00DB, kGenReverbSend, 0, 0, 0},
            {0x00DD, kGenChorusSend, 0, 0, 0},
        };
        font.instruments.push_back({p.name, {iz}});

        Preset preset;
        preset.name = p.name;
        preset.bank = uint16_t(p.bank);
        preset.program = uint16_t(p.program);
        preset.zones.push_back({{{kGenInstrument, index}}, {}});
        font.presets.push_back(std::move(preset));
    }
    WriteSoundFont(path, font);
}

}  // namespace bankmaker
