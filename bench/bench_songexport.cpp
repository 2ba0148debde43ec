// Export of a real song, whole processes against whole processes: the engine's export
// (this program run again as a child: start, banks, song, export, end) against
// `timidity -Ow` and `fluidsynth -F` on the same banks at the same polyphony, each run
// several times, alternated, with the median and the spread of each printed. Prints
// ratios of the medians (ours / theirs, lower is better); asserts nothing.
//
// The long song is the given song played over and over until it lasts at least ten
// minutes (bench/songfiles.h: every track again, moved on by the song's length); the
// excerpt is its first second. Ratios: WAV against timidity and fluidsynth on the long
// song (banks preloaded, the option's default), WAV against timidity on the excerpt with
// the samples loaded on first use, MP3 at 192 kbps against WAV, and the peak resident
// memory of the export against one FluidSynth synth rendering the same song.
//
// Usage: bench_songexport [song.mid] [folder of the sound banks] [rounds]
// Defaults: a multi-track song of the planetblupi-music-midi package, the folder of this
// program (where the build makes the shipped banks), 3 rounds.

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

namespace fs = std::filesystem;

namespace {

// The engine's default polyphony; the other programs are given the same.
constexpr int kPolyphony = 64;
constexpr double kLongSongSeconds = 600.0;

// The child: one export, as the program would do it. Exit 0 when the file was made.
int ExportChild(const std::string& format, const std::string& song, const std::string& out, const std::string& banks,
                bool preload)
{
    if (!bench::StartEngine(banks, kPolyphony, preload))
        return 1;
    LoadMidiFile(song, false, false);
    if (SongStream == 0)
        return 1;
    ExportMidiFile(out, format == "mp3" ? ExportMp3_192 : ExportWav);
    BASS_Free();
    return fs::exists(out) ? 0 : 1;
}

double SongSeconds(const std::string& song)
{
    if (!BASS_Init(0, 44100, 0, nullptr, nullptr))
        return -1;
    const HSTREAM s = BASS_MIDI_StreamCreateFile(FALSE, song.c_str(), 0, 0, BASS_STREAM_DECODE, 0);
    const double seconds = s ? BASS_ChannelBytes2Seconds(s, BASS_ChannelGetLength(s, BASS_POS_BYTE)) : -1;
    BASS_StreamFree(s);
    BASS_Free();
    return seconds;
}

std::vector<std::string> Timidity(const std::vector<std::string>& banks, const std::string& song,
                                  const std::string& wav)
{
    std::vector<std::string> args = {"timidity", "-id", "-Ow", "-s", "44100", "-p", std::to_string(kPolyphony),
                                     "-o",       wav};
    for (const std::string& bank : banks)
        args.insert(args.end(), {"-x", "soundfont " + bank});
    args.push_back(song);
    return args;
}

std::vector<std::string> FluidSynth(const std::vector<std::string>& banks, const std::string& song,
                                    const std::string& wav)
{
    // FluidSynth gives the bank loaded last the first choice: load them reversed.
    const std::vector<std::string> reversed(banks.rbegin(), banks.rend());
    return bench::FluidSynthRender(wav, reversed, song,
                                   {"-g", "0.5", "-o", "synth.polyphony=" + std::to_string(kPolyphony)});
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 7 && std::string(argv[1]) == "--export")
        return ExportChild(argv[2], argv[3], argv[4], argv[5], std::string(argv[6]) == "1");

    const std::string song = argc > 1 ? argv[1] : bench::kDefaultSong;
    const std::string banks = argc > 2 ? argv[2] : ExecutableFolder();
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    bench::SmfFile smf;
    const double seconds = SongSeconds(song);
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
    std::vector<std::string> fontPaths;
    for (const char* name : FontFileNames)
        fontPaths.push_back((fs::path(banks) / name).string());

    const std::string self = fs::canonical("/proc/self/exe").string();
    const auto ours = [&](const char* format, const std::string& which, const char* file, bool preload) {
        return bench::ProcessMeasurement(
            {self, "--export", format, which, scratch.file(file), banks, preload ? "1" : "0"});
    };
    std::printf("song %s (%.1f s) played %d times (%.1f min); banks in %s; %d voices; %d rounds\n", song.c_str(),
                seconds, times, seconds * times / 60, banks.c_str(), kPolyphony, rounds);

    const auto longRuns =
        bench::Alternate(rounds,
                         {ours("wav", longSong, "ours.wav", true), ours("mp3", longSong, "ours.mp3", true),
                          bench::ProcessMeasurement(Timidity(fontPaths, longSong, scratch.file("timidity.wav"))),
                          bench::ProcessMeasurement(FluidSynth(fontPaths, longSong, scratch.file("fluidsynth.wav")))});
    const auto shortRuns =
        bench::Alternate(std::max(rounds, 5),
                         {ours("wav", excerpt, "ours-excerpt.wav", false),
                          bench::ProcessMeasurement(Timidity(fontPaths, excerpt, scratch.file("t-excerpt.wav")))});
    const bench::Samples &wav = longRuns[0], &mp3 = longRuns[1], &timidity = longRuns[2], &fluid = longRuns[3];

    std::printf("long song:\n");
    bench::PrintSamples("export to WAV (samples preloaded)", wav);
    bench::PrintSamples("export to MP3 192 kbps (samples preloaded)", mp3);
    bench::PrintSamples("timidity -Ow", timidity);
    bench::PrintSamples("fluidsynth -F", fluid);
    std::printf("one-second excerpt:\n");
    bench::PrintSamples("export to WAV (samples on first use)", shortRuns[0]);
    bench::PrintSamples("timidity -Ow", shortRuns[1]);
    std::printf("ratios of the medians:\n");
    bench::PrintRatio("WAV / timidity -Ow, long song", wav, timidity, "<= 0.7");
    bench::PrintRatio("WAV / fluidsynth -F, long song", wav, fluid, "<= 0.5");
    bench::PrintRatio("WAV / timidity -Ow, excerpt, samples on first use", shortRuns[0], shortRuns[1], "<= 1.0");
    bench::PrintRatio("MP3 192 kbps / WAV, long song", mp3, wav, "<= 1.1");
    if (wav.maxRssKb > 0 && fluid.maxRssKb > 0)
        std::printf("  %-52s %6.2f   (goal <= 1.2)\n", "peak resident memory, export / fluidsynth -F",
                    double(wav.maxRssKb) / double(fluid.maxRssKb));
    return 0;
}
