#pragma once

#include <cstdint>

#include <X11/Xlib.h>

namespace platform::video_out {

// One connection to the X server named by $DISPLAY, closed with the object.
// Protocol errors are trapped per thread instead of ending the process (the
// Xlib default), so a window that goes away during play is a failed draw,
// not a crash.
//
// Threads: one thread at a time per connection; errors are kept for the
// thread that synchronises (XSync), which is the thread that caused them.
class X11Connection {
public:
    X11Connection();
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    bool isOpen() const { return display_ != nullptr; }
    ::Display* display() const { return display_; }

    // Forgets the errors seen so far on this thread.
    static void clearErrors();
    // Waits for the server to handle every request sent, then answers the
    // first protocol error seen on this thread since clearErrors (0: none).
    int sync();
    // The window's size now; false when the window is gone.
    bool windowSize(unsigned long window, int32_t& width, int32_t& height);

private:
    ::Display* display_ = nullptr;  // owned
};

}  // namespace platform::video_out
