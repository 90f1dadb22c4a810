#pragma once

#include <string>

namespace platform {

// Keeping the display awake: the freedesktop ScreenSaver Inhibit call on the
// session bus. Without a session bus, or without a service that answers,
// nothing happens and the calls report false.
//
// Threads: any; one mutex guards the cookie of the inhibition this process holds.

// Asks for an inhibition (once: a second call while one is held keeps it).
bool inhibitScreenSaver(const std::string& applicationName, const std::string& reason);
// Withdraws the inhibition this process holds; false when none is held.
bool uninhibitScreenSaver();

}  // namespace platform
