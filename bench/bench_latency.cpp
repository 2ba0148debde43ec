// Latency of the live path: frames from a note-on played into "Vorlane Synth OUT" to the
// first sound on the synthesizer's JACK output, against `fluidsynth -a jack -m jack` with
// the same four banks, on a JACK server of its own (dummy driver) at periods of 64, 128
// and 256 frames. Each side's measurement is bounded in time (kSideBound). For each: the median of 50 notes sent at the start of a cycle and its
// ratio to FluidSynth's; then 50 notes sent at random frames of their cycles, and the
// spread (largest minus smallest) of their delays on each side.
//
// Run from the folder of the executables (the shipped banks lie there):
//   bench_latency [buffer-ms [period]]   buffer-ms: the engine's BufferLength, default 10;
//                                        period: measure at that period only

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "channelstate.h"
#include "enginestate.h"
#include "jackserver.h"
#include "jacktestclient.h"
#include "kreMfx.h"
#include "midiengine.h"
#include "support/liveengine.h"
#include "utility.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using testsupport::Bytes;
using testsupport::JackTestClient;

constexpr int kNotes = 50;
// A note starts only once the output is this quiet: 100 dB below the last note's peak
// (its voices have ended), so that the release left over is as far below the next note's
// first-sound threshold on both synthesizers, whatever their levels (the engine plays
// 16 dB below FluidSynth's -g 1: a silence in absolute terms left its last release at
// -53 dB of its peak, where it raised the threshold and delayed the onset). Before the
// first note: below -120 dBFS, above what either synthesizer leaves when its voices end.
constexpr float kSilence = 1e-5f;
constexpr float kSilenceFloor = 1e-6f;
constexpr float kSound = 1e-3f;       // a note quieter than -60 dBFS was not heard at all
constexpr float kFirstSound = 1e-3f;  // first sound: -60 dB below the note's peak at least

struct Measured {
    std::vector<long> atCycleStart;  // notes sent at frame 0 of their cycle
    std::vector<long> atRandomFrames;
};

// Each side's measurement (both kinds of notes) ends after this long, with the notes it
// has: a synthesizer that stops sounding or answering never holds the benchmark up.
constexpr auto kSideBound = 150s;

// Plays kNotes notes from app's MIDI output at frame 0 of a cycle, or at random frames
// below `period`, and returns, per note, the frames from the one it went out at to the
// note's first sound (kFirstSound) on app's recording inputs. Stops at the deadline.
std::vector<long> MeasureNotes(JackTestClient& app, unsigned char program, std::uint32_t period, bool random,
                               std::chrono::steady_clock::time_point deadline)
{
    const auto late = [&] { return std::chrono::steady_clock::now() > deadline; };
    std::mt19937 rng(12345);
    // No reverb or chorus tail: the next note must start from silence.
    app.Send(std::vector<Bytes>{{0xB0, 91, 0}, {0xB0, 93, 0}, {0xC0, program}});
    std::this_thread::sleep_for(300ms);
    std::vector<long> latencies;
    float lastPeak = 0.0f;
    // A note during which the server or the client missed a cycle is played again: the
    // recording then lacks that cycle, and its frames no longer line up with the note's.
    for (int i = 0; latencies.size() < std::size_t{kNotes} && i < 3 * kNotes && !late(); ++i) {
        // Wait for the last note's release to end: the next one starts from silence.
        bool quiet = false;
        for (int tries = 0; !quiet && tries < 100 && !late(); ++tries) {
            app.StartRecording();
            app.WaitCycles(3);
            const auto recorded = app.Recording();
            const float silence = std::max(kSilence * lastPeak, kSilenceFloor);
            quiet = !recorded.empty() &&
                std::all_of(recorded.begin(), recorded.end(), [&](float x) { return std::fabs(x) <= silence; });
            if (!quiet) {
                // A note-off lost in a cycle the server missed leaves the note sounding.
                app.Send(Bytes{0x80, 60, 0});
                std::this_thread::sleep_for(50ms);
            }
        }
        if (!quiet)
            continue;
        const int xruns = app.xruns();
        app.ClearMessages();
        app.SendAt(Bytes{0x90, 60, 100}, random ? static_cast<std::uint32_t>(rng() % period) : 0);
        std::this_thread::sleep_for(250ms);
        app.Send(Bytes{0x80, 60, 0});
        std::uint64_t start = 0;
        const std::vector<float> audio = app.Recording(&start);
        const auto sent = app.Sent();
        if (sent.empty() || app.xruns() != xruns || app.RecordingHasGap())
            continue;
        const std::uint64_t noteFrame = sent.front().frame;
        // The two synthesizers play at different levels: the first sound is the first
        // sample above -60 dB of the note's own peak.
        float peak = 0.0f;
        for (std::size_t s = 0; s < audio.size(); ++s)
            if (start + s >= noteFrame)
                peak = std::max(peak, std::fabs(audio[s]));
        if (peak < kSound)
            continue;
        lastPeak = peak;
        // What was left of the last note before this one went out: the first sound stands
        // clear of it.
        float before = 0.0f;
        for (std::size_t s = 0; s < audio.size() && start + s < noteFrame; ++s)
            before = std::max(before, std::fabs(audio[s]));
        const float threshold = std::max(peak * kFirstSound, 4.0f * before);
        for (std::size_t s = 0; s < audio.size(); ++s)
            if (start + s >= noteFrame && std::fabs(audio[s]) > threshold) {
                latencies.push_back(static_cast<long>(start + s - noteFrame));
                break;
            }
    }
    return latencies;
}

Measured MeasureBoth(JackTestClient& app, unsigned char program, std::uint32_t period)
{
    const auto deadline = std::chrono::steady_clock::now() + kSideBound;
    Measured m{MeasureNotes(app, program, period, false, deadline), MeasureNotes(app, program, period, true, deadline)};
    // BENCH_VERBOSE=1 prints every note's delay.
    if (const char* verbose = std::getenv("BENCH_VERBOSE"); verbose && *verbose == '1') {
        for (const auto* list : {&m.atCycleStart, &m.atRandomFrames}) {
            std::fprintf(stderr, "%s:", list == &m.atCycleStart ? "cycle start" : "random");
            for (long v : *list)
                std::fprintf(stderr, " %ld", v);
            std::fprintf(stderr, "\n");
        }
    }
    return m;
}

std::optional<long> Median(std::vector<long> v)
{
    if (v.empty())
        return std::nullopt;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::optional<long> Spread(const std::vector<long>& v)
{
    if (v.empty())
        return std::nullopt;
    const auto [low, high] = std::minmax_element(v.begin(), v.end());
    return *high - *low;
}

// The engine as the program runs it: JACK output, virtual ports, "Vorlane Synth IN" open.
std::optional<Measured> MeasureEngine(int bufferMs, std::uint32_t period)
{
    AudioDevice = 1;
    BufferLength = static_cast<std::int16_t>(bufferMs);
    PreloadSamples = 1;
    MasterVolume = 100;
    // The automatic per-channel effects are off: the compressor's look-ahead would add a
    // delay of its own that FluidSynth, which has no such effect, is not asked to match.
    AutoMfx = 0;
    try {
        InitAudioEngine();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "engine start failed: %s\n", e.what());
        return std::nullopt;
    }
    if (!OpenVirtualInput()) {
        std::fprintf(stderr, "no \"Vorlane Synth IN\" input\n");
        FreeEngine();
        return std::nullopt;
    }

    std::optional<Measured> measured;
    {
        JackTestClient app("latency-probe", 1);
        if (app.ok() && app.Connect(app.MidiOutName(), kVirtualDestination) &&
            app.RecordFrom("Vorlane Synth Driver") == 2)
            measured = MeasureBoth(app, 0, period);  // program 0 plays the grand piano here
    }
    FreeEngine();
    return measured;
}

// fluidsynth with the same banks, on the same server, as a process of its own.
std::optional<Measured> MeasureFluidSynth(std::uint32_t period)
{
    const std::string folder = ExecutableFolder();
    // Its shell reads a pipe kept open until the measurement ends (with no shell and no
    // song it would quit at once).
    std::vector<std::string> args = {"fluidsynth", "-a",
                                     "jack",       "-m",
                                     "jack",       "-q",
                                     "-r",         "44100",
                                     "-g",         "1",
                                     "-o",         "audio.jack.id=fluid-bench",
                                     "-o",         "midi.jack.id=fluid-bench"};
    for (const char* name : FontFileNames)
        args.push_back(folder + name);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int shell[2];
    if (pipe(shell) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, shell[0], 0);
    posix_spawn_file_actions_addclose(&actions, shell[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "fluidsynth", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(shell[0]);
    if (spawned != 0) {
        close(shell[1]);
        std::fprintf(stderr, "fluidsynth cannot be started\n");
        return std::nullopt;
    }
    std::optional<Measured> measured;
    {
        JackTestClient app("latency-probe-fs", 1);
        std::vector<std::string> midiIn, audioOut;
        for (int tries = 0; tries < 200 && (midiIn.empty() || audioOut.size() < 2); ++tries) {
            std::this_thread::sleep_for(50ms);
            midiIn = app.Ports("fluid-bench.*", JackPortIsInput);
            audioOut = app.Ports("fluid-bench.*", JackPortIsOutput);
        }
        std::erase_if(midiIn, [&](const std::string& p) {
            return std::string(jack_port_type(jack_port_by_name(app.client(), p.c_str()))) != JACK_DEFAULT_MIDI_TYPE;
        });
        if (app.ok() && !midiIn.empty() && app.Connect(app.MidiOutName(), midiIn.front()) &&
            app.RecordFrom(audioOut.front().substr(0, audioOut.front().find(':'))) == 2)
            measured = MeasureBoth(app, 43, period);  // the grand piano's preset in bank 0
        else
            std::fprintf(stderr, "fluidsynth's JACK ports did not appear (%zu MIDI in, %zu out)\n", midiIn.size(),
                         audioOut.size());
    }
    close(shell[1]);
    kill(pid, SIGTERM);
    // Killed outright when it has not ended within five seconds.
    int status = 0;
    for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; ++waited) {
        if (waited == 100)
            kill(pid, SIGKILL);
        std::this_thread::sleep_for(50ms);
    }
    return measured;
}

std::string Show(const std::optional<long>& v) { return v ? std::to_string(*v) : std::string("n/a"); }

}  // namespace

int main(int argc, char** argv)
{
    const int bufferMs = argc > 1 ? std::atoi(argv[1]) : 10;
    std::printf("latency from note-on into the virtual port to first sound, %d notes each, in frames "
                "at 44100 Hz (engine buffer %d ms)\n",
                kNotes, bufferMs);
    std::printf("%8s | %26s | %23s\n", "", "median, sent at cycle start", "spread, sent at random");
    std::printf("%8s | %8s %10s %6s | %8s %10s\n", "period", "engine", "fluidsynth", "ratio", "engine", "fluidsynth");
    int failures = 0;
    std::vector<std::uint32_t> periods = {64, 128, 256};
    if (argc > 2)
        periods = {static_cast<std::uint32_t>(std::atoi(argv[2]))};
    for (std::uint32_t period : periods) {
        testsupport::JackServer server(static_cast<int>(period));
        if (!server.running()) {
            std::fprintf(stderr, "JACK: %s\n", server.error().c_str());
            return 1;
        }
        const auto engine = MeasureEngine(bufferMs, period);
        const auto fluid = MeasureFluidSynth(period);
        const auto median = [](const std::optional<Measured>& m) { return m ? Median(m->atCycleStart) : std::nullopt; };
        const auto spread = [](const std::optional<Measured>& m) {
            return m ? Spread(m->atRandomFrames) : std::nullopt;
        };
        std::string ratio = "n/a";
        if (median(engine) && median(fluid) && *median(fluid) > 0) {
            char text[32];
            std::snprintf(text, sizeof text, "%.2f", static_cast<double>(*median(engine)) / *median(fluid));
            ratio = text;
        }
        failures += !engine || !fluid;
        std::printf("%8u | %8s %10s %6s | %8s %10s\n", period, Show(median(engine)).c_str(),
                    Show(median(fluid)).c_str(), ratio.c_str(), Show(spread(engine)).c_str(),
                    Show(spread(fluid)).c_str());
        std::fflush(stdout);
    }
    return failures == 0 ? 0 : 1;
}
