// Export speed: renders one MIDI file to WAV and MP3 through the engine and compares the
// time with the FluidSynth command-line player, TiMidity++ and FluidSynth followed by LAME
// on the same sound banks. Prints ratios (ours / theirs, lower is better); asserts nothing.
//
// Usage: bench_songexport [song.mid] [folder of the sound banks]
// Defaults: a multi-track song of the planetblupi-music-midi package and the folder of this
// program, where the build makes the shipped banks.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Equalizer.h"
#include "benchutil.h"
#include "enginehooks.h"
#include "midiengine.h"
#include "songexport.h"
#include "songplayer.h"
#include "songvalues.h"
#include "utility.h"

namespace fs = std::filesystem;

namespace {

using bench::TimeCommand;
using bench::TimeSeconds;

void PrintRatio(const char* what, double ours, double theirs, const char* goal)
{
    if (theirs <= 0) {
        std::printf("%-48s   n/a (the other program failed or is missing)\n", what);
        return;
    }
    std::printf("%-48s %6.2f   (%.2f s / %.2f s; goal %s)\n", what, ours / theirs, ours, theirs, goal);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string song = argc > 1 ? argv[1] : bench::kDefaultSong;
    const std::string banks = argc > 2 ? argv[2] : ExecutableFolder();
    if (!fs::exists(song)) {
        std::fprintf(stderr, "no song at %s\n", song.c_str());
        return 1;
    }
    const bench::ScratchFolder scratch("vorlane-bench-");
    const fs::path& out = scratch.path();

    std::vector<std::string> fontPaths;
    for (const char* name : FontFileNames)
        fontPaths.push_back((fs::path(banks) / name).string());

    bool equalizerOn = false;
    Hooks.ShowMessage = [](const std::string& text) { std::fprintf(stderr, "message: %s\n", text.c_str()); };
    Hooks.AskYesNo = [](const std::string&) { return false; };
    Hooks.EqualizerSwitchIsOn = [&] { return equalizerOn; };
    Hooks.ReapplyEqualizer = [] { SetEqualizerGains(3, 1, -1, 1, 3, 4); };

    SetExecutableFolder(banks);
    AudioDevice = 0;
    AutoPlay = 0;
    AutoMfx = 0;
    Polyphony = 256;
    try {
        InitAudioEngine();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    PlayerMode = 1;
    LoadMidiFile(song, false, false);
    if (SongStream == 0) {
        std::fprintf(stderr, "cannot load %s: %s\n", song.c_str(), GetStatusText().c_str());
        return 1;
    }
    std::printf("song %s, %s, banks in %s\n", song.c_str(), SongLengthText.c_str(), banks.c_str());

    const std::string wav = (out / "ours.wav").string();
    const double oursPlain = TimeSeconds([&] { ExportMidiFile(wav, ExportWav); });
    equalizerOn = true;
    AutoMfx = 1;
    LoadMidiFile(song, false, false);
    const double oursEq = TimeSeconds([&] { ExportMidiFile(wav, ExportWav); });
    equalizerOn = false;
    AutoMfx = 0;
    FreeEqualizerPair(SongStream, LiveStream);
    LoadMidiFile(song, false, false);
    const double oursMp3 = TimeSeconds([&] { ExportMidiFile((out / "ours.mp3").string(), ExportMp3_192); });

    // FluidSynth gives the most recently loaded bank the first choice: load them reversed.
    const std::string theirWav = (out / "theirs.wav").string();
    const std::vector<std::string> reversed(fontPaths.rbegin(), fontPaths.rend());
    const double fluidWav = TimeCommand(bench::FluidSynthRender(theirWav, reversed, song, {"-g", "0.5"}));

    std::vector<std::string> timidity = {"timidity", "-id", "-Ow", "-s", "44100", "-o", (out / "timidity.wav").string()};
    for (const std::string& font : fontPaths)
        timidity.insert(timidity.end(), {"-x", "soundfont " + font});
    timidity.push_back(song);
    const double timidityWav = TimeCommand(timidity);

    double fluidMp3 = -1.0;
    const double lameTime = TimeCommand({"lame", "--quiet", "-b", "192", theirWav, (out / "theirs.mp3").string()});
    if (fluidWav > 0 && lameTime > 0)
        fluidMp3 = fluidWav + lameTime;

    PrintRatio("WAV, equalizer and effects off / fluidsynth -F", oursPlain, fluidWav, "<= 1.0");
    PrintRatio("WAV, equalizer and automatic effects / fluidsynth -F", oursEq, fluidWav, "<= 1.2");
    PrintRatio("WAV, equalizer and effects off / timidity -Ow", oursPlain, timidityWav, "< 1.0");
    PrintRatio("MP3 192 kbps / fluidsynth -F + lame -b 192", oursMp3, fluidMp3, "<= 1.0");

    BASS_Free();
    return 0;
}
