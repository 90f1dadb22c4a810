#pragma once

// What the client program is given when a test starts it as a person does:
// an X server, a home and a runtime folder of its own, and the logging
// ScreenSaver service on the session bus; with the helpers that find and
// drive its windows through xdotool.

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/fresh_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"
#include "tests/support/xvfb.h"

namespace halvo::test::program {

constexpr int kDeadlineMs = 60000;

inline std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool waitFor(const std::function<bool()>& done, int timeoutMs = kDeadlineMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// The visible top-level windows of `pid`, by xdotool.
inline std::vector<std::string> windowsOf(pid_t pid) {
    const CommandResult r = runCommand({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
    std::vector<std::string> out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

inline std::string windowName(const std::string& window) {
    std::string name = runCommand({"xdotool", "getwindowname", window}).out;
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

// Focuses the window and types the key through XTEST: Qt does not take
// every synthetic (sent) key event.
inline void pressKey(const std::string& window, const std::string& key) {
    runCommand({"xdotool", "windowfocus", "--sync", window});
    runCommand({"xdotool", "key", key});
}

// Waits for the child to end by itself; its exit code, or -1 at the deadline.
inline int exitCodeOf(ChildProcess& child) {
    if (!waitFor([&] { return !child.running(); })) return -1;
    return child.stop();
}

// What the program is given: an X server, a home and a runtime folder of
// its own, and the logging ScreenSaver service on the session bus.
class ProgramRig {
public:
    bool start(std::string* why) {
        if (!xvfb_.start(1920, 1080)) {
            *why = xvfb_.failure();
            return false;
        }
        setenv("DISPLAY", xvfb_.display().c_str(), 1);
        setenv("HOME", home_.path().c_str(), 1);
        mkdir(runtime_.file("run").c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime_.file("run").c_str(), 1);
        unsetenv("QT_QPA_PLATFORM");
        // Under the sanitizer build the whole program's exit would report
        // what Qt's platform plugins, D-Bus and the font cache keep to the
        // end by design; its leaks are the libraries' tests' business.
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        log_ = home_.file("screensaver.log");
        if (!service_.start(
                {"/usr/bin/python3", halvo::test::sourceDir() + "/tests/peers/screen_saver_service.py", log_})) {
            *why = "no ScreenSaver service";
            return false;
        }
        *why = "the ScreenSaver service did not come up";
        return waitFor([&] { return readFile(log_).find("ready\n") != std::string::npos; });
    }
    bool startClient(ChildProcess& client, const std::string& output) {
        return client.start({HALVO_CLIENT_PROGRAM}, home_.file(output));
    }
    std::string output(const std::string& name) const { return readFile(home_.file(name)); }
    std::string calls() const { return readFile(log_); }

private:
    halvo::test::Xvfb xvfb_;
    halvo::test::TempDir home_;
    halvo::test::TempDir runtime_;
    ChildProcess service_;
    std::string log_;
};

}  // namespace halvo::test::program
