// Device lists and MIDI input selection, with JACK clients of a server of the test's own
// as the MIDI inputs and the live path wired on the "No sound" device.

#include <gtest/gtest.h>
#include <rtmidi/RtMidi.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "enginestate.h"
#include "jackserver.h"
#include "support/liverig.h"
#include "mididevices.h"

namespace {

using namespace std::chrono_literals;

// The inputs the library reports open.
std::vector<DWORD> OpenInputs()
{
    std::vector<DWORD> open;
    // Stops at the first index without a record, and never looks past 32.
    for (DWORD i = 0; i < 32; ++i) {
        BASS_MIDI_DEVICEINFO info{};
        if (!BASS_MIDI_InGetDeviceInfo(i, &info))
            break;
        if (info.flags & BASS_DEVICE_INIT)
            open.push_back(i);
    }
    return open;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 3000ms)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Polls every 5 ms; returns false once the deadline has passed without done() becoming true.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class MidiDevices : public testing::Test {
protected:
    // n sources named "keyboard-0".. on the test's JACK server: the library's inputs 0..n-1.
    void MakeSources(int n)
    {
        for (int i = 0; i < n; ++i) {
            // Each source is an RtMidiOut client of its own, kept in sources_ so its port stays
            // alive for the whole test.
            auto out = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, "vorlane-test-keyboards");
            out->openVirtualPort("keyboard-" + std::to_string(i));
            sources_.push_back(std::move(out));
        }
    }
    // The bytes are taken by value because sendMessage needs a pointer to a vector.
    void Play(int source, std::vector<unsigned char> bytes) { sources_[source]->sendMessage(&bytes); }
    void TearDown() override
    {
        // All 32 input slots are freed, and the two device settings are put back to fixed values
        // so the next test starts from the same state.
        for (std::int16_t i = 0; i < 32; ++i)
            BASS_MIDI_InFree(i);
        MidiInDevice = 0;
        AudioDevice = 1;
    }

    testsupport::JackServer server_;
    LiveRig rig_;
    // Members are destroyed in reverse order, so the sources close before the rig and the server
    // go.
    std::vector<std::unique_ptr<RtMidiOut>> sources_;
};

TEST_F(MidiDevices, AudioListStartsWithTheLibrarysDevice0AndReturnsTheStoredIndexUnchecked)
{
    AudioDevice = 300;
    std::vector<std::string> list;
    std::int16_t index = -1;
    ListAudioDevices(list, index);
    // 300 is past any device, yet it comes back unchanged.
    EXPECT_EQ(index, 300);
    BASS_DEVICEINFO zero{};
    ASSERT_TRUE(BASS_GetDeviceInfo(0, &zero));
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0], zero.name);
    // One entry per device the library gives a record for, in device order.
    for (DWORD d = 0; d < list.size(); ++d) {
        BASS_DEVICEINFO info{};
        ASSERT_TRUE(BASS_GetDeviceInfo(d, &info)) << d;
        EXPECT_EQ(list[d], info.name) << d;
    }
    BASS_DEVICEINFO beyond{};
    // The device after the last listed one has no record, so the list is exactly as long as the
    // library's device set.
    EXPECT_FALSE(BASS_GetDeviceInfo(static_cast<DWORD>(list.size()), &beyond));
}

TEST_F(MidiDevices, MidiListNamesEveryInputInOrder)
{
    REQUIRE_JACK(server_);
    MakeSources(3);
    MidiInDevice = 2;
    std::vector<std::string> list;
    std::int16_t index = -1;
    ListMidiInDevices(list, index);
    EXPECT_EQ(index, 2);
    ASSERT_EQ(list.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(list[i].find("keyboard-" + std::to_string(i)), std::string::npos) << list[i];
}

TEST_F(MidiDevices, WithNoInputTheListIsEmptyAndTheStoredIndexIsReturned)
{
    REQUIRE_JACK(server_);
    MidiInDevice = 4;
    // The stale entry shows that the list is cleared, not appended to.
    std::vector<std::string> list = {"stale"};
    std::int16_t index = -1;
    ListMidiInDevices(list, index);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(index, 4);
    SelectMidiIn(0);  // nothing to open, nothing breaks
    EXPECT_TRUE(OpenInputs().empty());
}

TEST_F(MidiDevices, WithNoMidiSystemTheListIsEmpty)
{
    if (access("/dev/snd/seq", R_OK | W_OK) == 0)
        GTEST_SKIP() << "the ALSA sequencer is there: this machine has a MIDI system";
    // A server name nobody runs: JACK does not answer either.
    setenv("JACK_DEFAULT_SERVER", "vorlane-test-nobody", 1);
    MidiInDevice = 1;
    std::vector<std::string> list = {"stale"};
    std::int16_t index = -1;
    ListMidiInDevices(list, index);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(index, 1);
    SelectMidiIn(1);
    EXPECT_TRUE(OpenInputs().empty());
}

TEST_F(MidiDevices, SelectingClosesEveryListedInputWithAResetThenOpensTheChosenOne)
{
    REQUIRE_JACK(server_);
    MakeSources(3);
    OpenMidiIn(0);
    OpenMidiIn(2);
    ASSERT_EQ(OpenInputs(), (std::vector<DWORD>{0, 2}));
    SynthMode = 3;
    // Both values are markers: a reset must bring the volume back to 127, while the mode must stay
    // 3.
    ChannelVolume[5] = 3;

    SelectMidiIn(1);
    EXPECT_EQ(OpenInputs(), std::vector<DWORD>{1});
    EXPECT_EQ(ChannelVolume[5].load(), 127) << "the closes reset the MIDI system";
    EXPECT_EQ(SynthMode.load(), 3) << "in its current mode";

    // Only the chosen input reaches the filter.
    Play(0, {0x90, 60, 40});
    Play(1, {0x91, 62, 90});
    ASSERT_TRUE(WaitUntil([] { return ChannelVelocity[1].load() == 90; }));
    // The extra 100 ms gives a late message from source 0 time to arrive; velocity 40 on channel 0
    // would then show through.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ChannelVelocity[0].load(), 0);
}

TEST_F(MidiDevices, SelectingANumberBeyondTheListLeavesNoInputOpen)
{
    REQUIRE_JACK(server_);
    MakeSources(3);
    SelectMidiIn(2);
    ASSERT_EQ(OpenInputs(), std::vector<DWORD>{2});
    // 3 and 31 are past the three sources and -1 is negative; each selection still closes input 2
    // and opens nothing.
    for (std::int16_t beyond : {std::int16_t{3}, std::int16_t{31}, std::int16_t{-1}}) {
        SelectMidiIn(beyond);
        EXPECT_TRUE(OpenInputs().empty()) << beyond;
    }
}

TEST_F(MidiDevices, AfterCloseNoMessageReachesTheFilter)
{
    REQUIRE_JACK(server_);
    MakeSources(1);
    OpenMidiIn(0);
    Play(0, {0x92, 64, 70});
    // Velocity 70 on channel 2 proves the input is open and delivering before it is closed.
    ASSERT_TRUE(WaitUntil([] { return ChannelVelocity[2].load() == 70; }));
    ChannelVolume[5] = 3;
    CloseMidiIn(0);
    EXPECT_EQ(ChannelVolume[5].load(), 127) << "the close resets the MIDI system";
    EXPECT_TRUE(OpenInputs().empty());
    Play(0, {0x92, 64, 20});
    std::this_thread::sleep_for(150ms);
    // The second note, velocity 20, must not arrive, so the value stays at the 70 from before the
    // close.
    EXPECT_EQ(ChannelVelocity[2].load(), 70);
}

}  // namespace
