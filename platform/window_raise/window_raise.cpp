#include "platform/window_raise/window_raise.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/video_out/x11_connection.h"

namespace platform {
namespace {

// The listed windows belong to other programs and may close at any moment,
// between reading the list and asking about one of them: the connection
// traps the protocol errors that follow, which Xlib's own handler would
// answer by ending this program.
using video_out::X11Connection;

// The items of a window property (at most `limit`); empty when absent.
template <typename Item>
std::vector<Item> property(Display* display, Window window, const char* name, Atom type, long limit) {
    Atom atom = XInternAtom(display, name, False);
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<Item> out;
    if (XGetWindowProperty(display, window, atom, 0, limit, False, type, &actualType, &format, &count, &after,
                           &data) != Success || !data) {
        return out;
    }
    if (actualType == type) {
        if (format == 32) {
            const unsigned long* items = reinterpret_cast<const unsigned long*>(data);
            for (unsigned long i = 0; i < count; ++i) out.push_back(static_cast<Item>(items[i]));
        } else if (format == 8) {
            for (unsigned long i = 0; i < count; ++i) out.push_back(static_cast<Item>(data[i]));
        }
    }
    XFree(data);
    return out;
}

std::vector<Window> clientList(Display* display) {
    return property<Window>(display, DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW, 4096);
}

}  // namespace

std::vector<unsigned long> windowsOfProcess(long pid) {
    std::vector<unsigned long> out;
    X11Connection display;
    if (!display.isOpen()) return out;
    for (Window window : clientList(display.display())) {
        auto pids = property<long>(display.display(), window, "_NET_WM_PID", XA_CARDINAL, 1);
        if (!pids.empty() && pids[0] == pid) out.push_back(window);
    }
    return out;
}

unsigned long findWindowByTitle(const std::string& title) {
    X11Connection display;
    if (!display.isOpen()) return 0;
    Atom utf8 = XInternAtom(display.display(), "UTF8_STRING", False);
    for (Window window : clientList(display.display())) {
        auto name = property<char>(display.display(), window, "_NET_WM_NAME", utf8, 1024);
        if (name.empty()) name = property<char>(display.display(), window, "WM_NAME", XA_STRING, 1024);
        if (std::string(name.begin(), name.end()) == title) return window;
    }
    return 0;
}

bool activateWindow(unsigned long window) {
    X11Connection display;
    if (!display.isOpen() || !window) return false;
    ::Display* dpy = display.display();
    X11Connection::clearErrors();
    XMapRaised(dpy, window);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // source: a pager-like tool acting for the user
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    // The window closed meanwhile when the server refused the map.
    return display.sync() == 0;
}

}  // namespace platform
