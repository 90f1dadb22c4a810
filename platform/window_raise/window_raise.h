#pragma once

#include <string>
#include <vector>

namespace platform {

// Top-level windows of the X11 display through the window manager's EWMH
// lists (_NET_CLIENT_LIST, _NET_WM_PID, _NET_WM_NAME). Each call opens its own
// display connection ($DISPLAY); without one the lists are empty and nothing
// is raised. A listed window that has closed meanwhile is skipped.

// The managed windows whose _NET_WM_PID is `pid`, in the manager's order.
std::vector<unsigned long> windowsOfProcess(long pid);
// The first managed window titled exactly `title` (UTF-8); 0 when none.
unsigned long findWindowByTitle(const std::string& title);
// Asks the window manager to map, raise and activate the window
// (_NET_ACTIVE_WINDOW). False without a display, or when the window is gone.
bool activateWindow(unsigned long window);

}  // namespace platform
