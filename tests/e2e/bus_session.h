#pragma once

// The program talks to its ScreenSaver service on the session bus, so a
// test that starts it runs again inside a bus session of its own.

#include <gtest/gtest.h>
#include <stdlib.h>

#include "tests/support/child_process.h"
#include "tests/support/fresh_process.h"

namespace halvo::test::e2e {

// True in the inner run; in the outer one, runs the current test again
// inside dbus-run-session, takes its result and gives false.
inline bool inBusSession() {
    if (std::getenv("HALVO_IN_BUS_SESSION")) return true;
    if (!haveProgram("dbus-run-session") || !haveProgram("xdotool")) {
        ADD_FAILURE() << "no dbus-run-session or xdotool";
        return false;
    }
    const CommandResult run = rerunCurrentTest({"HALVO_IN_BUS_SESSION=1"}, {"dbus-run-session", "--"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    return false;
}

}  // namespace halvo::test::e2e
