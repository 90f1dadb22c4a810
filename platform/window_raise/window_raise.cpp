#include "platform/window_raise/window_raise.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>

namespace platform {
namespace {

struct DisplayClose {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayClose>;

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
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) return out;
    for (Window window : clientList(display.get())) {
        auto pids = property<long>(display.get(), window, "_NET_WM_PID", XA_CARDINAL, 1);
        if (!pids.empty() && pids[0] == pid) out.push_back(window);
    }
    return out;
}

unsigned long findWindowByTitle(const std::string& title) {
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) return 0;
    Atom utf8 = XInternAtom(display.get(), "UTF8_STRING", False);
    for (Window window : clientList(display.get())) {
        auto name = property<char>(display.get(), window, "_NET_WM_NAME", utf8, 1024);
        if (name.empty()) name = property<char>(display.get(), window, "WM_NAME", XA_STRING, 1024);
        if (std::string(name.begin(), name.end()) == title) return window;
    }
    return 0;
}

bool activateWindow(unsigned long window) {
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display || !window) return false;
    XMapRaised(display.get(), window);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display.get(), "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // source: a pager-like tool acting for the user
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display.get(), DefaultRootWindow(display.get()), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display.get());
    return true;
}

}  // namespace platform
