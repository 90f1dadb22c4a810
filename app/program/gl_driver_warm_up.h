#pragma once

// The first window of the program sets up Qt's GLX integration, and with it
// Mesa loads its GL driver and makes its screens for Qt's display: a large
// library whose loading and relocation, and a screen set-up that parses the
// driver's configuration, stopped the GUI thread for tens of milliseconds
// just as the login dialog first showed. A thread started with the
// application makes that first GLX call on Qt's own display meanwhile, while
// the GUI thread builds the services and the windows. The owner finishes
// the thread before it makes the first window that uses GLX: Mesa does not
// wait for a display's set-up in progress but makes a second one beside it
// (and drops one of the two), which would cost the GUI thread the whole
// set-up again.
//
// The main window's first GLX window then has Qt load its GLX integration
// plugin, a library of its own (with its own dependencies) in the
// xcbglintegrations plugin folder: the thread loads that library too, found
// by its metadata through Qt's plugin loader, and leaves it loaded, so the
// GUI thread's load of the integration takes the library already there.
// The plugin's object is made only by Qt, on the GUI thread.
//
// Xlib serves a display from several threads (Qt initialises its threads,
// and so does libX11 itself since 1.8), and Mesa sets up a display's GLX
// under a lock of its own, so the thread's call and the GUI thread's are
// safe together. Qt's display outlives the thread: `finish` joins it, and
// the owner finishes it before the application goes.

#include <QStringList>

#include <thread>

class GlDriverWarmUp {
public:
    GlDriverWarmUp() = default;
    ~GlDriverWarmUp();
    GlDriverWarmUp(const GlDriverWarmUp&) = delete;
    GlDriverWarmUp& operator=(const GlDriverWarmUp&) = delete;

    // Starts the thread "GlWarmUp" when the application runs on X11 with
    // Qt's GLX integration and an Xlib display; does nothing otherwise, or
    // when started already. Called on the GUI thread, with the application
    // made.
    void start();
    // Waits for the thread. Called on the thread that started it.
    void finish();
    bool started() const { return thread_.joinable(); }

private:
    std::thread thread_;
};

// Loads (without making its object) the first plugin library in `folders`
// whose metadata names `integration` among its keys; it stays loaded.
// Safe off the GUI thread.
void preloadGlIntegrationPlugin(const QStringList& folders, const QString& integration);
