// The render's worst cycle while the window's main thread works on the playing song, on a
// JACK server of its own (dummy driver) at a period of 64 frames: 3 s of a song alone,
// then 3 s of the same song while the main thread seeks it, sends program changes and
// notes to it and to the live stream, moves the equalizer's sliders and switches the
// multi-effects. Prints the worst cycle of each, its share of the period, the cycles
// that went late, and the ratio of the busy phase's worst cycle to the quiet one's.
//
// Run from the folder of the executables (the shipped banks lie there):
//   bench_renderwait [period]   default 64

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "Equalizer.h"
#include "enginestate.h"
#include "jackserver.h"
#include "kreMfx.h"
#include "library.h"
#include "midiengine.h"
#include "songplayer.h"
#include "support/smfbuilder.h"
#include "support/tempfolder.h"
#include "utility.h"

namespace {

using namespace std::chrono_literals;

struct Phase {
    double worstUs = 0;
    std::uint64_t cycles = 0;
    std::uint64_t late = 0;
    int actions = 0;
};

// 60 s: every beat each melodic channel changes instrument and plays a chord.
void WriteSong(const std::string& path)
{
    constexpr std::uint16_t division = 96;
    testsmf::SongTrack track;
    track.tempo(0, 500000);
    for (std::uint32_t beat = 0; beat < 120; ++beat) {
        const std::uint32_t tick = beat * division;
        for (std::uint8_t ch = 0; ch < 16; ++ch) {
            if (ch == 9) {
                track.note(tick, ch, 36, division / 4);
                continue;
            }
            track.program(tick, ch, static_cast<std::uint8_t>((beat * 7 + ch * 5) % 128));
            for (std::uint8_t k = 0; k < 3; ++k)
                track.note(tick, ch, static_cast<std::uint8_t>(48 + ch + 4 * k), division / 2);
        }
    }
    testsmf::WriteSong(path, division, {track});
}

template <typename Work>
Phase Measure(std::chrono::milliseconds length, Work&& work)
{
    Phase p;
    const std::uint64_t cycles = audiolib::detail::OutputCycles();
    const std::uint64_t late = audiolib::detail::OutputLateCycles();
    audiolib::detail::OutputTakeWorstCycleNs();
    const auto end = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < end)
        p.actions += work();
    p.worstUs = static_cast<double>(audiolib::detail::OutputTakeWorstCycleNs()) / 1000.0;
    p.cycles = audiolib::detail::OutputCycles() - cycles;
    p.late = audiolib::detail::OutputLateCycles() - late;
    return p;
}

}  // namespace

int main(int argc, char** argv)
{
    const int period = argc > 1 ? std::atoi(argv[1]) : 64;
    testsupport::JackServer server(period);
    if (!server.running()) {
        std::fprintf(stderr, "JACK: %s\n", server.error().c_str());
        return 1;
    }
    TempFolder folder("vorlane-renderwait");
    const std::string song = folder.file("song.mid");
    WriteSong(song);

    AudioDevice = 1;
    BufferLength = 10;
    PreloadSamples = 1;
    AutoMfx = 1;
    AutoPlay = 1;
    try {
        InitAudioEngine();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "engine start failed: %s\n", e.what());
        return 1;
    }
    PlayerMode = 1;
    LoadMidiFile(song, false, false);
    const HSTREAM songStream = SongStream.load();
    const HSTREAM live = LiveStream.load();
    if (BASS_ChannelIsActive(songStream) != BASS_ACTIVE_PLAYING) {
        std::fprintf(stderr, "the song does not play\n");
        return 1;
    }
    if (EqState == 0)
        InitEqualizerPair(songStream, live);
    const QWORD length = BASS_ChannelGetLength(songStream, BASS_POS_BYTE);
    std::this_thread::sleep_for(500ms);

    const Phase quiet = Measure(3000ms, [] {
        std::this_thread::sleep_for(10ms);
        return 0;
    });
    BASS_ChannelSetPosition(songStream, 0, BASS_POS_BYTE);
    int step = 0;
    const Phase busy = Measure(3000ms, [&] {
        const int i = step++;
        const DWORD ch = static_cast<DWORD>(i % 16);
        const HSTREAM target = i % 2 ? live : songStream;
        BASS_MIDI_StreamEvent(target, ch, MIDI_EVENT_PROGRAM, static_cast<DWORD>(i % 128));
        BASS_MIDI_StreamEvent(target, ch, MIDI_EVENT_NOTE, MakeMidiWord(60 + i % 12, i % 3 ? 90 : 0));
        if (i % 20 == 0)
            BASS_ChannelSetPosition(songStream, (length / 2) * static_cast<QWORD>(i / 20 % 100) / 100 / 4 * 4,
                                    BASS_POS_BYTE);
        if (i % 50 == 0) {
            const float g = static_cast<float>(i % 24) - 12.0f;
            SetEqualizerGains(g, -g, g / 2, -g / 2, g / 3, 0.0f);
            SetChannelMfx(live, ch, static_cast<DWORD>(i / 50) % MfxPresetCount, MfxLiveSet);
        }
        // About the pace of a hand on the controls and a keyboard: 2,000 actions in 3 s.
        std::this_thread::sleep_for(1500us);
        return 1;
    });
    BASS_Free();

    const double budgetUs = period * 1e6 / 44100.0;
    std::printf("render at a period of %d frames (%.0f us a cycle)\n", period, budgetUs);
    std::printf("%-28s | %10s %7s | %8s %5s | %7s\n", "", "worst (us)", "period", "cycles", "late", "actions");
    const auto row = [&](const char* name, const Phase& p) {
        std::printf("%-28s | %10.0f %6.0f%% | %8llu %5llu | %7d\n", name, p.worstUs, 100.0 * p.worstUs / budgetUs,
                    static_cast<unsigned long long>(p.cycles), static_cast<unsigned long long>(p.late), p.actions);
    };
    row("song alone", quiet);
    row("song + main-thread actions", busy);
    if (quiet.worstUs > 0)
        std::printf("ratio of the worst cycles (busy / alone): %.2f\n", busy.worstUs / quiet.worstUs);
    return 0;
}
