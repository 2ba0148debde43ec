// Time of exporting a multi-track MIDI song to WAV through the audio library (decoding
// stream, PCM encoder, blocks of 32,769 bytes as the export pulls them), the whole process
// (this program run again as a child: start, bank, song, file, end), against the FluidSynth
// command-line player rendering the same song with the same bank at the same polyphony
// (`fluidsynth -ni -F`, the whole process too). The two alternate, `rounds` times (at
// least 5); prints the median and spread of each and the ratios round by round (goal:
// <= 1.0).
//
// Usage: bench_export [song.mid] [bank.sf2] [rounds]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audiolib.h"
#include "benchutil.h"

namespace {

constexpr int kPolyphony = 64;

// Our export, in the child: exit 0 when the file was made.
int ExportWithLibrary(const std::string& song, const std::string& bank, const std::string& out)
{
    if (!BASS_Init(0, 44100, 0, nullptr, nullptr))
        return 1;
    BASS_SetConfig(BASS_CONFIG_MIDI_VOICES, kPolyphony);
    const HSOUNDFONT font = BASS_MIDI_FontInit(bank.c_str(), 0);
    BASS_MIDI_FONT f{font, -1, 0};
    if (!font || !BASS_MIDI_StreamSetFonts(0, &f, 1))
        return 1;
    const HSTREAM s = BASS_MIDI_StreamCreateFile(FALSE, song.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_UNICODE, 0);
    if (!s)
        return 1;
    const HENCODE enc = BASS_Encode_Start(s, out.c_str(), BASS_ENCODE_PCM | BASS_ENCODE_AUTOFREE, nullptr, nullptr);
    if (!enc)
        return 1;
    std::vector<char> block(32769);
    while (BASS_ChannelIsActive(s) == BASS_ACTIVE_PLAYING && BASS_Encode_IsActive(enc) == BASS_ACTIVE_PLAYING)
        if (BASS_ChannelGetData(s, block.data(), DWORD(block.size())) == DWORD(-1))
            break;
    BASS_StreamFree(s);
    BASS_Free();
    BASS_MIDI_StreamSetFonts(0, nullptr, 0);
    BASS_MIDI_FontFree(font);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::string(argv[1]) == "--export")
        return ExportWithLibrary(argv[2], argv[3], argv[4]);
    const std::string song = argc > 1 ? argv[1] : bench::kDefaultSong;
    const std::string bank = argc > 2 ? argv[2] : "/usr/share/sounds/sf2/FluidR3_GM.sf2";
    const TempFolder dir("vorlane-bench");

    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;

    const double songSeconds = bench::SongSeconds(song);
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const auto runs =
        bench::Alternate(rounds,
                         {bench::ProcessMeasurement({self, "--export", song, bank, dir.file("ours.wav")}),
                          bench::ProcessMeasurement(bench::FluidSynthRender(
                              dir.file("fluidsynth.wav"), {bank}, song,
                              {"-T", "wav", "-O", "s16", "-o", "synth.polyphony=" + std::to_string(kPolyphony)}))});
    std::printf("song: %s (%.1f s)\nbank: %s\n%d voices, %d rounds\n", song.c_str(), songSeconds, bank.c_str(),
                kPolyphony, rounds);
    bench::PrintSamples("library export to WAV", runs[0]);
    bench::PrintSamples("fluidsynth -F", runs[1]);
    bench::PrintRatio("library / fluidsynth", runs[0], runs[1], "<= 1.0");
    return 0;
}
