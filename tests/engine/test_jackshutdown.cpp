// The engine's end never hangs when its JACK server stops at the same moment: the inputs,
// the output and the virtual ports are freed while the server goes. An end that hangs
// ends the program instead of leaving it waiting for good.

#include "enginestate.h"
#include "jackserver.h"
#include "midiengine.h"
#include "support/liveengine.h"
#include "support/tempfolder.h"
#include "utility.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(JackShutdown, TheEngineEndsWhileItsServerStops)
{
    testsupport::JackServer server(256);
    REQUIRE_JACK(server);
    TempFolder banks{"vorlane-jackshutdown"};
    PrepareLiveStart(banks.path());
    InitAudioEngine();
    ASSERT_FALSE(GetStatusText().starts_with("!")) << GetStatusText();
    ASSERT_TRUE(OpenVirtualInput());

    std::atomic<bool> ended{false};
    std::thread watchdog([&ended] {
        for (int i = 0; i < 1200 && !ended.load(); ++i)
            std::this_thread::sleep_for(100ms);
        if (!ended.load()) {
            std::fprintf(stderr, "the engine's end hung while its server stopped\n");
            std::_Exit(1);
        }
    });
    // jackd itself takes a while to end with clients going at the same moment: that wait
    // is the server's, on its own thread.
    std::thread stop([&server] { server.Halt(); });
    ShutDownAudioEngine();
    ended = true;
    stop.join();
    watchdog.join();
    SetExecutableFolder("");
}

}  // namespace
