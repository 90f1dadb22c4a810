#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace halvo::test {

// An X server of the test's own (Xvfb) on a free display number, with its
// screen kept in a framebuffer file, so a test can read what a person would
// see. The server says its display number when it accepts connections
// (-displayfd), so start() returns once it is ready. Stopped with the object.
class Xvfb {
public:
    struct Image {
        int width = 0;
        int height = 0;
        std::vector<uint8_t> rgb;  // 3 bytes per pixel, rows top to bottom

        std::array<uint8_t, 3> at(int x, int y) const;
        // Mean of each channel over the rectangle [x0, x1) x [y0, y1).
        std::array<double, 3> mean(int x0, int y0, int x1, int y1) const;
        // Writes the picture as a binary PPM, for a person to look at when
        // a test fails (or when HALVO_SCREENSHOT_DIR asks for every grab).
        bool savePpm(const std::string& path) const;
    };

    Xvfb() = default;
    ~Xvfb() = default;
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // One screen of width x height at depth 24; extra arguments go to the
    // server as given (for example "-extension", "MIT-SHM"). False, with
    // failure() saying why, when it did not come up within 30 s.
    bool start(int width, int height, const std::vector<std::string>& extraArgs = {});
    // ":N"
    const std::string& display() const { return display_; }
    const std::string& failure() const { return failure_; }
    // The server's process id, for reading what it spends in /proc.
    pid_t pid() const { return server_.pid(); }
    // The framebuffer file (XWD) the server keeps its screen in, for readers
    // that map it (tests/support/fbprobe).
    std::string framebufferPath() const { return dir_.file("Xvfb_screen0"); }
    // The screen as it is now, read from the framebuffer file; empty on failure.
    Image grab() const;
    // Only the rectangle [x0, x1) x [y0, y1) of it, clipped to the screen;
    // x1 or y1 of -1 reach the screen's edge.
    Image grab(int x0, int y0, int x1, int y1) const;

    // A window manager (openbox) on this display; true once it has
    // announced itself on the root window and manages a window mapped
    // after that (within 30 s).
    bool startWindowManager();
    // Stops it and leaves the root window as it was before it started:
    // openbox leaves its check window's id and its theme there, which would
    // pass the next start's readiness check before that manager runs.
    void stopWindowManager();
    // A compositing manager (xcompmgr, no shadows of its own). It gives no
    // sign of readiness here: a client waits until it sees the compositing
    // selection owned.
    bool startCompositor();
    void stopCompositor() { compositor_.stop(); }

private:
    bool managesNewWindows(std::chrono::steady_clock::time_point deadline);

    TempDir dir_;
    ChildProcess server_;
    ChildProcess windowManager_;
    ChildProcess compositor_;
    // Root window properties from before the window manager started.
    std::vector<std::string> rootPropertiesBeforeManager_;
    std::string display_;
    std::string failure_;
};

}  // namespace halvo::test
