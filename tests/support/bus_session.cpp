#include "tests/support/bus_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/fresh_process.h"

namespace halvo::test {

namespace {

constexpr const char* kInnerRun = "HALVO_IN_BUS_SESSION";

// GTEST_SKIP returns from the function it is in, so it is kept in one of its
// own: the skip is recorded on the current test and the caller goes on to
// return.
void skipCurrentTest(const std::string& why) { GTEST_SKIP() << why; }

}  // namespace

bool inBusSession(std::initializer_list<const char*> tools) {
    if (std::getenv(kInnerRun)) return true;
    std::string missing;
    for (const char* tool : tools) {
        if (!haveProgram(tool)) missing += std::string(missing.empty() ? "" : ", ") + tool;
    }
    if (!missing.empty()) {
        skipCurrentTest("not on PATH: " + missing);
        return false;
    }
    const CommandResult run = rerunCurrentTest({std::string(kInnerRun) + "=1"}, {"dbus-run-session", "--"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    return false;
}

}  // namespace halvo::test
