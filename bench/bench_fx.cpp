// Cost of the channel effects on one stream against the stream's own synthesis of 64 held
// voices on one core, in two settings: as the program sets them (its six-band equalizer on
// every channel, which the stream runs once on the channels that share it, and the
// multi-effect the automatic table gives each channel's instrument, only where it gives
// one; goal: effects / synthesis <= 0.15), and the heaviest (a multi-effect on each of the
// 16 channels, before which no two channels share their bands). Also the stream's time
// against the FluidSynth command-line player rendering the same song with the same bank
// (`fluidsynth -ni -F`). Prints the times (the streams' each the best of five runs, taken
// in turn; the chains' the best of three) and the ratios.
//
// Usage: bench_fx [bank.sf2] [seconds]

#include <fluidsynth.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Equalizer.h"
#include "audiolib.h"
#include "channelmix.h"
#include "fxchain.h"
#include "kreMfx.h"
#include "stream.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

void PutBE(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes)
{
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
        out.push_back(std::uint8_t(v >> shift));
    }
}

void PutVarLen(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    std::uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = v & 0x7F;
        v >>= 7;
    } while (v != 0);
    while (n-- > 0) {
        out.push_back(std::uint8_t(groups[n] | (n > 0 ? 0x80 : 0)));
    }
}

const std::uint8_t kPrograms[] = {19, 48, 52, 89, 16, 49, 91, 20};

// A format-0 song: 16 channels each holding a fifth of a sustained sound (the banks'
// samples are stereo: two voices a note, 64 in all) for the given length, then releasing
// it. The drum channel's hits die away; the other 15 sound throughout.
void WriteSong(const fs::path& path, int seconds)
{
    std::vector<std::uint8_t> track;
    for (std::uint8_t c = 0; c < 16; ++c) {
        PutVarLen(track, 0);
        track.insert(track.end(), {std::uint8_t(0xC0 | c), c == 9 ? std::uint8_t(0) : kPrograms[c % 8]});
    }
    for (std::uint8_t c = 0; c < 16; ++c) {
        for (std::uint8_t k : {0, 7}) {
            PutVarLen(track, 0);
            track.insert(track.end(), {std::uint8_t(0x90 | c), std::uint8_t(36 + 3 * c + k), 90});
        }
    }
    // 96 ticks a quarter at 120 bpm: 192 ticks a second.
    bool first = true;
    for (std::uint8_t c = 0; c < 16; ++c) {
        for (std::uint8_t k : {0, 7}) {
            PutVarLen(track, first ? std::uint32_t(192 * seconds) : 0);
            first = false;
            track.insert(track.end(), {std::uint8_t(0x80 | c), std::uint8_t(36 + 3 * c + k), 0});
        }
    }
    PutVarLen(track, 96);
    track.insert(track.end(), {0xFF, 0x2F, 0x00});

    std::vector<std::uint8_t> file = {'M', 'T', 'h', 'd'};
    PutBE(file, 6, 4);
    PutBE(file, 0, 2);
    PutBE(file, 1, 2);
    PutBE(file, 96, 2);
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    PutBE(file, std::uint32_t(track.size()), 4);
    file.insert(file.end(), track.begin(), track.end());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
}

// Multi-effects of the kinds the presets use, one per channel (type and record by the
// channel's number), priority 0; and the equalizer's six bands with gains off 0 dB,
// priority 1.
const BASS_DX8_DISTORTION kDist{-27.0f, 15.0f, 3500.0f, 2200.0f, 8000.0f};
const BASS_DX8_FLANGER kFlanger{36.0f, 46.0f, 70.0f, 7.0f, 1, 0.4f, BASS_DX8_PHASE_ZERO};
const BASS_DX8_COMPRESSOR kComp{4.0f, 3.0f, 1500.0f, -25.0f, 4.0f, 0.0f};
const BASS_DX8_PARAMEQ kEq{590.0f, 12.0f, -15.0f};
const DWORD kMfxTypes[] = {BASS_FX_DX8_DISTORTION, BASS_FX_DX8_FLANGER, BASS_FX_DX8_COMPRESSOR, BASS_FX_DX8_PARAMEQ};
const void* const kMfxParams[] = {&kDist, &kFlanger, &kComp, &kEq};
const float kBandCentres[] = {80, 200, 500, 1000, 4000, 12000};
const float kBandGains[] = {3, 1, -1, 1, 3, 4};

void AddMultiEffects(HSTREAM s)
{
    for (DWORD c = 0; c < 16; ++c) {
        const HFX h = BASS_ChannelSetFX(BASS_MIDI_StreamGetChannel(s, c), kMfxTypes[c % 4], 0);
        BASS_FXSetParameters(h, kMfxParams[c % 4]);
    }
}

void AddEqualizer(HSTREAM s)
{
    for (DWORD c = 0; c < 16; ++c) {
        for (int b = 0; b < 6; ++b) {
            const HFX h = BASS_ChannelSetFX(BASS_MIDI_StreamGetChannel(s, c), BASS_FX_DX8_PARAMEQ, 1);
            const BASS_DX8_PARAMEQ p{kBandCentres[b], 18.0f, kBandGains[b]};
            BASS_FXSetParameters(h, &p);
        }
    }
}

// The effects alone: 16 chains loaded like the stream's (the multi-effects, the bands or
// both), run over the song's length of a noise signal, or of silence, in blocks of 512
// frames. With kind 0 to 3, only the four multi-effects of that kind (kMfxTypes). Seconds.
double RunChains(bool mfx, bool bands, bool silent, int seconds, int kind = -1)
{
    std::vector<std::unique_ptr<audiolib::FxChain>> chains;
    for (int c = 0; c < 16; ++c) {
        auto chain = std::make_unique<audiolib::FxChain>(44100.0);
        if (mfx && (kind < 0 || c % 4 == kind)) {
            chain->add(1, kMfxTypes[c % 4], 0);
            chain->setParameters(1, kMfxParams[c % 4]);
        }
        for (int b = 0; bands && b < 6; ++b) {
            const BASS_DX8_PARAMEQ p{kBandCentres[b], 18.0f, kBandGains[b]};
            chain->add(DWORD(2 + b), BASS_FX_DX8_PARAMEQ, 1);
            chain->setParameters(DWORD(2 + b), &p);
        }
        chains.push_back(std::move(chain));
    }
    std::vector<float> input(512, 0.0f), l(512), r(512);
    std::uint32_t seed = 1;
    for (float& x : input) {
        seed = seed * 1664525u + 1013904223u;
        x = silent ? 0.0f : float(int(seed >> 8) - (1 << 23)) / float(1 << 25);
    }
    const std::size_t blocks = std::size_t(seconds) * 44100 / 512;
    const auto start = Clock::now();
    for (std::size_t b = 0; b < blocks; ++b) {
        for (auto& chain : chains) {
            l = input;
            r = input;
            chain->process(l.data(), r.data(), l.size());
        }
    }
    return Seconds(start);
}

// The program's effects: its equalizer (set off 0 dB) on every channel and the automatic
// multi-effect of each melodic channel's instrument.
void AddProgramEffects(HSTREAM s)
{
    InitEqualizer(s);
    SetEqualizerGains(kBandGains[0], kBandGains[1], kBandGains[2], kBandGains[3], kBandGains[4], kBandGains[5]);
    for (DWORD c = 0; c < 16; ++c) {
        if (c != 9)
            SetChannelMfx(s, c, AutoMfxFor(kPrograms[c % 8], 0), MfxSongSet);
    }
}

enum class Effects {
    None,
    Program,
    Heaviest
};

// Renders the whole song through a decoding stream; seconds, or negative on failure.
double Render(const fs::path& song, Effects effects)
{
    const HSTREAM s = BASS_MIDI_StreamCreateFile(FALSE, song.c_str(), 0, 0, BASS_STREAM_DECODE, 0);
    if (!s) {
        return -1;
    }
    if (effects == Effects::Heaviest) {
        AddMultiEffects(s);
        AddEqualizer(s);
    } else if (effects == Effects::Program) {
        AddProgramEffects(s);
    }
    std::vector<char> block(32768);
    const auto start = Clock::now();
    while (BASS_ChannelGetData(s, block.data(), DWORD(block.size())) != DWORD(-1)) {}
    const double t = Seconds(start);
    BASS_StreamFree(s);
    return t;
}

double RenderWithFluidSynth(const fs::path& song, const std::string& bank, const fs::path& out)
{
    std::vector<std::string> args = {"fluidsynth",         "-ni", "-q",  "-r", "44100",      "-o",
                                     "synth.polyphony=64", "-T",  "raw", "-F", out.string(), bank,
                                     song.string()};
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // Its warnings (voices refused past the 64) would bury the results.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid;
    const int spawned = posix_spawnp(&pid, "fluidsynth", &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    return Seconds(start);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string bank = argc > 1 ? argv[1] : "H_DataI.dat";
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 20;
    const fs::path dir = fs::temp_directory_path() / "vorlane-bench-fx";
    fs::create_directories(dir);
    const fs::path song = dir / "chords.mid";
    WriteSong(song, seconds);

    // The song asks for more voices than the 64 allowed; FluidSynth says so for each note.
    fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
    BASS_SetConfig(BASS_CONFIG_MIDI_VOICES, 64);
    // The effects run on the thread that renders; the synthesis they are set against is
    // one thread's too (a decoding stream would otherwise share its voices out).
    audiolib::SetDecodeCores(1);
    if (!BASS_Init(0, 44100, 0, nullptr, nullptr)) {
        std::fprintf(stderr, "BASS_Init failed (%d)\n", BASS_ErrorGetCode());
        return 1;
    }
    const HSOUNDFONT font = BASS_MIDI_FontInit(bank.c_str(), 0);
    BASS_MIDI_FONT f{font, -1, 0};
    if (!font || !BASS_MIDI_StreamSetFonts(0, &f, 1)) {
        std::fprintf(stderr, "cannot open bank %s\n", bank.c_str());
        return 1;
    }
    // Each time the best of three runs, the dry and the wet stream in turn: on a shared
    // machine a single run is often slowed by others.
    const auto best = [](auto&& run) { return std::min({run(), run(), run()}); };
    InitAutoMfxTable();
    Render(song, Effects::None);  // warm the sample cache
    double dry = 1e9, wet = 1e9, program = 1e9, programOwn = 1e9;
    for (int i = 0; i < 5; ++i) {
        dry = std::min(dry, Render(song, Effects::None));
        program = std::min(program, Render(song, Effects::Program));
        // The same with every channel through its own bands: what sharing them saves.
        audiolib::SetBandSharing(false);
        programOwn = std::min(programOwn, Render(song, Effects::Program));
        audiolib::SetBandSharing(true);
        wet = std::min(wet, Render(song, Effects::Heaviest));
    }
    int withMfx = 0;
    for (DWORD c = 0; c < 16; ++c)
        withMfx += c != 9 && AutoMfxFor(kPrograms[c % 8], 0) != 0;

    const double chainsOnly = best([&] { return RunChains(true, true, false, seconds); });
    const double mfxOnly = best([&] { return RunChains(true, false, false, seconds); });
    const double bandsOnly = best([&] { return RunChains(false, true, false, seconds); });
    const double chainsOnSilence = best([&] { return RunChains(true, true, true, seconds); });
    double kinds[4];
    for (int k = 0; k < 4; ++k) {
        kinds[k] = best([&] { return RunChains(true, false, false, seconds, k); });
    }

    BASS_Free();
    BASS_MIDI_StreamSetFonts(0, nullptr, 0);
    BASS_MIDI_FontFree(font);

    const double reference = RenderWithFluidSynth(song, bank, dir / "chords.raw");
    fs::remove_all(dir);

    std::printf("song: %d s, 64 voices on 16 channels\n", seconds);
    std::printf("stream without effects:             %.3f s\n", dry);
    std::printf("stream with the program's effects:  %.3f s (equalizer on 16 channels, %d multi-effects)\n", program,
                withMfx);
    std::printf("effects / synthesis, program's effects (by difference): %.3f   (goal <= 0.15)\n",
                (program - dry) / dry);
    std::printf("  the same, each channel through its own bands: %.3f s (%.3f of synthesis)\n", programOwn,
                (programOwn - dry) / dry);
    std::printf("stream with 16 mfx + 96 eq bands:   %.3f s\n", wet);
    std::printf("the 16 effect chains alone:         %.3f s\n", chainsOnly);
    std::printf("effects / synthesis, heaviest (by difference): %.3f\n", (wet - dry) / dry);
    std::printf("effects / synthesis, heaviest (chains alone):  %.3f\n", chainsOnly / dry);
    std::printf("  of which the 16 mfx alone:        %.3f s (%.3f of synthesis)\n", mfxOnly, mfxOnly / dry);
    std::printf("  of which the 96 eq bands alone:   %.3f s (%.3f of synthesis)\n", bandsOnly, bandsOnly / dry);
    const char* const kindNames[] = {"distortions", "flangers", "compressors", "eq bands"};
    for (int k = 0; k < 4; ++k) {
        std::printf("    the 4 multi-effect %-12s %.3f s (%.3f of synthesis)\n", kindNames[k], kinds[k],
                    kinds[k] / dry);
    }
    std::printf("the 16 chains on silent channels:   %.3f s (%.3f of synthesis)\n", chainsOnSilence,
                chainsOnSilence / dry);
    if (reference > 0) {
        std::printf("fluidsynth -ni:                     %.3f s\n", reference);
        std::printf("stream with effects / fluidsynth:    %.3f\n", wet / reference);
    } else {
        std::printf("fluidsynth -ni: could not run\n");
    }
    return 0;
}
