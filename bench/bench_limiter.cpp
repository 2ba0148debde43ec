// Cost of the output's peak limiter against the synthesis it follows: renders part of a
// song through a decoding song stream of the engine (synthesis, channel effects and the
// stream's own limiter), then runs a limiter alone over the same sound, as rendered (it
// rests below its knee) and raised by 12 dB (it limits all the time). Prints the times
// (each the best of three runs) and the ratios limiter / synthesis (goal: <= 0.02).
//
// Usage: bench_limiter [song.mid] [seconds] [folder of the sound banks]
// Defaults: a multi-track song of the planetblupi-music-midi package, 120 seconds, and the
// folder of this program, where the build makes the shipped banks.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "benchutil.h"
#include "enginestate.h"
#include "limiter.h"

namespace fs = std::filesystem;

namespace {

constexpr double kRate = 44100.0;
constexpr std::size_t kBlock = 512;  // the mixer's chunk

// Renders the song's first frames through a new decoding stream; the sound as floats.
void Render(const std::string& song, std::size_t frames, std::vector<float>& left, std::vector<float>& right)
{
    LoadMidiFile(song, true, false);
    left.clear();
    right.clear();
    std::vector<std::int16_t> block(2 * kBlock);
    while (left.size() < frames) {
        const DWORD want = static_cast<DWORD>(std::min(kBlock, frames - left.size()) * 4);
        const DWORD got = BASS_ChannelGetData(SongStream, block.data(), want);
        if (got == static_cast<DWORD>(-1) || got == 0)
            break;
        for (DWORD i = 0; i < got / 2; i += 2) {
            left.push_back(block[i] / 32768.0f);
            right.push_back(block[i + 1] / 32768.0f);
        }
    }
    BASS_StreamFree(SongStream);
    SongStream = 0;
}

// Best of three runs of the limiter over the sound, in blocks as the mixer sends them.
double TimeLimiter(const std::vector<float>& left, const std::vector<float>& right, float gain)
{
    double best = 1e30;
    for (int run = 0; run < 3; ++run) {
        std::vector<float> l(left), r(right);
        for (std::size_t i = 0; i < l.size(); ++i) {
            l[i] *= gain;
            r[i] *= gain;
        }
        audiolib::PeakLimiter limiter(kRate);
        best = std::min(best, bench::TimeSeconds([&] {
                            for (std::size_t at = 0; at < l.size(); at += kBlock)
                                limiter.process(l.data() + at, r.data() + at, std::min(kBlock, l.size() - at));
                        }));
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string song = argc > 1 ? argv[1] : bench::kDefaultSong;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 120.0;
    const std::string banks = argc > 3 ? argv[3] : ExecutableFolder();
    if (!fs::exists(song) || !(seconds > 0)) {
        std::fprintf(stderr, "usage: bench_limiter [song.mid] [seconds] [folder of the sound banks]\n");
        return 1;
    }
    // The engine's default polyphony.
    if (!bench::StartEngine(banks, 64, true))
        return 1;
    SongPath = song;

    const auto frames = static_cast<std::size_t>(seconds * kRate);
    std::vector<float> left, right;
    double synthesis = 1e30;
    for (int run = 0; run < 3; ++run)
        synthesis = std::min(synthesis, bench::TimeSeconds([&] { Render(song, frames, left, right); }));
    if (left.empty()) {
        std::fprintf(stderr, "cannot render %s\n", song.c_str());
        return 1;
    }
    const double resting = TimeLimiter(left, right, 1.0f);
    const double limiting = TimeLimiter(left, right, 4.0f);

    std::printf("song %s, %.0f s rendered, banks in %s\n", song.c_str(), left.size() / kRate, banks.c_str());
    std::printf("synthesis                                  %8.4f s\n", synthesis);
    std::printf("limiter below its knee / synthesis        %8.5f   (%.4f s; goal <= 0.02)\n", resting / synthesis,
                resting);
    std::printf("limiter limiting all the time / synthesis %8.5f   (%.4f s; goal <= 0.02)\n", limiting / synthesis,
                limiting);
    BASS_Free();
    return 0;
}
