#pragma once

#include <initializer_list>

namespace halvo::test {

// The client program talks to its ScreenSaver service on the session bus, so
// a test that starts it runs again, alone, inside a bus session of its own
// (dbus-run-session), and the two runs are told apart by the environment.
//
// True in the inner run. In the outer one it gives false: when one of `tools`
// is not on PATH the test is marked skipped; otherwise the test has run again
// inside dbus-run-session and its exit code has been checked, with its output
// on a failure. The caller returns on false:
//     if (!halvo::test::inBusSession()) return;
bool inBusSession(std::initializer_list<const char*> tools = {"dbus-run-session", "xdotool"});

}  // namespace halvo::test
