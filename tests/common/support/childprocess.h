#pragma once
// Programs that tests start beside them (servers, recorders, command-line tools): started
// without a shell, their output dropped, tied to the test so that none outlives it.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// Starts args[0] (looked up on PATH) with args. env ("NAME=value") is set in the child's
// environment over this process's; its standard output goes to `out` (dropped when -1),
// its errors are dropped. The child gets SIGTERM when this process ends (a test that dies
// of a signal included), so that a server still gives back what it registered. The
// child's id, or -1 when fork failed; a program that cannot be run exits with 127.
pid_t SpawnChild(const std::vector<std::string>& args, const std::vector<std::string>& env = {}, int out = -1);

// Sends SIGTERM to a child started by SpawnChild and waits for its end; pid is -1 after
// (nothing is done when it already is).
void StopChild(pid_t& pid);

// Runs a program to its end; its exit status, or -1 when it did not exit normally.
int RunChild(const std::vector<std::string>& args);

// A server program of the test's own. A subclass starts it with Start, which waits until
// the server answers; it is stopped when the object goes, or earlier by Stop.
class ServerProcess {
public:
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    bool running() const { return running_; }
    // False only when the program is not on this machine: the tests then skip.
    bool installed() const { return installed_; }
    // Why the server is not running.
    const std::string& error() const { return error_; }

protected:
    ServerProcess() = default;
    ~ServerProcess() { Stop(); }

    // Starts args (with env, as SpawnChild) and asks answers() every 50 ms until it says
    // yes, the server exits, or `limit` has passed. True when it answered; otherwise
    // error() says "<program> is not installed", "<program> exited at start" or
    // "<program> did not answer within <limit> s".
    bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env,
               const std::function<bool()>& answers, std::chrono::seconds limit = std::chrono::seconds(10));
    void Stop();
    void Fail(std::string error) { error_ = std::move(error); }

private:
    pid_t pid_ = -1;
    bool running_ = false;
    bool installed_ = true;
    std::string error_;
};

}  // namespace testsupport

// Skips the current test when the server's program is not installed; fails it when the
// program is there but the server did not come up. what (a string literal) names the
// server in the messages.
#define REQUIRE_SERVER(server, what)                                                                                   \
    do {                                                                                                               \
        if (!(server).installed())                                                                                     \
            GTEST_SKIP() << "no " what ": " << (server).error();                                                       \
        ASSERT_TRUE((server).running()) << what ": " << (server).error();                                              \
    } while (0)
