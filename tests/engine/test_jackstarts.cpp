// Engine starts on a JACK server never hang in the device scans: 50 starts and frees in a
// row, each listing the audio devices and the MIDI inputs and opening an input, as the
// window's start does. A start that hangs ends the program (with the start it hung at)
// instead of leaving it waiting for good.

#include "audiolib.h"
#include "enginestate.h"
#include "jackserver.h"
#include "midiengine.h"
#include "mididevices.h"
#include "support/liveengine.h"
#include "support/tempfolder.h"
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
                  std::fprintf(stderr, "hung at engine start %d\n", at.load());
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
    PrepareLiveStart(banks.path());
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

}  // namespace
