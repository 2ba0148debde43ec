// Mixer cost and memory of the audio library against plain FluidSynth, on the four
// shipped sound banks. Prints two ratios (ours / theirs, lower is better); asserts nothing.
//
//  1. Time of a process opening the four banks with every sample loaded and rendering one
//     dense generated song as a played stream renders (128-frame pieces on one thread: 16
//     channel buffers, effect chains, sum, 16-bit output), this program run again as a
//     child, against the FluidSynth command-line player loading the same banks and
//     rendering the same song to a WAV file (`fluidsynth -ni -F`, the whole process), at
//     the same polyphony; the two alternate, five rounds, ratios taken round by round.
//     Goal: at most 1.05.
//  2. Resident memory added by three streams on the four banks over one FluidSynth synth
//     loading the same four files, each measured in a child process. Goal: at most 1.15.
//
// Usage: bench_mixer [folder of the sound banks]   (default: this program's folder)

#include <sys/wait.h>
#include <unistd.h>

#include <fluidsynth.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "audiolib.h"
#include "benchutil.h"
#include "stream.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFramesPerTick = 50;  // 441 ticks a quarter at 500,000 us a quarter
constexpr int kSeconds = 120;
constexpr int kPolyphony = 128;

struct Event {
    std::uint32_t tick;
    std::vector<std::uint8_t> bytes;
};

// A dense song: every channel plays notes of varied length, with controller and pitch
// changes; channel 9 plays drums, on kit 40, which the drum bank holds.
std::vector<Event> MakeSong()
{
    std::mt19937 rng(7);
    std::vector<Event> events;
    const std::uint32_t end = kSeconds * 44100 / kFramesPerTick;
    for (int c = 0; c < 16; ++c) {
        events.push_back({0, {std::uint8_t(0xC0 | c), std::uint8_t(c == 9 ? 40 : (c * 8) % 128)}});
        events.push_back({0, {std::uint8_t(0xB0 | c), 91, 60}});
        for (std::uint32_t t = c * 7; t < end; t += 60 + rng() % 120) {
            const std::uint8_t key = c == 9 ? 35 + rng() % 20 : 40 + rng() % 40;
            events.push_back({t, {std::uint8_t(0x90 | c), key, std::uint8_t(60 + rng() % 60)}});
            events.push_back({static_cast<std::uint32_t>(t + 50 + rng() % 300), {std::uint8_t(0x80 | c), key, 0}});
            if (rng() % 4 == 0)
                events.push_back({t, {std::uint8_t(0xB0 | c), 7, std::uint8_t(70 + rng() % 57)}});
            if (rng() % 6 == 0)
                events.push_back({t, {std::uint8_t(0xE0 | c), 0, std::uint8_t(32 + rng() % 64)}});
        }
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.tick < b.tick; });
    return events;
}

void WriteSmf(const fs::path& path, const std::vector<Event>& events, std::uint32_t endTick)
{
    std::vector<std::uint8_t> track;
    const auto varlen = [&](std::uint32_t v) {
        std::uint8_t buf[5];
        int n = 0;
        buf[n++] = v & 0x7F;
        while (v >>= 7)
            buf[n++] = 0x80 | (v & 0x7F);
        while (n)
            track.push_back(buf[--n]);
    };
    std::uint32_t last = 0;
    for (const Event& e : events) {
        varlen(e.tick - last);
        last = e.tick;
        track.insert(track.end(), e.bytes.begin(), e.bytes.end());
    }
    varlen(std::max(endTick, last) - last);
    track.insert(track.end(), {0xFF, 0x2F, 0x00});
    std::ofstream out(path, std::ios::binary);
    const std::uint8_t header[] = {'M', 'T', 'h', 'd',      0,          0,   0,   6,   0,
                                   0,   0,   1,   441 >> 8, 441 & 0xFF, 'M', 'T', 'r', 'k'};
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    const std::uint32_t len = static_cast<std::uint32_t>(track.size());
    const std::uint8_t size[] = {std::uint8_t(len >> 24), std::uint8_t(len >> 16), std::uint8_t(len >> 8),
                                 std::uint8_t(len)};
    out.write(reinterpret_cast<const char*>(size), 4);
    out.write(reinterpret_cast<const char*>(track.data()), static_cast<std::streamsize>(track.size()));
}

long ResidentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}

// Runs work in a child process and returns the resident memory it added, in KB.
long ChildMemoryKb(void (*work)(const std::vector<std::string>&), const std::vector<std::string>& banks)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const long before = ResidentKb();
        work(banks);
        const long added = ResidentKb() - before;
        if (write(fds[1], &added, sizeof added) != sizeof added)
            _exit(1);
        _exit(0);
    }
    close(fds[1]);
    long added = -1;
    if (read(fds[0], &added, sizeof added) != sizeof added)
        added = -1;
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return added;
}

void LibraryStreams(const std::vector<std::string>& banks)
{
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    std::vector<BASS_MIDI_FONT> fonts;
    for (const std::string& b : banks)
        fonts.push_back({BASS_MIDI_FontInit(b.c_str(), 0), -1, 0});
    // Every sample in memory, as FluidSynth has them.
    for (const BASS_MIDI_FONT& f : fonts)
        BASS_MIDI_FontLoad(f.font, -1, -1);
    BASS_MIDI_StreamSetFonts(0, fonts.data(), static_cast<DWORD>(fonts.size()));
    for (int i = 0; i < 3; ++i) {
        const HSTREAM s = BASS_MIDI_StreamCreate(16, i == 0 ? DWORD(BASS_STREAM_DECODE) : 0u, 0);
        BASS_MIDI_StreamSetFonts(s, fonts.data(), static_cast<DWORD>(fonts.size()));
        BASS_MIDI_StreamLoadSamples(s);
    }
}

void PlainSynth(const std::vector<std::string>& banks)
{
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setint(settings, "synth.lock-memory", 0);
    fluid_synth_t* synth = new_fluid_synth(settings);
    for (const std::string& b : banks)
        fluid_synth_sfload(synth, b.c_str(), 1);
}

// The child: opens the banks with every sample loaded and renders the song as a played
// stream renders. Exit 0 when done.
int RenderChild(const std::vector<std::string>& banks)
{
    const std::vector<Event> song = MakeSong();
    const std::uint32_t endTick = kSeconds * 44100 / kFramesPerTick;
    audiolib::SetDecodePieceFrames(audiolib::Stream::kSubBlock);
    std::vector<short> buffer(8192 * 2);
    if (!BASS_Init(0, 44100, 0, nullptr, nullptr))
        return 1;
    BASS_SetConfig(BASS_CONFIG_MIDI_VOICES, kPolyphony);
    std::vector<BASS_MIDI_FONT> fonts;
    for (const std::string& b : banks) {
        fonts.push_back({BASS_MIDI_FontInit(b.c_str(), 0), -1, 0});
        BASS_MIDI_FontLoad(fonts.back().font, -1, -1);
    }
    BASS_MIDI_StreamSetFonts(0, fonts.data(), static_cast<DWORD>(fonts.size()));
    // A played stream renders on one thread.
    audiolib::SetDecodeCores(1);
    const HSTREAM stream = BASS_MIDI_StreamCreate(16, BASS_STREAM_DECODE, 0);
    if (!stream)
        return 1;
    std::uint64_t frame = 0;
    const auto renderTo = [&](std::uint64_t target) {
        while (frame < target) {
            const std::uint64_t n = std::min<std::uint64_t>(target - frame, 8192);
            BASS_ChannelGetData(stream, buffer.data(), static_cast<DWORD>(n * 4));
            frame += n;
        }
    };
    for (const Event& e : song) {
        renderTo(std::uint64_t(e.tick) * kFramesPerTick);
        BASS_MIDI_StreamEvents(stream, BASS_MIDI_EVENTS_RAW, e.bytes.data(), static_cast<DWORD>(e.bytes.size()));
    }
    renderTo(std::uint64_t(endTick) * kFramesPerTick);
    BASS_StreamFree(stream);
    BASS_Free();
    BASS_MIDI_StreamSetFonts(0, nullptr, 0);
    for (const BASS_MIDI_FONT& f : fonts)
        BASS_MIDI_FontFree(f.font);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Usage as a child: bench_mixer --render <folder>.
    const int folderArg = argc > 2 && std::string(argv[1]) == "--render" ? 2 : 1;
    const fs::path folder =
        argc > folderArg ? fs::path(argv[folderArg]) : fs::canonical("/proc/self/exe").parent_path();
    std::vector<std::string> banks;
    for (const char* name : {"H_DataI.dat", "H_DataD.dat", "H_DataB.dat", "H_DataIce.dat"}) {
        if (!fs::exists(folder / name)) {
            std::fprintf(stderr, "missing %s in %s (build the banks target)\n", name, folder.c_str());
            return 1;
        }
        banks.push_back((folder / name).string());
    }
    if (argc > 2 && std::string(argv[1]) == "--render")
        return RenderChild(banks);
    const TempFolder scratch("vorlane-bench-mixer");
    const fs::path& work = scratch.path();
    const std::vector<Event> song = MakeSong();
    const std::uint32_t endTick = kSeconds * 44100 / kFramesPerTick;
    WriteSmf(work / "song.mid", song, endTick);

    // 2. Memory, measured first: the parent must not hold the banks (nor their sample
    // cache) when the children fork.
    const long lib = ChildMemoryKb(&LibraryStreams, banks);
    const long plain = ChildMemoryKb(&PlainSynth, banks);
    std::printf("resident memory: three streams %ld KB, one FluidSynth synth %ld KB\n", lib, plain);
    if (lib > 0 && plain > 0)
        std::printf("memory ratio (goal <= 1.15): %.3f\n", double(lib) / double(plain));
    // 1. Render time of a whole process, from opening the banks, as a played stream renders.
    const std::string self = fs::canonical("/proc/self/exe").string();
    const auto runs = bench::Alternate(
        5,
        {bench::ProcessMeasurement({self, "--render", folder.string()}),
         bench::ProcessMeasurement(bench::FluidSynthRender(
             scratch.file("out.wav"), banks, (work / "song.mid").string(),
             {"-g", "0.5", "-o", "synth.polyphony=" + std::to_string(kPolyphony), "-o", "synth.lock-memory=0"}))});
    std::printf("%d s of 16-channel song, banks loaded whole, %d voices:\n", kSeconds, kPolyphony);
    bench::PrintSamples("library, as a played stream renders", runs[0]);
    bench::PrintSamples("fluidsynth -ni -F", runs[1]);
    bench::PrintRatio("mixer cost ratio", runs[0], runs[1], "<= 1.05");

    return 0;
}
