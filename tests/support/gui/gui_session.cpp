#include "tests/support/gui/gui_session.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QX11Info>

#include <thread>

#include "tests/support/test_paths.h"

namespace halvo::test::gui {

namespace {
Xvfb*& server() {
    static Xvfb* s = nullptr;
    return s;
}
}  // namespace

void setX11ForProcess(Xvfb* xvfb) { server() = xvfb; }

Xvfb* x11() { return server(); }

bool onX11() { return server() != nullptr; }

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

std::string failureFolder() {
    if (const char* dir = getenv("HALVO_SCREENSHOT_DIR")) return dir;
    return binaryDir() + "/gui-failures";
}

}  // namespace halvo::test::gui
