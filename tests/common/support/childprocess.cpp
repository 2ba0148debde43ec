/*
 * Starts helper programs as children of the test without a shell. SpawnChild builds argv and a
 * merged environment before forking, ties the child to this process with a parent-death signal and
 * redirects its output; StopChild and RunChild end a child or wait for it. ServerProcess uses
 * SpawnChild and polls the caller's readiness check until the server answers, exits or runs out of
 * time, keeping pid_, running_, installed_ and error_ for its accessors. Stop, also called by the
 * destructor, terminates the server.
 */
#include "support/childprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace testsupport {

pid_t SpawnChild(const std::vector<std::string>& args, const std::vector<std::string>& env, int out)
{
    // Everything the child needs is built before the fork: between fork and exec a child
    // of a threaded process may only make async-signal-safe calls.
    std::vector<std::string> vars = env;
    std::vector<char*> argv, envp;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // An inherited variable is left out when it starts with the name and '=' of an entry in env,
    // so env's value wins; env {"A=1"} drops an inherited "A=0" but keeps "AB=2", because the
    // compared length includes the '='.
    for (char** e = environ; *e; ++e) {
        bool replaced = false;
        for (const auto& v : vars)
            replaced |= std::strncmp(*e, v.c_str(), v.find('=') + 1) == 0;
        if (!replaced)
            envp.push_back(*e);
    }
    // vars is a local copy, so data() yields writable char* pointers that stay valid until exec;
    // env's entries follow the inherited ones that were kept.
    for (auto& v : vars)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // SIGTERM on the parent's death keeps a server from outliving a test that crashes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The test may have ended between the fork and the line above.
        if (getppid() != parent)
            _exit(1);
        // Standard output goes to out when one is given and to /dev/null otherwise; errors always
        // go to /dev/null.
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(out >= 0 ? out : quiet, 1);
        dup2(quiet, 2);
        execvpe(argv[0], argv.data(), envp.data());
        // Reached only when exec failed, for example when the program is not on PATH;
        // ServerProcess::Start reads 127 as "not installed".
        _exit(127);
    }
    return pid;
}

void StopChild(pid_t& pid)
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    // pid is reset even when it was not positive, so a second call does nothing.
    pid = -1;
}

int RunChild(const std::vector<std::string>& args)
{
    const pid_t pid = SpawnChild(args);
    int status = 0;
    // A failed fork, a failed wait and a death by signal all give -1.
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ServerProcess::Start(const std::vector<std::string>& args, const std::vector<std::string>& env,
                          const std::function<bool()>& answers, std::chrono::seconds limit)
{
    // A server still running from an earlier Start is terminated first, and the flags start over.
    Stop();
    running_ = false;
    installed_ = true;
    error_.clear();
    const std::string& program = args.front();
    pid_ = SpawnChild(args, env);
    if (pid_ < 0) {
        error_ = program + " cannot be started: fork failed";
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (answers()) {
            running_ = true;
            return true;
        }
        int status = 0;
        // WNOHANG checks without blocking whether the child has already ended, so a crash at start
        // fails at once instead of waiting out limit.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // Only exit code 127, SpawnChild's exec failure, clears installed_, which makes
            // REQUIRE_SERVER skip the test instead of failing it.
            installed_ = !(WIFEXITED(status) && WEXITSTATUS(status) == 127);
            error_ = program + (installed_ ? " exited at start" : " is not installed");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The child is left running here; Stop or the destructor ends it.
    error_ = program + " did not answer within " + std::to_string(limit.count()) + " s";
    return false;
}

void ServerProcess::Stop()
{
    StopChild(pid_);
    running_ = false;
}

}  // namespace testsupport
