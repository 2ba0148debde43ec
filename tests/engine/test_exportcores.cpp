// An export renders on several cores (FluidSynth's voice threads, parked before the first
// note): a real song's file is the same, byte for byte, on one, two and four cores.

#include "enginehooks.h"
#include "enginestate.h"
#include "songexport.h"
#include "songplayer.h"
#include "stream.h"
#include "support/playerengine.h"
#include "support/realsongs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// FluidSynth's helper threads ("mixer0", ...) alive in this process.
int HelperThreads()
{
    int helpers = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        helpers += name.rfind("mixer", 0) == 0;
    }
    return helpers;
}

std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DecodeCores {
public:
    explicit DecodeCores(int cores) { audiolib::SetDecodeCores(cores); }
    ~DecodeCores() { audiolib::SetDecodeCores(0); }
    DecodeCores(const DecodeCores&) = delete;
    DecodeCores& operator=(const DecodeCores&) = delete;
};

TEST(ExportCores, ARealSongExportsTheSameFileOnOneTwoAndFourCores)
{
    const std::vector<std::string> songs = PlanetblupiSongs();
    if (songs.empty())
        GTEST_SKIP() << "no MIDI files of planetblupi-music-midi under /usr/share";
    PlayerEngine engine(PlayerEngine::Banks::Shipped);
    AutoMfx = 1;  // the program's default: the multi-effects on the channels that ask for them
    const SongTimeBound bound(60);
    // music000: nine tracks, up to a few dozen voices at once, so every helper gets work.
    const std::string song = songs.front();
    ASSERT_NE(song.find("music000"), std::string::npos) << song;

    std::string reference;
    for (const int cores : {1, 2, 4}) {
        SCOPED_TRACE(std::to_string(cores) + " cores");
        const DecodeCores use(cores);
        int helpersSeen = -1;
        Hooks.ProcessMessages = [&] { helpersSeen = std::max(helpersSeen, HelperThreads()); };
        LoadMidiFile(song, false, false);
        const std::string wav = engine.file("cores" + std::to_string(cores) + ".wav");
        ExportMidiFile(wav, ExportWav);
        EXPECT_EQ(helpersSeen, cores - 1) << "the export did not run on " << cores << " cores";
        const std::string bytes = FileBytes(wav);
        ASSERT_GT(bytes.size(), 60u * 44100 * 4);
        if (cores == 1) {
            reference = bytes;
            continue;
        }
        ASSERT_EQ(bytes.size(), reference.size());
        const auto first = std::mismatch(bytes.begin(), bytes.end(), reference.begin()).first - bytes.begin();
        EXPECT_EQ(static_cast<std::size_t>(first), bytes.size()) << "first difference at byte " << first;
    }
    EXPECT_EQ(HelperThreads(), 0) << "the helpers outlived their export";
}

}  // namespace
