// The client program as a person starts it: on an X server of its own, in a
// session bus with a ScreenSaver service that logs what it is asked, with
// its own home and runtime folder.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/program/program_rig.h"
#include "tests/support/bus_session.h"

namespace {

using halvo::test::ChildProcess;
using halvo::test::program::exitCodeOf;
using halvo::test::program::pressKey;
using halvo::test::program::ProgramRig;
using halvo::test::program::waitFor;
using halvo::test::program::windowName;
using halvo::test::program::windowsOf;

// The whole run needs a session bus of its own: the test runs itself again
// inside dbus-run-session.
TEST(Program, SecondStartOnlyWarnsAndCancellingTheLoginShutsDown) {
    if (!halvo::test::inBusSession()) return;
    ProgramRig rig;
    std::string why;
    ASSERT_TRUE(rig.start(&why)) << why;
    ChildProcess first;
    ASSERT_TRUE(rig.startClient(first, "first.out"));
    // The login dialog of the first instance.
    ASSERT_TRUE(waitFor([&] { return !windowsOf(first.pid()).empty(); })) << rig.output("first.out");
    ASSERT_TRUE(waitFor([&] { return rig.calls().find("Inhibit HalvoClient") != std::string::npos; }));

    ChildProcess second;
    ASSERT_TRUE(rig.startClient(second, "second.out"));
    std::vector<std::string> warning;
    ASSERT_TRUE(waitFor([&] { return !(warning = windowsOf(second.pid())).empty(); }));
    ASSERT_EQ(warning.size(), 1u);
    EXPECT_EQ(windowName(warning[0]), "QuorvexHalvo");
    pressKey(warning[0], "Escape");
    // Closed without its OK, the warning's result is 2 (exit), the exit code.
    EXPECT_EQ(exitCodeOf(second), 2) << rig.output("second.out");
    EXPECT_TRUE(first.running());
    // The second start asked nothing of the screen saver.
    EXPECT_EQ(rig.calls(), "ready\nInhibit HalvoClient 42\n");

    // Leaving the first login ends the program after its shutdown.
    const std::vector<std::string> login = windowsOf(first.pid());
    ASSERT_FALSE(login.empty());
    std::string names;
    for (const auto& w : login) names += w + " " + windowName(w) + "; ";
    pressKey(login[0], "Escape");
    EXPECT_EQ(exitCodeOf(first), 0) << names << rig.output("first.out");
    EXPECT_EQ(rig.calls(), "ready\nInhibit HalvoClient 42\nUnInhibit 42\n");
    // No user's store was opened, and the shutdown used none the same.
    const std::string firstOutput = rig.output("first.out");
    EXPECT_EQ(firstOutput.find("out of sequence"), std::string::npos) << firstOutput;
    // The start-up's statistics step opened the event cache in the data root.
    const std::vector<std::string> caches = rig.filesNamed("lumds.db");
    ASSERT_EQ(caches.size(), 1u);
    EXPECT_NE(caches[0].find("/Quorvex/HalvoClient/lumds.db"), std::string::npos) << caches[0];
}

}  // namespace
