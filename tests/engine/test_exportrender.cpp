// How an export renders a real song: on several cores (FluidSynth's voice threads, parked
// before the first note) the file is the same, byte for byte, on one, two and four; with
// the equalizer run once on the channels that share it, the same as every channel through
// its own bands, to within 16-bit rounding.

#include "enginehooks.h"
#include "enginestate.h"
#include "songexport.h"
#include "songplayer.h"
#include "Equalizer.h"
#include "channelmix.h"
#include "stream.h"
#include "support/playerengine.h"
#include "support/realsongs.h"

#include <gtest/gtest.h>
#include <sndfile.h>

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
        // The prefix test rfind(..., 0) == 0 matches any thread whose name starts with "mixer",
        // and the bool adds 0 or 1 to the count, so the result is the number of such threads alive
        // at the moment of the call.
        helpers += name.rfind("mixer", 0) == 0;
    }
    return helpers;
}

std::vector<short> Samples(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    // When sf_open fails the vector is empty, which the callers' exact size checks then reject;
    // otherwise it holds frames × channels shorts, e.g. 2,646,000 frames × 2 channels = 5,292,000.
    std::vector<short> samples(file ? static_cast<std::size_t>(info.frames * info.channels) : 0);
    if (file) {
        sf_read_short(file, samples.data(), sf_count_t(samples.size()));
        sf_close(file);
    }
    return samples;
}

std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // The whole file is read, header included, so a byte comparison covers the header as well as
    // the samples.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DecodeCores {
public:
    // The destructor sets the cores back to 0 even when an ASSERT leaves the loop body early, so a
    // failed pass cannot carry its core count into the next pass or test.
    explicit DecodeCores(int cores) { audiolib::SetDecodeCores(cores); }
    ~DecodeCores() { audiolib::SetDecodeCores(0); }
    DecodeCores(const DecodeCores&) = delete;
    DecodeCores& operator=(const DecodeCores&) = delete;
};

class ExportRender : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::vector<std::string> songs = PlanetblupiSongs();
        if (songs.empty())
            GTEST_SKIP() << "no MIDI files of planetblupi-music-midi under /usr/share";
        // music000: nine tracks, up to a few dozen voices at once, so every helper gets work.
        song_ = songs.front();
        ASSERT_NE(song_.find("music000"), std::string::npos) << song_;
        AutoMfx = 1;  // the program's default: the multi-effects on the channels that ask for them
    }
    // Restores sharing after the equalizer test, which switches it off for one of its exports.
    void TearDown() override { audiolib::SetBandSharing(true); }

    PlayerEngine engine_{PlayerEngine::Banks::Shipped};
    SongTimeBound bound_{60};
    std::string song_;
};

TEST_F(ExportRender, ARealSongExportsTheSameFileOnOneTwoAndFourCores)
{
    PlayerEngine& engine = engine_;
    const std::string& song = song_;

    std::string reference;
    for (const int cores : {1, 2, 4}) {
        SCOPED_TRACE(std::to_string(cores) + " cores");
        const DecodeCores use(cores);
        // Starting at -1 means a hook that never fires fails the check even on one core, where the
        // expected count is 0.
        int helpersSeen = -1;
        // Keeps the highest helper count seen at any message pass during the export, so helpers
        // that start late are still counted.
        Hooks.ProcessMessages = [&] { helpersSeen = std::max(helpersSeen, HelperThreads()); };
        LoadMidiFile(song, false, false);
        const std::string wav = engine.file("cores" + std::to_string(cores) + ".wav");
        ExportMidiFile(wav, ExportWav);
        EXPECT_EQ(helpersSeen, cores - 1) << "the export did not run on " << cores << " cores";
        const std::string bytes = FileBytes(wav);
        // 60 s × 44100 frames × 4 bytes (two 16-bit channels) = 10,584,000 bytes of samples; the
        // header makes the file larger still.
        ASSERT_GT(bytes.size(), 60u * 44100 * 4);
        if (cores == 1) {
            reference = bytes;
            continue;
        }
        ASSERT_EQ(bytes.size(), reference.size());
        // std::mismatch reads reference over the length of bytes, which the ASSERT above makes
        // equal; it returns the end of bytes when nothing differs, so first equals the size.
        const auto first = std::mismatch(bytes.begin(), bytes.end(), reference.begin()).first - bytes.begin();
        EXPECT_EQ(static_cast<std::size_t>(first), bytes.size()) << "first difference at byte " << first;
    }
    // By now the last DecodeCores has gone out of scope, so no helper should be left.
    EXPECT_EQ(HelperThreads(), 0) << "the helpers outlived their export";
}

TEST_F(ExportRender, TheEqualizerRunOnceOnTheSharingChannelsSoundsAsOnEachChannel)
{
    const auto exportWith = [&](bool sharing, bool equalizer, const char* name) {
        audiolib::SetBandSharing(sharing);
        engine_.equalizerSwitchOn = equalizer;
        // Each export reinstalls the same six gains.
        Hooks.ReapplyEqualizer = [] { SetEqualizerGains(6.0f, -4.0f, 3.0f, -6.0f, 5.0f, 9.0f); };
        LoadMidiFile(song_, false, false);
        const std::string wav = engine_.file(name);
        ExportMidiFile(wav, ExportWav);
        return Samples(wav);
    };
    const std::vector<short> shared = exportWith(true, true, "shared.wav");
    const std::vector<short> own = exportWith(false, true, "own.wav");
    // The export with the equalizer switched off is the baseline that shows the gains actually
    // change the sound.
    const std::vector<short> plain = exportWith(true, false, "plain.wav");
    // 60 s × 44100 frames × 2 channels = 5,292,000 samples.
    ASSERT_EQ(shared.size(), 60u * 44100 * 2);
    ASSERT_EQ(own.size(), shared.size());
    ASSERT_EQ(plain.size(), shared.size());
    int worst = 0, equalizerMoved = 0;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < shared.size(); ++i) {
        const int d = std::abs(int(shared[i]) - int(own[i]));
        worst = std::max(worst, d);
        differing += d != 0;
        equalizerMoved = std::max(equalizerMoved, std::abs(int(plain[i]) - int(own[i])));
    }
    // The shared and per-channel paths may differ by one 16-bit step at most.
    EXPECT_LE(worst, 1) << differing << " samples differ";
    // Without an audible effect the check above would pass trivially, so the equalized export must
    // differ from the plain one by more than 1000 steps somewhere.
    EXPECT_GT(equalizerMoved, 1000) << "the equalizer did not change the sound";
}

}  // namespace
