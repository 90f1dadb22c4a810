#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/xvfb.h"

// The application of a GUI test process, made by the kit's main().
//
// Tests run offscreen (Qt's offscreen screen, 800 x 600, 96 dpi) unless
// every test the process was asked to run belongs to a suite whose name
// ends in "X11" (ctest runs one test a process): then the process starts
// its own Xvfb of kX11Width x kX11Height and talks to it through xcb.
// HALVO_GUI_X11=1 asks for that for any selection.
namespace halvo::test::gui {

constexpr int kX11Width = 1000;
constexpr int kX11Height = 700;
// HALVO_GUI_X11_SIZE=<width>x<height> gives the process's X server another
// screen size (a test re-run in a fresh process for a larger screen).

// The X server of this process, or null when running offscreen.
Xvfb* x11();
bool onX11();

// Processes Qt events until `done` holds or `timeoutMs` passed; whether it held.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000);

// Starts xcompmgr and waits until the application sees it compositing (or
// stops it and waits until it sees none). False when that did not happen.
bool startCompositor();
bool stopCompositor();

// Runs xdotool with these arguments on this process's X server (pointer
// moves, presses); whether it succeeded.
bool xdotool(const std::vector<std::string>& args);

// Where the X server has the window's top-left corner, read with xwininfo
// (what a person sees, not what Qt believes); (-1, -1) when unknown.
struct ScreenPoint {
    int x = -1;
    int y = -1;
};
ScreenPoint windowOrigin(unsigned long windowId);

// The window as the X server has it (xwininfo): position, size and
// whether it is mapped and viewable; known false when xwininfo failed.
struct ScreenWindow {
    bool known = false;
    int x = -1;
    int y = -1;
    int width = -1;
    int height = -1;
    bool viewable = false;  // "Map State: IsViewable"
    bool unmapped = false;  // "Map State: IsUnMapped"
};
ScreenWindow windowOnScreen(unsigned long windowId);

// A person's drag with the left button: a press at screen point `start`,
// `pressSeen` (when given) awaited, the pointer moved by `by` in four
// steps, then the release. With `follows`, each step waits until the
// window `windowId` stands moved from where it was by that step's share
// before the next one (a failure names the step). Callers wait for what
// the release must bring.
void dragPointer(unsigned long windowId, ScreenPoint start, ScreenPoint by, bool follows,
                 const std::function<bool()>& pressSeen = {});

// Where pictures of a failed check are kept: $HALVO_SCREENSHOT_DIR, else
// <build>/gui-failures.
std::string failureFolder();

}  // namespace halvo::test::gui

// For tests that need a real X server: skips with the reason when the
// process runs offscreen.
#define HALVO_REQUIRE_X11()                                                                          \
    do {                                                                                             \
        if (!::halvo::test::gui::onX11())                                                            \
            GTEST_SKIP() << "needs the X server of its own: run it alone, or with HALVO_GUI_X11=1"; \
    } while (0)
