#pragma once
// A JACK server of the test's own (dummy driver, no real-time; a long period by default,
// so that a loaded machine runs every cycle in time), under a name no other test uses,
// so that tests running side by side never see each other's ports. Every JACK client of
// the process (RtMidi, RtAudio, libjack) reaches it through JACK_DEFAULT_SERVER, which
// the server sets for its lifetime.

#include <jack/jack.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/childprocess.h"

namespace testsupport {

class JackServer : public ServerProcess {
public:
    // realtime: the server and its clients' process threads run with real-time scheduling
    // when this process may have it (else without, as always; realtime() tells).
    explicit JackServer(int period = 1024, int rate = 44100, bool realtime = false)
        : realtime_(realtime && RealtimeAllowed())
    {
        // jackd now and then exits at start while another server registers at the same
        // moment; a second try under a fresh name gets through.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (start(period, rate) || !installed() || error() != "jackd exited at start")
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(200 * (attempt + 1)));
        }
    }

    ~JackServer()
    {
        Stop();
        unsetenv("JACK_DEFAULT_SERVER");
    }

    bool realtime() const { return realtime_; }
    const std::string& name() const { return name_; }

    // Stops the server with its clients still connected, as a user stopping it does.
    void Halt() { Stop(); }

    // The same, then starts it again under the same name. False when it did not come back.
    bool Restart()
    {
        Stop();
        return launch();
    }

private:
    bool start(int period, int rate)
    {
        static int serial = 0;
        name_ = "vorlane-test-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
        period_ = period;
        rate_ = rate;
        return launch();
    }

    bool launch()
    {
        // Every JACK client of the process, the probe below included, finds the server by it.
        setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        // A long client time-out: on a loaded machine a late client is waited for, not
        // thrown out.
        return Start({"jackd", "-n", name_, realtime_ ? "-R" : "--no-realtime", "-t", "10000", "-d", "dummy", "-r",
                      std::to_string(rate_), "-p", std::to_string(period_)},
                     {}, Answers);
    }

    static void Quiet(const char*) {}

    // Whether a thread of this process may take FIFO scheduling (asked of a thread that
    // ends right after).
    static bool RealtimeAllowed()
    {
        bool allowed = false;
        std::thread probe([&allowed] {
            sched_param param{};
            param.sched_priority = sched_get_priority_min(SCHED_FIFO);
            allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
        });
        probe.join();
        return allowed;
    }

    static bool Answers()
    {
        jack_set_error_function(Quiet);
        jack_status_t status{};
        jack_client_t* c = jack_client_open("vorlane-test-probe", JackNoStartServer, &status);
        jack_set_error_function(nullptr);
        if (!c)
            return false;
        jack_client_close(c);
        return true;
    }

    bool realtime_ = false;
    std::string name_;
    int period_ = 1024;
    int rate_ = 44100;
};

}  // namespace testsupport

// Skips the current test when jackd is not installed; fails it when jackd is there but
// its server did not come up.
#define REQUIRE_JACK(server) REQUIRE_SERVER(server, "JACK server")
