// The whole live road on the "No sound" device: the engine started as the window starts
// it, raw bytes handed to the input procedure, and the live stream's sound.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "enginestate.h"
#include "support/liverig.h"
#include "synthbank.h"
#include "support/tempfolder.h"

namespace {

using namespace std::chrono_literals;

// Peak of the latest output of the playing live stream.
double LivePeak()
{
    std::vector<std::int16_t> samples(4096);
    const DWORD got = BASS_ChannelGetData(LiveStream, samples.data(), static_cast<DWORD>(samples.size() * 2));
    if (got == static_cast<DWORD>(-1))
        return -1;
    double peak = 0;
    for (std::size_t i = 0; i < got / 2; ++i)
        peak = std::max(peak, std::abs(static_cast<double>(samples[i])));
    return peak;
}

// Waits (up to a second) for the live stream to sound, or checks that it stays silent for
// a quarter of a second.
bool Sounds()
{
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(50ms);
        if (LivePeak() > 300)
            return true;
    }
    return false;
}
bool StaysSilent()
{
    std::this_thread::sleep_for(250ms);
    return LivePeak() == 0;
}

void Feed(const std::vector<std::uint8_t>& bytes)
{
    MidiInProc(0, 0.0, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr);
}

TEST(LiveRoad, RawInputReachesTheLiveStreamFilteredAndSounds)
{
    // Bank 0 holds its piano as preset 43 and the drum bank its standard kit as 40: only
    // the swapped programs sound.
    TempFolder folder("vorlane-liveroad");
    using bankmaker::Wave;
    bankmaker::WriteSyntheticBank(folder.path() / "H_DataI.dat", {{"Piano", 0, 43, Wave::Sine, 0.5}});
    bankmaker::WriteSyntheticBank(folder.path() / "H_DataD.dat", {{"Standard", 128, 40, Wave::Square, 0.5}});
    bankmaker::WriteSyntheticBank(folder.path() / "H_DataB.dat", {{"Second", 1, 0, Wave::Saw, 0.5}});
    bankmaker::WriteSyntheticBank(folder.path() / "H_DataIce.dat", {{"Third", 2, 0, Wave::Saw, 0.5}});
    SetExecutableFolder(folder.path().string());
    ResetLiveValues();
    AudioDevice = 0;
    PreloadSamples = 0;
    MuteChannel = 0;
    InitAudioEngine();
    ASSERT_NE(LiveStream.load(), 0u);
    EXPECT_EQ(SynthMode, 0);
    EXPECT_TRUE(StaysSilent());

    Feed({0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});  // GM System On
    EXPECT_EQ(SynthMode, 1);
    EXPECT_EQ(MidiInActivity, 1);

    // The bass drum's group is at level 0: its note goes out as a note-off.
    DrumLevels[0] = 0;
    Feed({0x99, 36, 100});
    EXPECT_EQ(DrumGroupActivity[0], 1);
    EXPECT_EQ(ChannelVelocity[9], 100);
    EXPECT_TRUE(StaysSilent());

    Feed({0x99, 38, 100});
    EXPECT_TRUE(Sounds()) << "the snare of kit 40 does not sound";
    Feed({0x89, 38, 0});
    EXPECT_TRUE(StaysSilent());

    // Two notes with running status on channel 0, which plays program 0 as preset 43.
    Feed({0x90, 60, 100, 64, 90});
    EXPECT_EQ(PianoNotes[60].count, 1u);
    EXPECT_EQ(PianoNotes[64].dyn, 90);
    EXPECT_EQ(ChannelVelocity[0], 90);
    EXPECT_TRUE(Sounds()) << "the piano does not sound";
    // A system-exclusive message the engine does not act on itself reaches the live
    // synthesizer: GM master volume at half (8192 of 16383) halves the held notes' level.
    std::this_thread::sleep_for(200ms);
    const double full = LivePeak();
    Feed({0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x40, 0xF7});
    std::this_thread::sleep_for(300ms);
    const double half = LivePeak();
    EXPECT_GT(half, full * 0.35) << full;
    EXPECT_LT(half, full * 0.65) << full;
    Feed({0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x7F, 0x7F, 0xF7});
    Feed({0xB0, 123, 0});
    EXPECT_EQ(PianoNotes[60].count, 0u);
    EXPECT_TRUE(StaysSilent());

    BASS_Free();
    SetExecutableFolder("");
    ResetLiveValues();
}

}  // namespace
