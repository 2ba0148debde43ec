#pragma once
// A PulseAudio daemon of the test's own with one null sink, in a temporary runtime folder,
// started and stopped by the test: every PulseAudio client of the process reaches it
// through PULSE_SERVER (and XDG_RUNTIME_DIR), which the server sets for its lifetime.
// JACK_DEFAULT_SERVER names no server meanwhile, so that the library's output takes
// PulseAudio even where a JACK server runs. PulseRecorder records the sink's monitor with
// parec.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

namespace pulsedetail {

// Starts argv with the given variables added to the environment, its output dropped;
// the child dies with the test. -1 when it cannot be started.
inline pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int out = -1)
{
    std::vector<std::string> vars = env;
    std::vector<char*> argv, envp;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (char** e = environ; *e; ++e) {
        bool replaced = false;
        for (const auto& v : vars)
            replaced |= std::strncmp(*e, v.c_str(), v.find('=') + 1) == 0;
        if (!replaced)
            envp.push_back(*e);
    }
    for (auto& v : vars)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(1);
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(out >= 0 ? out : quiet, 1);
        dup2(quiet, 2);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

inline void Stop(pid_t& pid)
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    pid = -1;
}

}  // namespace pulsedetail

class PulseServer {
public:
    static constexpr const char* kSink = "vorlane_null";

    explicit PulseServer(int rate = 44100)
    {
        char pattern[] = "/tmp/vorlane-pulse-XXXXXX";
        if (!mkdtemp(pattern)) {
            error_ = "no temporary folder";
            return;
        }
        dir_ = pattern;
        std::filesystem::create_directories(dir_ / "home");
        server_ = "unix:" + (dir_ / "native").string();
        const std::string r = std::to_string(rate);
        pid_ = pulsedetail::Spawn(
            {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--disable-shm=yes", "--log-target=stderr", "-L",
             "module-native-protocol-unix auth-anonymous=1 socket=" + (dir_ / "native").string(), "-L",
             std::string("module-null-sink sink_name=") + kSink + " rate=" + r + " channels=2"},
            {"HOME=" + (dir_ / "home").string(), "XDG_RUNTIME_DIR=" + dir_.string()});
        Remember("PULSE_SERVER", server_);
        Remember("XDG_RUNTIME_DIR", dir_.string());
        Remember("JACK_DEFAULT_SERVER", "vorlane-no-jack-" + std::to_string(getpid()));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                installed_ = !(WIFEXITED(status) && WEXITSTATUS(status) == 127);
                error_ = installed_ ? "pulseaudio exited at start" : "pulseaudio is not installed";
                return;
            }
            if (Run({"pactl", "--server=" + server_, "info"}) == 0) {
                running_ = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        error_ = "pulseaudio did not answer within 10 s";
    }

    ~PulseServer()
    {
        pulsedetail::Stop(pid_);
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

    bool running() const { return running_; }
    bool installed() const { return installed_; }
    const std::string& error() const { return error_; }
    const std::string& server() const { return server_; }

    // Runs a command (its output dropped); its exit status, or -1.
    static int Run(const std::vector<std::string>& args)
    {
        pid_t pid = pulsedetail::Spawn(args, {});
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    void Remember(const std::string& name, const std::string& value)
    {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name.c_str(), value.c_str(), 1);
    }

    std::filesystem::path dir_;
    std::string server_;
    std::string error_;
    pid_t pid_ = -1;
    bool running_ = false;
    bool installed_ = true;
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
        pid_ = pulsedetail::Spawn({"parec", "--server=" + server.server(),
                                   std::string("--device=") + PulseServer::kSink + ".monitor", "--raw",
                                   "--format=float32le", "--rate=" + std::to_string(rate), "--channels=1",
                                   "--latency-msec=5"},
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
        pulsedetail::Stop(pid_);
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
#define REQUIRE_PULSE(server)                                             \
    do {                                                                  \
        if (!(server).installed())                                        \
            GTEST_SKIP() << "no PulseAudio daemon: " << (server).error(); \
        ASSERT_TRUE((server).running()) << "PulseAudio: " << (server).error(); \
    } while (0)
