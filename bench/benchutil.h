#pragma once
// What the benchmarks share: timing, running the programs they are compared with, and
// starting the engine. Their scratch folders are TempFolder, shared with the tests.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audiolib.h"
#include "enginehooks.h"
#include "enginestate.h"
#include "midiengine.h"
#include "songplayer.h"
#include "support/tempfolder.h"
#include "utility.h"

extern char** environ;

namespace bench {

// A multi-track song of the planetblupi-music-midi package.
inline constexpr const char* kDefaultSong = "/usr/share/planetblupi/music/music009.mid";
// The source of the shipped banks. The other programs play it rather than the shipped
// banks: those keep some presets under exchanged numbers (programs 0 and 43, kits 0 and
// 40) that only the engine swaps back, so on the shipped banks another player would play
// other presets than the engine does. Here they play the same ones at the song's numbers.
inline constexpr const char* kFluidR3 = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
// No run of another program may last longer than this: it is killed and counts as failed.
inline constexpr double kRunBoundSeconds = 900.0;

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

inline double TimeSeconds(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return SecondsSince(start);
}

// A song's length in seconds, read by the library; negative when it cannot be read.
inline double SongSeconds(const std::string& song)
{
    if (!BASS_Init(0, 44100, 0, nullptr, nullptr))
        return -1;
    const HSTREAM s = BASS_MIDI_StreamCreateFile(FALSE, song.c_str(), 0, 0, BASS_STREAM_DECODE, 0);
    const double seconds = s ? BASS_ChannelBytes2Seconds(s, BASS_ChannelGetLength(s, BASS_POS_BYTE)) : -1;
    BASS_StreamFree(s);
    BASS_Free();
    return seconds;
}

// A finished child process: wall time from its start to its end (start-up included) and
// the most memory it held resident.
struct ProcessRun {
    bool ok = false;  // exited 0 within its time bound
    bool timedOut = false;
    double seconds = -1.0;
    long maxRssKb = 0;
};

// Runs a program with its arguments (no shell), its output discarded; killed once it has
// run `boundSeconds`.
inline ProcessRun RunProcess(const std::vector<std::string>& args, double boundSeconds = kRunBoundSeconds)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ProcessRun run;
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    std::mutex m;
    std::condition_variable ended;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(m);
        if (!ended.wait_for(lock, std::chrono::duration<double>(boundSeconds), [&] { return done; })) {
            run.timedOut = true;
            kill(pid, SIGKILL);
        }
    });
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    run.seconds = SecondsSince(start);
    {
        const std::lock_guard lock(m);
        done = true;
    }
    ended.notify_one();
    watchdog.join();
    run.maxRssKb = usage.ru_maxrss;
    run.ok = !run.timedOut && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// True when the program ran and exited 0.
inline bool Run(const std::vector<std::string>& args) { return RunProcess(args).ok; }

// Wall time of a program's run, start-up included; negative when it failed or is missing.
inline double TimeCommand(const std::vector<std::string>& args)
{
    const ProcessRun run = RunProcess(args);
    return run.ok ? run.seconds : -1.0;
}

// Repeated measurements of one thing.
struct Samples {
    std::vector<double> values;
    long maxRssKb = 0;  // the highest of the runs, for process measurements
    bool failed = false;

    double median() const
    {
        if (values.empty())
            return -1.0;
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }
    // Highest less lowest.
    double spread() const
    {
        if (values.empty())
            return 0.0;
        const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
        return *hi - *lo;
    }
};

// Runs each measurement `rounds` times, one round after another with every measurement
// once a round, the order turned by one each round, so that no measurement always runs
// first or after the same other. A measurement returns seconds, negative on failure.
inline std::vector<Samples> Alternate(int rounds, const std::vector<std::function<double(Samples&)>>& runs)
{
    std::vector<Samples> out(runs.size());
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t k = 0; k < runs.size(); ++k) {
            const std::size_t i = (k + static_cast<std::size_t>(r)) % runs.size();
            if (out[i].failed)
                continue;
            const double t = runs[i](out[i]);
            if (t < 0)
                out[i].failed = true;
            else
                out[i].values.push_back(t);
        }
    }
    return out;
}

// A child process as a measurement: its wall time, its memory into the samples.
inline std::function<double(Samples&)> ProcessMeasurement(std::vector<std::string> args)
{
    return [args = std::move(args)](Samples& s) {
        const ProcessRun run = RunProcess(args);
        s.maxRssKb = std::max(s.maxRssKb, run.maxRssKb);
        return run.ok ? run.seconds : -1.0;
    };
}

inline void PrintSamples(const char* what, const Samples& s)
{
    if (s.failed || s.values.empty()) {
        std::printf("  %-44s failed or missing\n", what);
        return;
    }
    std::printf("  %-44s median %8.3f s  spread %6.3f s  (%zu runs)", what, s.median(), s.spread(), s.values.size());
    if (s.maxRssKb > 0)
        std::printf("  peak resident %ld MB", s.maxRssKb / 1024);
    std::printf("\n");
}

// ours / theirs round by round (both measured in every round, alternated), with the
// median and the lowest and highest of those ratios and the goal; n/a when either failed.
inline void PrintRatio(const char* what, const Samples& ours, const Samples& theirs, const char* goal)
{
    if (ours.failed || theirs.failed || ours.values.empty() || theirs.values.empty()) {
        std::printf("  %-56s   n/a (a run failed or the program is missing)\n", what);
        return;
    }
    Samples ratios;
    for (std::size_t r = 0; r < std::min(ours.values.size(), theirs.values.size()); ++r)
        ratios.values.push_back(ours.values[r] / theirs.values[r]);
    const auto [lo, hi] = std::minmax_element(ratios.values.begin(), ratios.values.end());
    std::printf("  %-56s %6.3f  (%.3f .. %.3f over %zu rounds; goal %s)\n", what, ratios.median(), *lo, *hi,
                ratios.values.size(), goal);
}

// TiMidity++ rendering song to a WAV file at 44,100 Hz. It always reads the system's
// configuration (no option turns that off); Debian's maps every General MIDI program and
// kit to FluidR3_GM at the same numbers, the peers' bank (kFluidR3).
inline std::vector<std::string> TimidityRender(const std::string& wav, const std::string& song, int polyphony)
{
    return {"timidity", "-id", "-Ow", "-s", "44100", "-p", std::to_string(polyphony), "-o", wav, song};
}

// The FluidSynth command-line player rendering song to a WAV file at 44,100 Hz with the
// banks in the order given (the one loaded last has the first choice of presets).
inline std::vector<std::string> FluidSynthRender(const std::string& wav, const std::vector<std::string>& banks,
                                                 const std::string& song,
                                                 std::initializer_list<std::string> options = {})
{
    std::vector<std::string> args = {"fluidsynth", "-ni", "-q", "-r", "44100"};
    args.insert(args.end(), options);
    args.insert(args.end(), {"-F", wav});
    args.insert(args.end(), banks.begin(), banks.end());
    args.push_back(song);
    return args;
}

// Starts the engine on the "No sound" device with the banks of a folder, in player mode,
// with the program's default settings (the automatic multi-effects on), messages to
// stderr. False (said on stderr) when the start failed.
inline bool StartEngine(const std::string& banks, int polyphony, bool preload)
{
    Hooks.ShowMessage = [](const std::string& text) { std::fprintf(stderr, "message: %s\n", text.c_str()); };
    Hooks.AskYesNo = [](const std::string&) { return false; };
    SetExecutableFolder(banks);
    AudioDevice = 0;
    AutoPlay = 0;
    AutoMfx = 1;
    Polyphony = static_cast<std::int16_t>(polyphony);
    PreloadSamples = preload ? 1 : 0;
    try {
        InitAudioEngine();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return false;
    }
    PlayerMode = 1;
    return true;
}

}  // namespace bench
