// Start-up: from spawning HalvoClient (one remembered account that logs in
// by itself against the simulated management server) to the first painted
// title bar of its main window, against a minimal Qt widgets program that
// shows one 1280x768 QMainWindow, both seen by the same X observer on one
// Xvfb (xcb). The median of 20 spawns of each; the goal is at most 1.5x.
//
//   bench_startup            the benchmark
//   bench_startup --anchor   the anchor program itself
//
// HALVO_BENCH_RUNS sets the number of spawns; HALVO_BENCH_PREFIX puts a
// profiler's command before ours (not before the anchor).

#include <signal.h>
#include <stdlib.h>

#include <QApplication>
#include <QMainWindow>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_ratio.h"
#include "tests/app/program/program_rig.h"
#include "tests/support/child_process.h"
#include "tests/support/simulator.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

// Last: Xlib defines names (Bool, Status, None) the headers above use.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 20;
// Both main windows are 1280 wide; the login dialog is 970 wide, and a
// bound below that would take the dialog for the main window (and close it
// before its login ends, leaving the program running until the deadline).
constexpr int kMinWidth = 1100;
constexpr int kDeadlineMs = 60000;
// A point of the title bar, in window coordinates.
constexpr int kProbeX = 40;
constexpr int kProbeY = 12;

int anchorMain(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(1280, 768);
    window.show();
    return app.exec();
}

// Windows come and go between the tree's query and the look at each: an
// error about one that went is no error of the benchmark.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

// A top-level window of the display at least kMinWidth wide whose title-bar
// point is painted (no longer the black of a window nothing drew into);
// 0 when there is none.
Window paintedWideWindowId(Display* display) {
    Window root = DefaultRootWindow(display);
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return false;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(display, children[i], &a)) continue;
        if (a.map_state != IsViewable || a.width < kMinWidth) continue;
        XImage* image = XGetImage(display, children[i], kProbeX, kProbeY, 1, 1, AllPlanes, ZPixmap);
        if (!image) continue;
        if ((XGetPixel(image, 0, 0) & 0xFFFFFF) != 0) found = children[i];
        XDestroyImage(image);
    }
    if (children) XFree(children);
    return found;
}

bool paintedWideWindow(Display* display) { return paintedWideWindowId(display) != 0; }

// Asks the wide window to close as a window manager's close button does, so
// that the program shuts down in order and keeps what it saves on the way
// out; then waits for it to end (stopped by pid at the deadline).
void closeCleanly(Display* display, halvo::test::ChildProcess& child) {
    const Window window = paintedWideWindowId(display);
    if (window) {
        XEvent event;
        std::memset(&event, 0, sizeof event);
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
        halvo::test::program::waitFor([&] { return !child.running(); });
    }
    child.stop();
}

// Milliseconds from spawning `argv` to its painted wide window; -1 when it
// did not come. The program is stopped afterwards.
double timeToPaintedWindow(Display* display, const std::vector<std::string>& argv, const std::string& output) {
    halvo::test::ChildProcess child;
    const auto start = Clock::now();
    if (!child.start(argv, output)) return -1;
    double ms = -1;
    while (Clock::now() - start < std::chrono::milliseconds(kDeadlineMs)) {
        if (paintedWideWindow(display)) {
            ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
        if (!child.running()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    closeCleanly(display, child);
    // The next run starts on an empty screen.
    while (paintedWideWindow(display)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--anchor") == 0) return anchorMain(argc, argv);
    namespace program = halvo::test::program;

    halvo::test::Xvfb xvfb;
    if (!xvfb.start(1920, 1080)) {
        std::printf("no Xvfb: %s\n", xvfb.failure().c_str());
        halvo::bench::printFinalRatio(0);
        return 0;
    }
    halvo::test::TempDir home;
    halvo::test::TempDir runtime;
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    setenv("HOME", home.path().c_str(), 1);
    mkdir(runtime.file("run").c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.file("run").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    setenv("HALVO_SECRET_STORE", "keyfile", 1);

    halvo::test::TempDir serverDir;
    halvo::test::Simulator server(halvo::test::Simulator::Kind::Server);
    std::string why;
    if (!program::startManagementServer(server, serverDir, "v2", &why)) {
        std::printf("no simulator: %s\n", why.c_str());
        halvo::bench::printFinalRatio(0);
        return 0;
    }
    XSetErrorHandler(ignoreXError);
    Display* display = XOpenDisplay(xvfb.display().c_str());
    if (!display) {
        std::printf("no display\n");
        halvo::bench::printFinalRatio(0);
        return 0;
    }

    // The remembered account: one login typed with auto-login checked.
    {
        halvo::test::ChildProcess first;
        first.start({HALVO_CLIENT_PROGRAM}, home.file("first.out"));
        std::vector<std::string> windows;
        const bool dialog = program::waitFor([&] { return !(windows = program::windowsOf(first.pid())).empty(); });
        if (!dialog || !program::typeServerLogin(windows.front(), server.port("https"), true) ||
            !program::waitFor([&] { return paintedWideWindow(display); })) {
            std::printf("the first login did not reach the main window\n");
            halvo::bench::printFinalRatio(0);
            return 0;
        }
        closeCleanly(display, first);
        while (paintedWideWindow(display)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    std::vector<double> ours;
    std::vector<double> anchor;
    // A profiler's command line put before ours, words split at spaces (say
    // "strace -f -r -o /tmp/s.txt"); the anchor runs as it is.
    std::vector<std::string> oursArgv;
    if (const char* prefix = std::getenv("HALVO_BENCH_PREFIX")) {
        std::istringstream words(prefix);
        for (std::string word; words >> word;) oursArgv.push_back(word);
    }
    oursArgv.push_back(HALVO_CLIENT_PROGRAM);
    const char* runsText = std::getenv("HALVO_BENCH_RUNS");
    const int runs = runsText && std::atoi(runsText) > 0 ? std::atoi(runsText) : kRuns;
    for (int i = 0; i < runs; ++i) {
        // Interleaved, so that a slower spell of the machine hits both.
        const double o = timeToPaintedWindow(display, oursArgv, home.file("ours.out"));
        const double a = timeToPaintedWindow(display, {"/proc/self/exe", "--anchor"}, home.file("anchor.out"));
        std::printf("run %d: ours %.1f ms, anchor %.1f ms\n", i, o, a);
        if (o < 0 || a < 0) {
            std::printf("run %d: no painted window (ours %.1f, anchor %.1f)\n", i, o, a);
            continue;
        }
        ours.push_back(o);
        anchor.push_back(a);
    }
    XCloseDisplay(display);
    if (ours.empty()) {
        halvo::bench::printFinalRatio(0);
        return 0;
    }
    const double o = halvo::bench::medianOf(ours);
    const double a = halvo::bench::medianOf(anchor);
    std::printf("spawn to the painted main window, median of %zu: ours %.1f ms, anchor (QMainWindow) %.1f ms\n",
                ours.size(), o, a);
    halvo::bench::printFinalRatio(a > 0 ? o / a : 0);
    return 0;
}
