#include "platform/video_out/x11_connection.h"

#include <mutex>

namespace platform::video_out {

namespace {

thread_local int firstError = 0;

int trapError(::Display*, XErrorEvent* event) {
    if (firstError == 0) firstError = event->error_code ? event->error_code : -1;
    return 0;
}

void installHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(trapError);
    });
}

}  // namespace

X11Connection::X11Connection() {
    installHandlers();
    display_ = XOpenDisplay(nullptr);
}

X11Connection::~X11Connection() {
    if (display_) XCloseDisplay(display_);
}

void X11Connection::clearErrors() { firstError = 0; }

int X11Connection::sync() {
    if (!display_) return -1;
    XSync(display_, False);
    return firstError;
}

bool X11Connection::windowSize(unsigned long window, int32_t& width, int32_t& height) {
    if (!display_ || !window) return false;
    Window root = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    clearErrors();
    // The reply is a round trip of its own: an error for the request has
    // come back (and been trapped) by the time it returns.
    const Status got = XGetGeometry(display_, window, &root, &x, &y, &w, &h, &border, &depth);
    if (!got || firstError != 0) return false;
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
    return true;
}

}  // namespace platform::video_out
