// Engine starts on a JACK server never hang in the device scans: 50 starts and frees in a
// row, each listing the audio devices and the MIDI inputs and opening an input, as the
// window's start does. And the engine's end never hangs when its server stops at the same
// moment. A start or end that hangs ends the program (with the round it hung at) instead
// of leaving it waiting for good.

#include "audiolib.h"
#include "enginestate.h"
#include "jackserver.h"
#include "midiengine.h"
#include "mididevices.h"
#include "support/liveengine.h"
#include "support/tempfolder.h"
#include "synthbank.h"
#include "utility.h"
#include "virtualports.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Ends the process when the loop it watches has not finished in time.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock lock(mutex_);
              if (!done_.wait_for(lock, limit, [this] { return finished_; })) {
                  std::fprintf(stderr, "hung at round %d\n", at.load());
                  std::_Exit(1);
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        thread_.join();
    }

    std::atomic<int> at{0};

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread thread_;
};

TEST(JackStarts, FiftyStartsAndFreesListingTheDevicesNeverHang)
{
    testsupport::JackServer server(256);
    REQUIRE_JACK(server);
    TempFolder banks{"vorlane-jackstarts"};
    bankmaker::WriteSyntheticBank(banks.path() / "H_DataI.dat", {{"Sine", 0, 43}});
    bankmaker::WriteSyntheticBank(banks.path() / "H_DataD.dat", {{"Standard", 128, 40}});
    SetExecutableFolder(banks.path().string());
    AudioDevice = 1;  // the default output: JACK's
    PreloadSamples = 0;
    MuteChannel = 0;
    CreateVirtualMidiPorts();

    {
        Watchdog watchdog(240s);
        for (int start = 0; start < 50; ++start) {
            SCOPED_TRACE(start);
            watchdog.at = start;
            InitAudioEngine();
            ASSERT_FALSE(GetStatusText().starts_with("!")) << GetStatusText();
            std::vector<std::string> list;
            std::int16_t stored = 0;
            ListAudioDevices(list, stored);
            ASSERT_GE(list.size(), 3u);  // "No sound", "Default" and the server's playback
            const int in = MidiInputIndex("Vorlane Synth IN");
            ASSERT_GE(in, 0) << "no \"Vorlane Synth IN\" among the MIDI inputs";
            SelectMidiIn(static_cast<std::int16_t>(in));
            FreeEngine();
        }
    }
    SetExecutableFolder("");
}

// The engine ends (inputs, output, virtual ports) while its server stops: the two start
// together. One round: jackd takes a minute or more to end with clients closing.
TEST(JackStarts, TheEngineEndsWhenItsServerStopsAtTheSameMoment)
{
    TempFolder banks{"vorlane-jackstarts"};
    bankmaker::WriteSyntheticBank(banks.path() / "H_DataI.dat", {{"Sine", 0, 43}});
    bankmaker::WriteSyntheticBank(banks.path() / "H_DataD.dat", {{"Standard", 128, 40}});
    SetExecutableFolder(banks.path().string());
    AudioDevice = 1;
    PreloadSamples = 0;
    MuteChannel = 0;
    {
        Watchdog watchdog(300s);
        for (int round = 0; round < 1; ++round) {
            SCOPED_TRACE(round);
            watchdog.at = round;
            testsupport::JackServer server(256);
            REQUIRE_JACK(server);
            InitAudioEngine();
            ASSERT_FALSE(GetStatusText().starts_with("!")) << GetStatusText();
            ASSERT_TRUE(OpenVirtualInput());
            std::thread stop([&server, round] {
                std::this_thread::sleep_for(std::chrono::milliseconds(round * 2));
                server.Halt();  // jackd itself may take seconds to end with clients open
            });
            const auto began = std::chrono::steady_clock::now();
            ShutDownAudioEngine();
            RecordProperty("engine_end_ms_round_" + std::to_string(round),
                           static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - began)
                                                .count()));
            stop.join();
        }
    }
    SetExecutableFolder("");
}

}  // namespace
