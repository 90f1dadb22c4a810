#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace halvo::test {

// Result of running a tool to completion.
struct CommandResult {
    int exitCode = -1;  // exit status, or 128 + signal number
    std::string out;    // everything the tool wrote to standard output
    std::string err;    // everything it wrote to standard error
};

// Runs argv[0] (looked up on PATH) with the given arguments, feeds `input` on
// its standard input and waits for it. Never goes through a shell.
CommandResult runCommand(const std::vector<std::string>& argv, const std::string& input = {});

// True when the program can be found on PATH.
bool haveProgram(const std::string& name);

// A peer started in the background (nginx, socat, a simulator). Stopped by
// pid when the object goes away: SIGTERM, then SIGKILL after a grace period.
// The peer also dies with the test process (parent-death signal), so a test
// that crashes or times out leaves nothing running.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the program; its output goes to `logPath` when given, else is
    // discarded. A `passFd` of 0 or more is handed to the program as its
    // descriptor 3 (Xvfb's -displayfd 3 writes its display number there).
    // Returns false when it could not be started.
    bool start(const std::vector<std::string>& argv, const std::string& logPath = {}, int passFd = -1);
    // Sends SIGTERM, waits up to `graceMs`, then SIGKILL. Returns the exit code.
    int stop(int graceMs = 3000);
    bool running();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int exitCode_ = -1;
};

}  // namespace halvo::test
