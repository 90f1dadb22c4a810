// The client program as a person starts it: on an X server of its own, in a
// session bus with a ScreenSaver service that logs what it is asked, with
// its own home and runtime folder.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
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

namespace {

using halvo::test::ChildProcess;
using halvo::test::CommandResult;
using halvo::test::runCommand;

constexpr int kDeadlineMs = 60000;

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool waitFor(const std::function<bool()>& done, int timeoutMs = kDeadlineMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// The visible top-level windows of `pid`, by xdotool.
std::vector<std::string> windowsOf(pid_t pid) {
    const CommandResult r = runCommand({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
    std::vector<std::string> out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

std::string windowName(const std::string& window) {
    std::string name = runCommand({"xdotool", "getwindowname", window}).out;
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

// Focuses the window and types the key through XTEST: Qt does not take
// every synthetic (sent) key event.
void pressKey(const std::string& window, const std::string& key) {
    runCommand({"xdotool", "windowfocus", "--sync", window});
    runCommand({"xdotool", "key", key});
}

// Waits for the child to end by itself; its exit code, or -1 at the deadline.
int exitCodeOf(ChildProcess& child) {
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
    // The files of this name below the home folder.
    std::vector<std::string> filesNamed(const std::string& name) const {
        std::vector<std::string> out;
        std::error_code error;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path(), error))
            if (entry.path().filename() == name) out.push_back(entry.path().string());
        return out;
    }

private:
    halvo::test::Xvfb xvfb_;
    halvo::test::TempDir home_;
    halvo::test::TempDir runtime_;
    ChildProcess service_;
    std::string log_;
};

// The whole run needs a session bus of its own: the test runs itself again
// inside dbus-run-session.
TEST(Program, SecondStartOnlyWarnsAndCancellingTheLoginShutsDown) {
    if (!std::getenv("HALVO_IN_BUS_SESSION")) {
        if (!halvo::test::haveProgram("dbus-run-session") || !halvo::test::haveProgram("xdotool")) {
            GTEST_SKIP() << "no dbus-run-session or xdotool";
        }
        const CommandResult run = halvo::test::rerunCurrentTest({"HALVO_IN_BUS_SESSION=1"}, {"dbus-run-session", "--"});
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        return;
    }
    ProgramRig rig;
    std::string why;
    ASSERT_TRUE(rig.start(&why)) << why;
    ChildProcess first;
    ASSERT_TRUE(rig.startClient(first, "first.out"));
    // The login dialog of the first instance.
    ASSERT_TRUE(waitFor([&] { return !windowsOf(first.pid()).empty(); })) << rig.output("first.out");
    ASSERT_TRUE(waitFor([&] { return rig.calls().find("Inhibit HalvoClient") != std::string::npos; }));

    ChildProcess second;
    ASSERT_TRUE(rig.startClient(second, "second.out"));
    std::vector<std::string> warning;
    ASSERT_TRUE(waitFor([&] { return !(warning = windowsOf(second.pid())).empty(); }));
    ASSERT_EQ(warning.size(), 1u);
    EXPECT_EQ(windowName(warning[0]), "QuorvexHalvo");
    pressKey(warning[0], "Escape");
    // Closed without its OK, the warning's result is 2 (exit), the exit code.
    EXPECT_EQ(exitCodeOf(second), 2) << rig.output("second.out");
    EXPECT_TRUE(first.running());
    // The second start asked nothing of the screen saver.
    EXPECT_EQ(rig.calls(), "ready\nInhibit HalvoClient 42\n");

    // Leaving the first login ends the program after its shutdown.
    const std::vector<std::string> login = windowsOf(first.pid());
    ASSERT_FALSE(login.empty());
    std::string names;
    for (const auto& w : login) names += w + " " + windowName(w) + "; ";
    pressKey(login[0], "Escape");
    EXPECT_EQ(exitCodeOf(first), 0) << names << rig.output("first.out");
    EXPECT_EQ(rig.calls(), "ready\nInhibit HalvoClient 42\nUnInhibit 42\n");
    // The start-up's statistics step opened the event cache in the data root.
    const std::vector<std::string> caches = rig.filesNamed("lumds.db");
    ASSERT_EQ(caches.size(), 1u);
    EXPECT_NE(caches[0].find("/Quorvex/HalvoClient/lumds.db"), std::string::npos) << caches[0];
}

}  // namespace
