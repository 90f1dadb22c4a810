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

}  // namespace platform::video_out
