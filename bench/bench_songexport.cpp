// Export of a real song, whole processes against whole processes: the engine's export
// (this program run again as a child: start with the program's defaults, banks, song,
// export, end) against `timidity -Ow` and `fluidsynth -F` at the same polyphony, each run
// at least five times, alternated, with the median and the spread of each printed. The
// other programs play FluidR3_GM, the shipped banks' source, at the song's own program
// numbers, so every side plays the same presets (benchutil.h, kFluidR3). Ratios are taken
// round by round (ours / theirs, lower is better): their median and range; asserts nothing.
//
// The long song is the given song played over and over until it lasts at least twenty
// minutes (bench/songfiles.h: every track again, moved on by the song's length); the
// excerpt is its first second. Printed: WAV against timidity and fluidsynth on the long
// song with the samples preloaded (the program's default) and loaded on first use, the
// excerpt both ways against timidity, MP3 at 192 kbps against WAV, and the peak resident
// memory of the export against FluidSynth rendering the same song.
//
// Usage: bench_songexport [song.mid] [folder of the sound banks] [rounds]
// Defaults: a multi-track song of the planetblupi-music-midi package, the folder of this
// program (where the build makes the shipped banks), 5 rounds.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "benchutil.h"
#include "enginestate.h"
#include "songexport.h"
#include "songfiles.h"
#include "stream.h"

namespace fs = std::filesystem;

namespace {

// The engine's default polyphony; the other programs are given the same.
constexpr int kPolyphony = 64;
constexpr double kLongSongSeconds = 1200.0;

// The child: one export, as the program would do it. Exit 0 when the file was made.
int ExportChild(const std::string& format, const std::string& song, const std::string& out, const std::string& banks,
                bool preload)
{
    // BENCH_CORES=n exports on n cores instead of the default, for comparing.
    if (const char* cores = std::getenv("BENCH_CORES"))
        audiolib::SetDecodeCores(std::atoi(cores));
    if (const char* piece = std::getenv("BENCH_PIECE"))
        audiolib::SetDecodePieceFrames(static_cast<std::size_t>(std::atoi(piece)));
    if (!bench::StartEngine(banks, kPolyphony, preload))
        return 1;
    LoadMidiFile(song, false, false);
    if (SongStream == 0)
        return 1;
    ExportMidiFile(out, format == "mp3" ? ExportMp3_192 : ExportWav);
    BASS_Free();
    return fs::exists(out) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 7 && std::string(argv[1]) == "--export")
        return ExportChild(argv[2], argv[3], argv[4], argv[5], std::string(argv[6]) == "1");

    const std::string song = argc > 1 ? argv[1] : bench::kDefaultSong;
    const std::string banks = argc > 2 ? argv[2] : ExecutableFolder();
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    bench::SmfFile smf;
    const double seconds = bench::SongSeconds(song);
    if (!bench::ReadSmfFile(song, smf) || !(seconds > 0)) {
        std::fprintf(stderr, "cannot read the song %s\n", song.c_str());
        return 1;
    }
    const TempFolder scratch("vorlane-bench");
    const int times = static_cast<int>(std::ceil(kLongSongSeconds / seconds));
    const std::string longSong = scratch.file("long.mid"), excerpt = scratch.file("excerpt.mid");
    if (!bench::WriteSmfFile(longSong, bench::Repeated(smf, times)) ||
        !bench::WriteSmfFile(excerpt, bench::Excerpt(smf, 1.0))) {
        std::fprintf(stderr, "cannot write the songs in %s\n", scratch.path().c_str());
        return 1;
    }
    const std::string self = fs::canonical("/proc/self/exe").string();
    const auto ours = [&](const char* format, const std::string& which, const char* file, bool preload) {
        return bench::ProcessMeasurement(
            {self, "--export", format, which, scratch.file(file), banks, preload ? "1" : "0"});
    };
    const auto timidity = [&](const std::string& which, const char* file) {
        return bench::ProcessMeasurement(bench::TimidityRender(scratch.file(file), which, kPolyphony));
    };
    const auto fluidsynth = [&](const std::string& which, const char* file) {
        return bench::ProcessMeasurement(
            bench::FluidSynthRender(scratch.file(file), {bench::kFluidR3}, which,
                                    {"-g", "0.5", "-o", "synth.polyphony=" + std::to_string(kPolyphony)}));
    };
    std::printf("song %s (%.1f s) played %d times (%.1f min); banks in %s; others on %s; %d voices; %d rounds\n",
                song.c_str(), seconds, times, seconds * times / 60, banks.c_str(), bench::kFluidR3, kPolyphony, rounds);
    std::fflush(stdout);

    const auto longRuns =
        bench::Alternate(rounds,
                         {ours("wav", longSong, "ours.wav", true), ours("wav", longSong, "ours-first-use.wav", false),
                          ours("mp3", longSong, "ours.mp3", true), timidity(longSong, "timidity.wav"),
                          fluidsynth(longSong, "fluidsynth.wav")});
    const auto shortRuns = bench::Alternate(rounds,
                                            {ours("wav", excerpt, "ours-excerpt.wav", false),
                                             ours("wav", excerpt, "ours-excerpt-preloaded.wav", true),
                                             timidity(excerpt, "t-excerpt.wav"), fluidsynth(excerpt, "f-excerpt.wav")});
    const bench::Samples &wav = longRuns[0], &firstUse = longRuns[1], &mp3 = longRuns[2], &tim = longRuns[3],
                         &fluid = longRuns[4];

    std::printf("long song:\n");
    bench::PrintSamples("export to WAV (samples preloaded)", wav);
    bench::PrintSamples("export to WAV (samples on first use)", firstUse);
    bench::PrintSamples("export to MP3 192 kbps (samples preloaded)", mp3);
    bench::PrintSamples("timidity -Ow", tim);
    bench::PrintSamples("fluidsynth -F", fluid);
    std::printf("one-second excerpt:\n");
    bench::PrintSamples("export to WAV (samples on first use)", shortRuns[0]);
    bench::PrintSamples("export to WAV (samples preloaded)", shortRuns[1]);
    bench::PrintSamples("timidity -Ow", shortRuns[2]);
    bench::PrintSamples("fluidsynth -F", shortRuns[3]);
    std::printf("ratios, round by round:\n");
    bench::PrintRatio("WAV / timidity -Ow, long song", wav, tim, "<= 0.6");
    bench::PrintRatio("WAV / fluidsynth -F, long song", wav, fluid, "<= 0.5");
    bench::PrintRatio("WAV on first use / timidity -Ow, long song", firstUse, tim, "-");
    bench::PrintRatio("WAV on first use / fluidsynth -F, long song", firstUse, fluid, "-");
    bench::PrintRatio("WAV / timidity -Ow, excerpt, samples on first use", shortRuns[0], shortRuns[2], "<= 1.0");
    bench::PrintRatio("WAV / timidity -Ow, excerpt, samples preloaded", shortRuns[1], shortRuns[2], "-");
    bench::PrintRatio("WAV / fluidsynth -F, excerpt, samples on first use", shortRuns[0], shortRuns[3], "-");
    bench::PrintRatio("MP3 192 kbps / WAV, long song", mp3, wav, "<= 1.1");
    if (wav.maxRssKb > 0 && fluid.maxRssKb > 0)
        std::printf("  %-56s %6.3f  (goal <= 1.2; first use %.3f)\n", "peak resident memory, export / fluidsynth -F",
                    double(wav.maxRssKb) / double(fluid.maxRssKb), double(firstUse.maxRssKb) / double(fluid.maxRssKb));
    return 0;
}
