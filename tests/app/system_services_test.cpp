#include "app/system_services.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/registry/registry.h"
#include "platform/screen_saver/screen_saver.h"
#include "platform/system_info/system_info.h"
#include "platform/window_raise/window_raise.h"
#include "tests/support/bus_session.h"
#include "tests/support/child_process.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/network_namespace.h"
#include "tests/support/fresh_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"
#include "tests/support/xvfb.h"

namespace {

using halvo::test::runCommand;

// Polls `done` until it holds or the deadline passes.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string selfExe() { return halvo::test::testProgram(); }

std::string currentTestFilter() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    return std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
}

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_) setenv(name_, old_.c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

// ---- single instance -------------------------------------------------------

TEST(SingleInstance, SecondProcessSeesTheFirstUntilItIsKilled) {
    const char* role = std::getenv("HALVO_INSTANCE_ROLE");
    const std::string name = "Quorvex Halvo Utility.exe";
    if (role && std::string(role) == "check") return std::exit(isAnotherInstanceRunning(name) ? 0 : 3);
    if (role && std::string(role) == "hold") {
        if (isAnotherInstanceRunning(name)) std::exit(4);
        std::ofstream(std::getenv("HALVO_READY_FILE")) << "held";
        for (;;) pause();
    }
    halvo::test::TempDir runtime;
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
    const std::vector<std::string> base{"env", "XDG_RUNTIME_DIR=" + runtime.path()};

    // A holder in another process, then a second process that sees it.
    halvo::test::ChildProcess holder;
    const std::string ready = runtime.file("ready");
    auto argv = base;
    argv.insert(argv.end(), {"HALVO_INSTANCE_ROLE=hold", "HALVO_READY_FILE=" + ready, selfExe(), currentTestFilter()});
    ASSERT_TRUE(holder.start(argv));
    ASSERT_TRUE(waitFor([&] { return readFile(ready) == "held"; }));
    auto check = base;
    check.insert(check.end(), {"HALVO_INSTANCE_ROLE=check", selfExe(), currentTestFilter()});
    EXPECT_EQ(runCommand(check).exitCode, 0);
    EXPECT_TRUE(isAnotherInstanceRunning(name));

    // kill -9 ends the hold with the process.
    ASSERT_EQ(kill(holder.pid(), SIGKILL), 0);
    holder.stop();
    struct stat info {};
    ASSERT_EQ(stat(runtime.file(name + ".lock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(isAnotherInstanceRunning(name));
    // Now this process holds it.
    EXPECT_EQ(runCommand(check).exitCode, 0);
}

// ---- screen saver ------------------------------------------------------------

// The freedesktop ScreenSaver service the program's own test also talks to.
std::string screenSaverService() { return halvo::test::sourceDir() + "/tests/peers/screen_saver_service.py"; }

TEST(ScreenSaver, InhibitsOnTheSessionBusAndWithdrawsWithTheCookie) {
    if (!halvo::test::inBusSession({"dbus-run-session"})) {
        if (testing::Test::IsSkipped()) return;
        // The outer run, once the inner one is done: without a session bus
        // nothing is asked and nothing fails.
        ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", "");
        keepSystemAwake();
        enableScreenSaver();
        return;
    }
    halvo::test::TempDir dir;
    const std::string log = dir.file("calls.log");
    halvo::test::ChildProcess service;
    ASSERT_TRUE(service.start({"/usr/bin/python3", screenSaverService(), log}));
    ASSERT_TRUE(waitFor([&] { return readFile(log).find("ready\n") != std::string::npos; }));
    keepSystemAwake();
    keepSystemAwake();  // one inhibition is held at a time
    enableScreenSaver();
    EXPECT_EQ(readFile(log), "ready\nInhibit HalvoClient 42\nUnInhibit 42\n");
}

// The inhibition is asked for on the GUI thread at start-up: a service that
// owns its name but never answers costs the call's own deadline (3 s), not
// the bus's default of 25 s, and leaves nothing held.
TEST(ScreenSaver, AServiceThatNeverAnswersCostsOnlyTheCallDeadline) {
    if (!halvo::test::inBusSession({"dbus-run-session"})) return;
    halvo::test::TempDir dir;
    const std::string log = dir.file("calls.log");
    halvo::test::ChildProcess service;
    ASSERT_TRUE(service.start({"/usr/bin/python3", screenSaverService(), log, "stall"}));
    ASSERT_TRUE(waitFor([&] { return readFile(log).find("ready\n") != std::string::npos; }));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(platform::inhibitScreenSaver("HalvoClient", "Playing video"));
    const auto waitedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // Room for a loaded machine, well short of the bus's default.
    EXPECT_LT(waitedMs.count(), 12000);
    EXPECT_FALSE(platform::uninhibitScreenSaver());  // nothing is held
}

// ---- autostart and registry ------------------------------------------------

TEST(AutoStart, EntryWithASpaceInThePathPassesValidation) {
    halvo::test::TempDir config;
    const std::string home = config.file("my config");
    ScopedEnv env("XDG_CONFIG_HOME", home);
    const std::string program = "/opt/Halvo Client/50%/Halvo\"Client";
    const std::string valueName = "Quorvex Halvo Utility";
    EXPECT_FALSE(isAutoStartValuePresent(valueName));
    ASSERT_EQ(setAutoStartValue(valueName, program, true), 0);
    EXPECT_TRUE(isAutoStartValuePresent(valueName));
    EXPECT_FALSE(isAutoStartValuePresent("Other Value"));
    const std::string path = home + "/autostart/HalvoClient.desktop";
    const std::string text = readFile(path);
    EXPECT_NE(text.find("Exec=\"/opt/Halvo Client/50%%/Halvo\\\\\"Client\"\n"), std::string::npos) << text;
    if (halvo::test::haveProgram("desktop-file-validate")) {
        auto valid = runCommand({"desktop-file-validate", path});
        EXPECT_EQ(valid.exitCode, 0) << valid.out << valid.err;
    }
    ASSERT_EQ(setAutoStartValue(valueName, program, false), 0);
    EXPECT_FALSE(isAutoStartValuePresent(valueName));
}

TEST(Registry, ValuesLiveUnderTheirRootAndPathsStayInside) {
    halvo::test::TempDir user, machine;
    platform::setRegistryRoot(platform::RegistryHive::CurrentUser, user.path());
    platform::setRegistryRoot(platform::RegistryHive::LocalMachine, machine.path());
    const std::string key = "SOFTWARE\\Quorvex\\HalvoClient";
    EXPECT_TRUE(writeRegistryDword(RegistryRootKey::CurrentUser, key, "Port", 4294967295u));
    uint32_t value = 0;
    EXPECT_TRUE(readRegistryDword(&value, RegistryRootKey::CurrentUser, key, "Port"));
    EXPECT_EQ(value, 4294967295u);
    EXPECT_FALSE(readRegistryDword(&value, RegistryRootKey::LocalMachine, key, "Port"));
    ASSERT_TRUE(platform::writeRegistryString(platform::RegistryHive::LocalMachine, key, "InstallPath", "/opt/h"));
    std::string text;
    EXPECT_TRUE(readRegistryString(&text, RegistryRootKey::LocalMachine, key, "InstallPath"));
    EXPECT_EQ(text, "/opt/h");
    EXPECT_FALSE(readRegistryString(&text, RegistryRootKey::LocalMachine, key, "Port"));  // missing
    EXPECT_FALSE(readRegistryDword(&value, RegistryRootKey::LocalMachine, key, "InstallPath"));  // a string
    ASSERT_TRUE(platform::writeRegistryString(platform::RegistryHive::LocalMachine, key, "Empty", ""));
    EXPECT_FALSE(readRegistryString(&text, RegistryRootKey::LocalMachine, key, "Empty"));
    for (const char* bad : {"", "..\\x", "SOFTWARE\\..\\..", "a/b", "a\\\\b", "."}) {
        EXPECT_FALSE(writeRegistryDword(RegistryRootKey::CurrentUser, bad, "v", 1)) << bad;
    }
    for (const char* bad : {"..", "a/b", ".hidden"}) {
        EXPECT_FALSE(writeRegistryDword(RegistryRootKey::CurrentUser, key, bad, 1)) << bad;
    }
    platform::setRegistryRoot(platform::RegistryHive::CurrentUser, {});
    platform::setRegistryRoot(platform::RegistryHive::LocalMachine, {});
}

// ---- facts -----------------------------------------------------------------

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

TEST(SystemFacts, AgreeWithTheSystemTools) {
    EXPECT_EQ(std::to_string(getProcessorCount()), trimmed(runCommand({"nproc", "--all"}).out));

    std::ifstream meminfo("/proc/meminfo");
    std::string label;
    double totalKib = 0;
    meminfo >> label >> totalKib;
    ASSERT_EQ(label, "MemTotal:");
    EXPECT_EQ(getTotalPhysicalMemoryMB(), static_cast<int>(std::lround(totalKib / 1024)));
    const int used = getMemoryUsagePercent();
    EXPECT_GT(used, 0);
    EXPECT_LT(used, 100);
    EXPECT_GT(getProcessPagefileUsage(), 0u);

    halvo::test::TempDir dir;
    auto stat = runCommand({"stat", "-f", "-c", "%f %S", dir.path()});
    std::istringstream fields(stat.out);
    uint64_t freeBlocks = 0, blockSize = 0;
    fields >> freeBlocks >> blockSize;
    // The file system may change between the two readings; a few blocks apart at most.
    const double ours = static_cast<double>(getDiskFreeBytes(dir.path()));
    EXPECT_NEAR(ours, static_cast<double>(freeBlocks * blockSize), 64.0 * 1024 * 1024);
    EXPECT_EQ(getDiskFreeBytes(dir.file("missing")), 0u);

    auto pretty = runCommand({"sh", "-c", ". /etc/os-release && printf %s \"$PRETTY_NAME\""});
    EXPECT_EQ(getOsName(), pretty.out + " x64");
    const std::string release = trimmed(runCommand({"uname", "-r"}).out);
    const std::string majorMinor = release.substr(0, release.find('.', release.find('.') + 1));
    EXPECT_EQ(getOsVersion(), majorMinor);
    std::string version;
    EXPECT_EQ(getAppFileVersion(&version), 0);
    EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 3) << version;
    EXPECT_EQ(getBuildArchitecture(), "x64");
}

TEST(SystemFacts, KernelReleaseNumbersAndOsReleaseNames) {
    const struct {
        const char* release;
        bool ok;
        unsigned major, minor, patch;
    } kCases[] = {
        {"6.1.0-18-amd64", true, 6, 1, 0},
        {"5.15.133.1-microsoft-standard-WSL2", true, 5, 15, 133},
        {"6.8", true, 6, 8, 0},
        {"6", false, 0, 0, 0},
        {"", false, 0, 0, 0},
        {"x.y", false, 0, 0, 0},
    };
    for (const auto& c : kCases) {
        unsigned major = 9, minor = 9, patch = 9;
        ASSERT_EQ(platform::parseKernelRelease(c.release, &major, &minor, &patch), c.ok) << c.release;
        if (c.ok) {
            EXPECT_EQ(major, c.major) << c.release;
            EXPECT_EQ(minor, c.minor) << c.release;
            EXPECT_EQ(patch, c.patch) << c.release;
        }
    }
    halvo::test::TempDir dir;
    std::ofstream(dir.file("os-release")) << "NAME=X\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n";
    EXPECT_EQ(platform::osPrettyName(dir.file("os-release")), "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(platform::osPrettyName(dir.file("none")), "");
}

TEST(SystemFacts, ComputerModelFromDmiOrUnknown) {
    halvo::test::TempDir dmi;
    EXPECT_EQ(platform::computerModel(dmi.path()), "Unknown");
    std::ofstream(dmi.file("product_name")) << "ThinkPad X1\n";
    EXPECT_EQ(platform::computerModel(dmi.path()), "Unknown");
    std::ofstream(dmi.file("sys_vendor")) << "LENOVO\n";
    EXPECT_EQ(platform::computerModel(dmi.path()), "ThinkPad X1, LENOVO");

    HardwareInfo info;
    info.gpuCount = 99;
    EXPECT_EQ(getHardwareInfo(info, kHardwareCpu | kHardwareGpu), 0);
    EXPECT_FALSE(info.cpuName.empty());
    EXPECT_TRUE(info.computerModel.empty());  // not asked for
    EXPECT_GE(info.gpuCount, 1);
    EXPECT_LE(info.gpuCount, kMaxGpuNames);
    EXPECT_EQ(info.gpuNames.size(), static_cast<size_t>(info.gpuCount));
}

TEST(SystemFacts, GpuNamesAreBoundedByTheCaller) {
    std::vector<std::string> names{"kept"};
    const int rc = getGpuAdapterNames(names, 1);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "kept");
    EXPECT_EQ(rc == -1, names[1] == "Unknown");
    EXPECT_GE(getGpuAdapterCount(), 1);
}

TEST(SystemFacts, CpuUsageStaysAPercentage) {
    for (int i = 0; i < 3; ++i) {
        const int percent = getCpuUsagePercent();
        EXPECT_GE(percent, 0);
        EXPECT_LE(percent, 100);
    }
}

// The figure over one interval from two readings of the machine's CPU
// times, staged over /proc/stat in a mount namespace of its own. Linux's
// I/O wait time may go back between two readings.
TEST(SystemFacts, CpuUsageOverAnIntervalStaysAPercentage) {
    struct Case {
        const char* name;
        const char* later;  // the second reading, after "cpu 100 0 100 1000 200 0 0 0"
        int percent;
    };
    const Case cases[] = {
        {"a quarter busy", "cpu 125 0 100 1050 225 0 0 0", 25},
        {"all idle", "cpu 100 0 100 1100 200 0 0 0", 0},
        {"I/O wait went back", "cpu 110 0 100 1000 195 0 0 0", 100},
    };
    for (const Case& c : cases) {
        halvo::test::TempDir dir;
        const std::string stat = dir.file("stat");
        auto write = [&](const char* line) {
            std::ofstream(stat, std::ios::trunc) << line << "\ncpu0 0 0 0 0 0 0 0 0\n";
        };
        write("cpu 100 0 100 1000 200 0 0 0");
        auto run = halvo::test::runInMountNamespace([&] {
            if (mount(stat.c_str(), "/proc/stat", nullptr, MS_BIND, nullptr) != 0) return 200;
            getCpuUsagePercent();
            write(c.later);
            const int percent = getCpuUsagePercent();
            return percent >= 0 && percent <= 100 ? percent : 201;
        });
        if (!run.available) GTEST_SKIP() << "no mount namespace: " << run.why;
        ASSERT_NE(run.result, 200) << "no bind mount over /proc/stat";
        EXPECT_EQ(run.result, c.percent) << c.name;
    }
}

TEST(SystemFacts, ConnectivityFollowsTheDefaultRoute) {
    halvo::test::NetworkNamespace ns("conn");
    if (!ns.ok()) GTEST_SKIP() << ns.why();
    ASSERT_TRUE(ns.ip({"link", "set", "lo", "up"}));
    bool ok = false;
    EXPECT_EQ(ns.runInside([] { return std::string(isInternetConnected() ? "yes" : "no"); }, &ok), "no");
    EXPECT_TRUE(ok);
    ASSERT_TRUE(ns.ip({"link", "add", "v0", "type", "veth", "peer", "name", "v1"})) << ns.lastError();
    ASSERT_TRUE(ns.ip({"addr", "add", "10.9.0.1/24", "dev", "v0"}));
    ASSERT_TRUE(ns.ip({"link", "set", "v0", "up"}));
    ASSERT_TRUE(ns.ip({"link", "set", "v1", "up"}));
    ASSERT_TRUE(ns.ip({"route", "add", "default", "via", "10.9.0.2"})) << ns.lastError();
    EXPECT_EQ(ns.runInside([] { return std::string(isInternetConnected() ? "yes" : "no"); }, &ok), "yes");
}

// ---- processes and archives ------------------------------------------------

TEST(Processes, KillTakesOnlyThisUsersProcessesOfThatName) {
    if (getuid() != 0 || !halvo::test::haveProgram("setpriv")) GTEST_SKIP() << "needs root and setpriv";
    halvo::test::TempDir dir;
    chmod(dir.path().c_str(), 0755);
    const std::string victim = dir.file("halvo-victim");
    ASSERT_EQ(runCommand({"cp", "/bin/sleep", victim}).exitCode, 0);
    halvo::test::ChildProcess mine, others;
    ASSERT_TRUE(mine.start({victim, "1000"}));
    ASSERT_TRUE(others.start({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", victim, "1000"}));
    ASSERT_TRUE(waitFor([&] { return isProcessRunning("halvo-victim"); }));
    // Both are up once /proc shows two of them.
    auto count = [] {
        auto out = runCommand({"pgrep", "-c", "-x", "halvo-victim"}).out;
        return trimmed(out);
    };
    ASSERT_TRUE(waitFor([&] { return count() == "2"; }));
    killProcessesByName("halvo-victim");
    ASSERT_TRUE(waitFor([&] { return !mine.running(); }));
    EXPECT_TRUE(others.running());
    EXPECT_TRUE(isProcessRunning("halvo-victim"));
    EXPECT_FALSE(isProcessRunning("halvo-no-such-program"));
}

TEST(Archives, EntriesThatLeaveTheFolderAreRefused) {
    halvo::test::TempDir dir;
    const std::string dest = dir.file("out/inner");
    ASSERT_EQ(runCommand({"mkdir", "-p", dest}).exitCode, 0);
    const char* kMake = R"PY(
import sys, zipfile, tarfile, io
z = zipfile.ZipFile(sys.argv[1] + '/good.zip', 'w')
z.writestr('a/ok.txt', 'fine'); z.close()
z = zipfile.ZipFile(sys.argv[1] + '/bad.zip', 'w')
z.writestr('ok.txt', 'fine'); z.writestr('../x', 'escaped'); z.writestr('/tmp/halvo-abs-' + sys.argv[2], 'abs'); z.close()
zipfile.ZipFile(sys.argv[1] + '/empty.zip', 'w').close()
t = tarfile.open(sys.argv[1] + '/link.tar', 'w')
i = tarfile.TarInfo('up'); i.type = tarfile.SYMTYPE; i.linkname = '../..'; t.addfile(i)
d = b'escaped'; i = tarfile.TarInfo('up/y'); i.size = len(d); t.addfile(i, io.BytesIO(d)); t.close()
)PY";
    const std::string tag = std::to_string(getpid());
    ASSERT_EQ(runCommand({"/usr/bin/python3", "-c", kMake, dir.path(), tag}).exitCode, 0);

    EXPECT_TRUE(extractZipWithShell(dir.file("good.zip"), dest));
    EXPECT_EQ(readFile(dest + "/a/ok.txt"), "fine");

    EXPECT_FALSE(extractZipWithShell(dir.file("bad.zip"), dest));
    EXPECT_EQ(readFile(dest + "/ok.txt"), "fine");
    struct stat info {};
    EXPECT_NE(stat(dir.file("out/x").c_str(), &info), 0);
    EXPECT_NE(stat(("/tmp/halvo-abs-" + tag).c_str(), &info), 0);

    EXPECT_FALSE(extractZipWithShell(dir.file("link.tar"), dest));
    EXPECT_NE(stat(dir.file("y").c_str(), &info), 0);
    // The refused link is not made; the file below it stays inside.
    if (lstat((dest + "/up").c_str(), &info) == 0) {
        EXPECT_FALSE(S_ISLNK(info.st_mode));
    }

    EXPECT_FALSE(extractZipWithShell(dir.file("empty.zip"), dest));
    EXPECT_FALSE(extractZipWithShell(dir.file("missing.zip"), dest));
}

TEST(FormatToBuffer, BoundedAndAlwaysTerminated) {
    char buffer[8];
    EXPECT_EQ(formatToBuffer(buffer, sizeof buffer, 7, "%d-%s", 12, "ab"), 5);
    EXPECT_STREQ(buffer, "12-ab");
    EXPECT_EQ(formatToBuffer(buffer, sizeof buffer, 7, "%s", "12345678"), -1);
    EXPECT_STREQ(buffer, "1234567");
    EXPECT_EQ(formatToBuffer(buffer, sizeof buffer, 3, "%s", "abcd"), -1);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(formatToBuffer(buffer, 0, 3, "%s", "a"), -1);
}

// ---- windows -----------------------------------------------------------------

TEST(Windows, RaisesAnotherProcesssWindowByTitle) {
    if (!halvo::test::haveProgram("xmessage") || !halvo::test::haveProgram("xprop") ||
        !halvo::test::haveProgram("xdotool")) {
        GTEST_SKIP() << "needs xmessage, xprop and xdotool";
    }
    halvo::test::Xvfb x;
    ASSERT_TRUE(x.start(800, 600)) << x.failure();
    ASSERT_TRUE(x.startWindowManager());
    ScopedEnv display("DISPLAY", x.display());
    halvo::test::ChildProcess target, other;
    // xmessage does not name its process on its window, as toolkits do: the
    // test sets _NET_WM_PID for it.
    // Until the window manager lists the window, its id is looked up and the
    // property set again.
    auto startClient = [](halvo::test::ChildProcess& client, const std::string& title) {
        if (!client.start({"xmessage", "-title", title, title})) return false;
        return waitFor([&] {
            const std::string id = trimmed(runCommand({"xdotool", "search", "--name", "^" + title + "$"}).out);
            if (id.empty() || id.find('\n') != std::string::npos) return false;
            runCommand({"xprop", "-id", id, "-f", "_NET_WM_PID", "32c", "-set", "_NET_WM_PID",
                        std::to_string(client.pid())});
            std::vector<unsigned long> windows;
            collectProcessWindows(windows, client.pid());
            if (!windows.empty()) return true;
            // A window mapped while the manager was still starting stays
            // unmanaged: mapping it again makes the manager take it.
            runCommand({"xdotool", "windowunmap", id});
            runCommand({"xdotool", "windowmap", id});
            return false;
        });
    };
    ASSERT_TRUE(startClient(target, "Halvo Raise Target"));
    ASSERT_TRUE(startClient(other, "Other Window"));
    auto active = [] {
        auto out = runCommand({"xprop", "-root", "_NET_ACTIVE_WINDOW"}).out;
        size_t hash = out.find("# ");
        return hash == std::string::npos ? 0ul : std::stoul(out.substr(hash + 2), nullptr, 16);
    };
    std::vector<unsigned long> others;
    ASSERT_TRUE(waitFor([&] {
        others.clear();
        collectProcessWindows(others, other.pid());
        return !others.empty() && active() == others[0];
    }));
    std::vector<unsigned long> mine;
    collectProcessWindows(mine, target.pid());
    ASSERT_EQ(mine.size(), 1u);
    bringWindowToFront("Halvo Raise Target");
    EXPECT_TRUE(waitFor([&] { return active() == mine[0]; }));
    bringWindowToFront("No Such Title");
    EXPECT_EQ(active(), mine[0]);
}

// The manager's list is read a window at a time, and a window on it may close
// before its turn (or before it is raised): each row hands a closed window to
// one of the calls, which must answer "not found" instead of the X library
// ending the program on the protocol error.
TEST(Windows, AWindowClosedWhileListedIsNoExit) {
    halvo::test::Xvfb x;
    ASSERT_TRUE(x.start(800, 600)) << x.failure();
    ScopedEnv display("DISPLAY", x.display());
    ::Display* own = XOpenDisplay(x.display().c_str());
    ASSERT_NE(own, nullptr);
    const Window root = DefaultRootWindow(own);
    // Listed as a window manager lists it, then closed, with no manager to
    // take it off the list.
    const Window closed = XCreateSimpleWindow(own, root, 0, 0, 10, 10, 0, 0, 0);
    XStoreName(own, closed, "Halvo Closed Window");
    XChangeProperty(own, root, XInternAtom(own, "_NET_CLIENT_LIST", False), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&closed), 1);
    XDestroyWindow(own, closed);
    XSync(own, False);
    struct Row {
        const char* name;
        std::function<void()> call;
    };
    const Row rows[] = {
        {"windows of a process", [] {
             std::vector<unsigned long> windows;
             collectProcessWindows(windows, getpid());
             EXPECT_TRUE(windows.empty());
         }},
        {"window by title", [] { EXPECT_EQ(platform::findWindowByTitle("Halvo Closed Window"), 0u); }},
        {"raise by title", [] { bringWindowToFront("Halvo Closed Window"); }},
        {"raise a closed window", [&] { EXPECT_FALSE(platform::activateWindow(closed)); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.call();
    }
    XCloseDisplay(own);
}

}  // namespace
