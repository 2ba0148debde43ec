#pragma once
// A JACK server of the test's own (dummy driver, no real-time; a long period by default,
// so that a loaded machine runs every cycle in time), under a name no other test uses,
// so that tests running side by side never see each other's ports. Every JACK client of
// the process (RtMidi, RtAudio, libjack) reaches it through JACK_DEFAULT_SERVER, which
// the server sets for its lifetime.

#include <fcntl.h>
#include <jack/jack.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class JackServer {
public:
    // realtime: the server and its clients' process threads run with real-time scheduling
    // when this process may have it (else without, as always; realtime() tells).
    explicit JackServer(int period = 1024, int rate = 44100, bool realtime = false)
        : realtime_(realtime && RealtimeAllowed())
    {
        // jackd now and then exits at start while another server registers at the same
        // moment; a second try under a fresh name gets through.
        for (int attempt = 0; attempt < 3; ++attempt) {
            start(period, rate);
            if (running_ || !installed_ || error_ != "jackd exited at start")
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(200 * (attempt + 1)));
        }
    }

    ~JackServer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        unsetenv("JACK_DEFAULT_SERVER");
    }

    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

private:
    void start(int period, int rate)
    {
        static int serial = 0;
        error_.clear();
        name_ = "vorlane-test-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
        const std::string p = std::to_string(period), r = std::to_string(rate);
        // A long client time-out: on a loaded machine a late client is waited for, not
        // thrown out.
        std::vector<std::string> args = {"jackd", "-n", name_, realtime_ ? "-R" : "--no-realtime", "-t",
                                         "10000", "-d", "dummy", "-r", r, "-p", p};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // The server goes with the test, also when the test dies of a signal; told to
            // stop (not killed), so that it gives its slot in JACK's table of servers back.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(1);
            // jackd's banner and its notes would bury the test's own output.
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, 1);
            dup2(quiet, 2);
            execvp("jackd", argv.data());
            _exit(127);
        }
        if (pid_ < 0) {
            error_ = "jackd cannot be started: fork failed";
            return;
        }
        setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (Answers()) {
                running_ = true;
                return;
            }
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                installed_ = !(WIFEXITED(status) && WEXITSTATUS(status) == 127);
                error_ = installed_ ? "jackd exited at start" : "jackd is not installed";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        error_ = "jackd did not answer within 10 s";
    }

public:

    bool running() const { return running_; }
    bool realtime() const { return realtime_; }
    bool installed() const { return installed_; }
    const std::string& error() const { return error_; }
    const std::string& name() const { return name_; }

private:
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

    bool Answers() const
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
    std::string error_;
    pid_t pid_ = -1;
    bool running_ = false;
    bool installed_ = true;
};

}  // namespace testsupport

// Skips the current test when jackd is not installed; fails it when jackd is there but
// its server did not come up.
#define REQUIRE_JACK(server)                                             \
    do {                                                                 \
        if (!(server).installed())                                       \
            GTEST_SKIP() << "no JACK server: " << (server).error();      \
        ASSERT_TRUE((server).running()) << "JACK: " << (server).error(); \
    } while (0)
