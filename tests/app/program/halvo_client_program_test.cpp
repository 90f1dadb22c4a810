// The client program as a person starts it: on an X server of its own, in a
// session bus with a ScreenSaver service that logs what it is asked, with
// its own home and runtime folder.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/app/program/program_rig.h"
#include "tests/app/program/screenshot_checks.h"
#include "tests/support/bus_session.h"

namespace {

using halvo::test::ChildProcess;
using halvo::test::TempDir;
using halvo::test::program::exitCodeOf;
using halvo::test::program::Geometry;
using halvo::test::program::geometryOf;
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

// The error box of an unusable deployment file: its message, the title bar
// above it and the action bar below (LumTitleStyleDialog), and the body's
// left margin, error mark and spacing before the texts (LumWarningWidget).
constexpr const char* kDeploymentMessage = "无法读取部署文件，程序不能启动。";
constexpr int kBoxTitleHeight = 40;
constexpr int kBoxActionBarHeight = 56;
constexpr int kBoxTextLeft = 16 + 48 + 12;
constexpr int kBoxMessagePixels = 14;

// What a person sees of the box in a screenshot kept in `file`: a red error
// mark left of the texts, and the message as the only dark text of the body
// (the detail lines are grey). What was seen instead in *seen.
bool deploymentBoxShown(const std::string& file, const Geometry& g, std::string* seen) {
    namespace p = halvo::test::program;
    const QImage shot = p::rootScreenshot(file);
    if (shot.isNull()) {
        *seen = "no screenshot";
        return false;
    }
    const int bodyTop = g.y + kBoxTitleHeight;
    const int bodyHeight = g.height - kBoxTitleHeight - kBoxActionBarHeight;
    const bool mark = !p::redInkOf(shot, QRect(g.x, bodyTop, kBoxTextLeft, bodyHeight)).isEmpty();
    const QRect ink = p::inkOf(shot.convertToFormat(QImage::Format_Grayscale8),
                               QRect(g.x + kBoxTextLeft, bodyTop, g.width - kBoxTextLeft, bodyHeight), p::kInkLimit);
    const QRect expected = p::renderedInk(QString::fromUtf8(kDeploymentMessage), kBoxMessagePixels);
    *seen = file + (mark ? ": error mark" : ": no error mark") + ", ink " + std::to_string(ink.width()) + "x" +
            std::to_string(ink.height()) + ", the message's " + std::to_string(expected.width()) + "x" +
            std::to_string(expected.height());
    return mark && p::sameExtent(ink, expected);
}

// A deployment file the program cannot use stops the start before anything
// else runs, but not unseen: one error box titled with the product's name
// tells why, and its OK ends the process with 1. A run with no screen has
// nobody to close the box and stops at once.
TEST(Program, UnusableDeploymentFileIsShownBeforeTheStartStops) {
    if (!halvo::test::inBusSession()) return;
    struct Case {
        const char* name;
        const char* text;  // null: no file at the path
    };
    const Case cases[] = {
        {"cut short", R"({"endpoints":)"},
        {"not JSON", "endpoints = https://cloud.example.test"},
        {"plain-text host", R"({"endpoints": {"businessCloudUrl": "http://cloud.example.test"}})"},
        {"absent", nullptr},
    };
    ProgramRig rig;
    std::string why;
    ASSERT_TRUE(rig.start(&why)) << why;
    TempDir dir;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("deployment-" + std::to_string(i) + ".json");
        if (c.text) std::ofstream(path) << c.text;
        setenv("HALVO_DEPLOYMENT", path.c_str(), 1);
        const std::string output = "deployment-" + std::to_string(i) + ".out";
        ChildProcess client;
        ASSERT_TRUE(rig.startClient(client, output));
        std::vector<std::string> box;
        EXPECT_TRUE(waitFor([&] { return !(box = windowsOf(client.pid())).empty() || !client.running(); }));
        ASSERT_EQ(box.size(), 1u) << rig.output(output);
        EXPECT_EQ(windowName(box[0]), "QuorvexHalvo");
        Geometry g;
        ASSERT_TRUE(geometryOf(box[0], &g));
        // The window is mapped before its first paint.
        const std::string shot = dir.file("box-" + std::to_string(i) + ".png");
        std::string seen;
        EXPECT_TRUE(waitFor([&] { return deploymentBoxShown(shot, g, &seen); })) << seen;
        EXPECT_TRUE(client.running());
        pressKey(box[0], "Return");
        EXPECT_EQ(exitCodeOf(client), 1) << rig.output(output);
        EXPECT_NE(rig.output(output).find("HALVO_DEPLOYMENT: "), std::string::npos) << rig.output(output);
    }
    // The start stopped before it kept the display awake.
    EXPECT_EQ(rig.calls(), "ready\n");

    // The file cut short, where no window reaches a person.
    setenv("HALVO_DEPLOYMENT", dir.file("deployment-0.json").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ChildProcess unseen;
    ASSERT_TRUE(rig.startClient(unseen, "offscreen.out"));
    EXPECT_EQ(exitCodeOf(unseen), 1) << rig.output("offscreen.out");
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("HALVO_DEPLOYMENT");
}

}  // namespace
