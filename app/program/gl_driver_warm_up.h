#pragma once

// The first window of the program sets up Qt's GLX integration, and with it
// Mesa loads its GL driver: a large library whose loading and relocation
// stopped the GUI thread for tens of milliseconds just as the login dialog
// first showed. A connection of its own on a thread started with the
// application loads the driver meanwhile, while the GUI thread builds the
// services and the windows; the GLX set-up of the first window then finds
// it loaded.
//
// The driver stays loaded while any display holds it, so this connection is
// closed only once Qt's own holds the driver too (`finish`, after the first
// window is up) or at destruction.

#include <thread>

struct _XDisplay;

class GlDriverWarmUp {
public:
    GlDriverWarmUp() = default;
    ~GlDriverWarmUp();
    GlDriverWarmUp(const GlDriverWarmUp&) = delete;
    GlDriverWarmUp& operator=(const GlDriverWarmUp&) = delete;

    // Starts the thread "GlWarmUp" when the application runs on X11 with
    // Qt's GLX integration; does nothing otherwise, or when started already.
    void start();
    // Waits for the thread and closes its connection. Called on the thread
    // that started it.
    void finish();
    bool started() const { return thread_.joinable() || display_; }

private:
    std::thread thread_;
    // Written by the thread, read only after joining it.
    _XDisplay* display_ = nullptr;
};
