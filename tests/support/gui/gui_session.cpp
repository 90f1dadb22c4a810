/*
 * Lets GUI tests act on and observe a real X server through outside tools, while the Qt
 * application in the same process keeps handling its events. The helpers share one server pointer,
 * and without it those that need a server report failure or an unknown window. Changes that arrive
 * asynchronously are awaited by polling a condition between rounds of event processing.
 */
#include "tests/support/gui/gui_session.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QX11Info>

#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/test_paths.h"

namespace halvo::test::gui {

namespace {
// Borrowed, not owned: main() holds the server and sets this back to null after the tests, before
// the server object is destroyed.
Xvfb*& server() {
    static Xvfb* s = nullptr;
    return s;
}
}  // namespace

void setX11ForProcess(Xvfb* xvfb) { server() = xvfb; }

Xvfb* x11() { return server(); }

bool onX11() { return server() != nullptr; }

// `done` is called repeatedly, and once more after the deadline, so it must bear repetition. The
// clock is read only between rounds, so a slow condition or event handler can overrun the timeout.
bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents();
        std::this_thread::yield();
    }
    return true;
}

bool startCompositor() {
    if (!onX11() || !x11()->startCompositor()) return false;
    return waitUntil([] { return QX11Info::isCompositingManagerRunning(); }, 30000);
}

bool stopCompositor() {
    if (!onX11()) return false;
    x11()->stopCompositor();
    return waitUntil([] { return !QX11Info::isCompositingManagerRunning(); }, 30000);
}

bool xdotool(const std::vector<std::string>& args) {
    if (!onX11()) return false;
    std::vector<std::string> argv = {"env", "DISPLAY=" + x11()->display(), "xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv).exitCode == 0;
}

ScreenWindow windowOnScreen(unsigned long windowId) {
    ScreenWindow window;
    if (!onX11()) return window;
    const CommandResult r = runCommand({"xwininfo", "-display", x11()->display(), "-id", std::to_string(windowId)});
    if (r.exitCode != 0) return window;
    // Reads the number after the first occurrence of a label: "Width: 640" gives 640. A missing
    // label gives -1 while `known` stays true.
    auto field = [&](const std::string& name) {
        const size_t at = r.out.find(name);
        if (at == std::string::npos) return -1;
        return std::atoi(r.out.c_str() + at + name.size());
    };
    window.known = true;
    window.x = field("Absolute upper-left X:");
    window.y = field("Absolute upper-left Y:");
    window.width = field("Width:");
    window.height = field("Height:");
    window.viewable = r.out.find("Map State: IsViewable") != std::string::npos;
    // Both flags stay false for a window that is mapped but has an unmapped ancestor
    // (IsUnviewable).
    window.unmapped = r.out.find("Map State: IsUnMapped") != std::string::npos;
    return window;
}

ScreenPoint windowOrigin(unsigned long windowId) {
    ScreenPoint point;
    const ScreenWindow window = windowOnScreen(windowId);
    if (!window.known) return point;
    point.x = window.x;
    point.y = window.y;
    return point;
}

// The checks are EXPECTs, so a failed step still goes on to the release and the button is not left
// pressed for later tests.
void dragPointer(unsigned long windowId, ScreenPoint start, ScreenPoint by, bool follows,
                 const std::function<bool()>& pressSeen) {
    const ScreenPoint before = windowOrigin(windowId);
    auto num = [](int v) { return std::to_string(v); };
    EXPECT_TRUE(xdotool({"mousemove", num(start.x), num(start.y)}));
    EXPECT_TRUE(xdotool({"mousedown", "1"}));
    if (pressSeen) {
        EXPECT_TRUE(waitUntil(pressSeen));
    }
    for (int step = 1; step <= 4; ++step) {
        // Each offset is taken from the start, multiplying before dividing, so rounding does not
        // add up: a move by 10 goes to 2, 5, 7 and then exactly 10.
        const int dx = by.x * step / 4;
        const int dy = by.y * step / 4;
        EXPECT_TRUE(xdotool({"mousemove", num(start.x + dx), num(start.y + dy)}));
        if (follows) {
            // The window follows each step before the next one.
            EXPECT_TRUE(waitUntil([&] {
                const ScreenPoint now = windowOrigin(windowId);
                return now.x - before.x == dx && now.y - before.y == dy;
            })) << "step " << step;
        }
    }
    EXPECT_TRUE(xdotool({"mouseup", "1"}));
}

std::string failureFolder() {
    if (const char* dir = getenv("HALVO_SCREENSHOT_DIR")) return dir;
    return binaryDir() + "/gui-failures";
}

}  // namespace halvo::test::gui
