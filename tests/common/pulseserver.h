#pragma once
// A PulseAudio daemon of the test's own with one null sink, in a temporary runtime folder,
// started and stopped by the test: every PulseAudio client of the process reaches it
// through PULSE_SERVER (and XDG_RUNTIME_DIR), which the server sets for its lifetime.
// JACK_DEFAULT_SERVER names no server meanwhile, so that the library's output takes
// PulseAudio even where a JACK server runs. PulseRecorder records the sink's monitor with
// parec.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/childprocess.h"

namespace testsupport {

class PulseServer : public ServerProcess {
public:
    static constexpr const char* kSink = "vorlane_null";

    explicit PulseServer(int rate = 44100)
    {
        char pattern[] = "/tmp/vorlane-pulse-XXXXXX";
        if (!mkdtemp(pattern)) {
            Fail("no temporary folder");
            return;
        }
        dir_ = pattern;
        std::filesystem::create_directories(dir_ / "home");
        server_ = "unix:" + (dir_ / "native").string();
        Remember("PULSE_SERVER", server_);
        Remember("XDG_RUNTIME_DIR", dir_.string());
        Remember("JACK_DEFAULT_SERVER", "vorlane-no-jack-" + std::to_string(getpid()));
        Start({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes",
               "--log-target=stderr", "-L",
               "module-native-protocol-unix auth-anonymous=1 socket=" + (dir_ / "native").string(), "-L",
               std::string("module-null-sink sink_name=") + kSink + " rate=" + std::to_string(rate) + " channels=2"},
              {"HOME=" + (dir_ / "home").string()}, [this] {
                  return RunChild({"pactl", "--server=" + server_, "info"}) == 0;
              });
    }

    ~PulseServer()
    {
        Stop();
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
        std::error_code ignored;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ignored);
    }

    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    const std::string& server() const { return server_; }

private:
    void Remember(const std::string& name, const std::string& value)
    {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name.c_str(), value.c_str(), 1);
    }

    std::filesystem::path dir_;
    std::string server_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Records the null sink's monitor as mono float samples, each block with the steady-clock
// time at which it arrived.
class PulseRecorder {
public:
    PulseRecorder(const PulseServer& server, int rate = 44100) : rate_(rate)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid_ = SpawnChild({"parec", "--server=" + server.server(),
                           std::string("--device=") + PulseServer::kSink + ".monitor", "--raw", "--format=float32le",
                           "--rate=" + std::to_string(rate), "--channels=1", "--latency-msec=5"},
                          {}, fds[1]);
        close(fds[1]);
        reader_ = std::thread([this, fd = fds[0]] {
            std::vector<char> bytes;
            char block[4096];
            for (;;) {
                const ssize_t n = read(fd, block, sizeof block);
                if (n <= 0)
                    break;
                const auto now = std::chrono::steady_clock::now();
                bytes.insert(bytes.end(), block, block + n);
                const std::size_t whole = bytes.size() / sizeof(float);
                std::lock_guard lock(mutex_);
                const std::size_t at = samples_.size();
                samples_.resize(at + whole);
                std::memcpy(samples_.data() + at, bytes.data(), whole * sizeof(float));
                bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(whole * sizeof(float)));
                arrivals_.push_back({samples_.size(), now});
            }
            close(fd);
        });
    }
    ~PulseRecorder()
    {
        StopChild(pid_);
        if (reader_.joinable())
            reader_.join();
    }
    PulseRecorder(const PulseRecorder&) = delete;
    PulseRecorder& operator=(const PulseRecorder&) = delete;

    bool ok() const { return pid_ > 0; }
    std::vector<float> Samples()
    {
        std::lock_guard lock(mutex_);
        return samples_;
    }
    // When sample `index` had arrived (the arrival of the block that held it).
    std::optional<std::chrono::steady_clock::time_point> ArrivalOf(std::size_t index)
    {
        std::lock_guard lock(mutex_);
        for (const auto& a : arrivals_)
            if (a.end > index)
                return a.time;
        return std::nullopt;
    }
    // Waits until at least `count` samples are in.
    bool WaitFor(std::size_t count, std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard lock(mutex_);
                if (samples_.size() >= count)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    int rate() const { return rate_; }

private:
    struct Arrival {
        std::size_t end;
        std::chrono::steady_clock::time_point time;
    };
    int rate_;
    pid_t pid_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<float> samples_;
    std::vector<Arrival> arrivals_;
};

}  // namespace testsupport

// Skips the current test when pulseaudio is not installed; fails it when it is there but
// its daemon did not come up.
#define REQUIRE_PULSE(server) REQUIRE_SERVER(server, "PulseAudio daemon")
