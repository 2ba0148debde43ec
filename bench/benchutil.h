#pragma once
// What the benchmarks share: timing, running the programs they are compared with, and a
// scratch folder for the files both sides write.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace bench {

// A multi-track song of the planetblupi-music-midi package.
inline constexpr const char* kDefaultSong = "/usr/share/planetblupi/music/music009.mid";

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

inline double TimeSeconds(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return SecondsSince(start);
}

// Runs a program with its arguments (no shell), its output discarded. True on exit 0.
inline bool Run(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Wall time of a program's run, start-up included; negative when it failed or is missing.
inline double TimeCommand(const std::vector<std::string>& args)
{
    bool ok = false;
    const double t = TimeSeconds([&] { ok = Run(args); });
    return ok ? t : -1.0;
}

// The FluidSynth command-line player rendering song to a WAV file at 44,100 Hz with the
// banks in the order given (the one loaded last has the first choice of presets).
inline std::vector<std::string> FluidSynthRender(const std::string& wav, const std::vector<std::string>& banks,
                                                 const std::string& song,
                                                 std::initializer_list<std::string> options = {})
{
    std::vector<std::string> args = {"fluidsynth", "-ni", "-q", "-r", "44100"};
    args.insert(args.end(), options);
    args.insert(args.end(), {"-F", wav});
    args.insert(args.end(), banks.begin(), banks.end());
    args.push_back(song);
    return args;
}

// A folder of its own in the temporary folder, removed with its files when it goes.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& prefix)
        : path_(std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace bench
