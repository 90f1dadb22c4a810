/*
 * Plays numbered test patterns through the video render manager into windows of a private X server
 * and judges the result from screen grabs. A Stage owns the server, the window's connection and
 * the manager; play() starts the program, and show() pushes a frame and waits until the render
 * took it. Since a frame can be taken before the screen shows it, the checks grab repeatedly until
 * the picture matches or a deadline passes. The stripe gives the frame number, which tells a new
 * picture from an old one, and the four coloured quadrants show its position and orientation.
 */
#include "media/render/display/x11_display.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/render/video_render_manager.h"
#include "tests/media/render/render_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/xvfb.h"
#include "tests/media/render/display/x11_stage.h"

namespace {

using halvo::test::Xvfb;
using halvo::test::render::kQuadrants;
using namespace halvo::test::render;
using halvo::test::render::RenderEvents;
using kmedia::FrameQueue;
using kmedia::render::AVSync;
using kmedia::render::PrepareInfo;
using kmedia::render::RenderProgram;
using kmedia::render::VideoRenderManager;

// Indexed by screen position (TL, TR, BL, BR); each value is the pattern quadrant expected there,
// here every one in its own place.
const std::array<int, 4> kUpright = {0, 1, 2, 3};

TEST(X11Display, ThePatternAndItsFrameNumberShowAtEveryWindowSize) {
    Stage s;
    ASSERT_TRUE(s.startServer());
    struct Row {
        const char* name;
        Area area;
    };
    const Row rows[] = {
        {"same size", {0, 0, 640, 360}},
        {"scaled down", {700, 20, 480, 270}},
        {"scaled up", {100, 100, 960, 540}},
    };
    // Runs on across the rows, so a picture left over from an earlier window size cannot pass for
    // the current frame.
    int number = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets its own manager, queue and sync, so the same handle can be used again
        // without frames or timing carried over.
        s.manager = std::make_unique<VideoRenderManager>();
        s.queue = std::make_shared<FrameQueue>(8);
        s.sync = std::make_shared<AVSync>(Stage::kHandle);
        const Window window = s.makeWindow(row.area);
        s.play(window);
        for (int i = 0; i < 3; ++i, ++number) {
            const Xvfb::Image image = s.showAndGrab(number, row.area);
            EXPECT_EQ(readStripe(image, row.area), number);
            EXPECT_TRUE(showsQuadrants(image, row.area, kUpright)) << describe(image, row.area);
        }
        // The manager goes before the window, so that nothing is still drawing into the window
        // when it is destroyed. XSync then makes the server finish the removal before the next row
        // starts.
        s.manager.reset();
        XDestroyWindow(s.connection, window);
        XSync(s.connection, False);
    }
}

TEST(X11Display, TransformsMoveTheQuadrants) {
    Stage s;
    ASSERT_TRUE(s.startServer());
    const Area area{0, 0, 640, 360};
    s.play(s.makeWindow(area));
    struct Row {
        int32_t transform;
        const char* name;
        std::array<int, 4> colours;  // pattern quadrant shown at TL, TR, BL, BR
    };
    // Read a row as what ends up where: after a clockwise turn the top left shows the pattern's
    // bottom left (2) and the top right shows its top left (0), giving {2, 0, 3, 1}.
    const Row rows[] = {
        {0, "none", {0, 1, 2, 3}},
        {1, "rotate 90 clockwise: red to the top right", {2, 0, 3, 1}},
        {2, "rotate 180: red to the bottom right", {3, 2, 1, 0}},
        {3, "rotate 90 counter-clockwise: red to the bottom left", {1, 3, 0, 2}},
        {4, "mirror left-right: red to the top right", {1, 0, 3, 2}},
        {5, "mirror top-bottom: red to the bottom left", {2, 3, 0, 1}},
        {6, "transpose: red stays, green and blue swap", {0, 2, 1, 3}},
    };
    int number = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(s.manager->setTransformType(Stage::kHandle, row.transform), 0);
        // Pushes a frame after each change and waits on the quadrants alone: showAndGrab would
        // insist on an upright picture and on the stripe at the bottom, which most of these
        // transforms move.
        s.show(number++);
        const Xvfb::Image image =
            screenWhen(s.server, [&](const Xvfb::Image& i) { return showsQuadrants(i, area, row.colours); });
        EXPECT_TRUE(showsQuadrants(image, area, row.colours)) << describe(image, area);
    }
}

TEST(X11Display, KeepingTheAspectLeavesBlackBars) {
    Stage s;
    ASSERT_TRUE(s.startServer());
    const Area window{0, 0, 640, 480};
    auto prepare = std::make_shared<PrepareInfo>();
    prepare->scaleMode = 1;
    s.play(s.makeWindow(window), prepare);
    const Area picture{0, 60, 640, 360};  // 16:9 in 4:3: 60 rows above and below
    const Xvfb::Image image = s.showAndGrab(5, picture);
    EXPECT_EQ(readStripe(image, picture), 5);
    EXPECT_TRUE(showsQuadrants(image, picture, kUpright)) << describe(image, picture);
    // The ranges stop 2 rows short of the picture, which spans rows 60 to 420, so blending at its
    // edges cannot brighten the mean of a bar.
    for (const auto& bar : {image.mean(0, 0, 640, 58), image.mean(0, 422, 640, 480)})
        for (double channel : bar) EXPECT_LT(channel, 1.0);
}

TEST(X11Display, FallbackOrderIsLoggedAndThePictureStillMatches) {
    struct Row {
        const char* name;
        std::vector<std::string> serverArgs;
        std::vector<std::string> logged;  // in this order
        // The player's threads see other shared memory than the server, as
        // on a display of another machine: MIT-SHM is offered, but the
        // server cannot attach the player's segments.
        bool apart = false;
    };
    // The "-extension" server argument switches the named extension off. The expected strings are
    // fragments of log lines, and the last one in each row names the display that was finally
    // chosen.
    const Row rows[] = {
        {"no XVideo adaptor: shared memory",
         {},
         {"XVideo display not available: ", "shared-memory display on window"}},
        {"no MIT-SHM either: plain X11",
         {"-extension", "MIT-SHM"},
         {"XVideo display not available: ", "shared-memory display not available: the X server has no MIT-SHM extension",
          "plain X11 display on window"}},
        {"MIT-SHM without shared memory: plain X11",
         {},
         {"XVideo display not available: ",
          "shared-memory display not available: the X server cannot share memory with this process",
          "plain X11 display on window"},
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Declared outside the inner block so that it outlives the Stage; by the time the text is
        // taken, the manager is gone and its messages are complete.
        halvo::test::LogCapture log;
        {
            Stage inner;  // a server, window and program of this row's own
            ASSERT_TRUE(inner.startServer(row.serverArgs));
            const Area area{40, 40, 480, 270};
            // Threads started from here on (the render thread) take this
            // thread's namespace; the server's stays.
            const int ownIpc = row.apart ? open("/proc/thread-self/ns/ipc", O_RDONLY | O_CLOEXEC) : -1;
            if (row.apart) {
                // MIT-SHM passes System V segment ids, which mean something only within one IPC
                // namespace. The server is already running in the old one, so it cannot attach
                // segments the render thread creates in the new one. Creating a namespace needs
                // privileges, and without them the row fails here.
                ASSERT_EQ(unshare(CLONE_NEWIPC), 0) << std::strerror(errno);
            }
            inner.play(inner.makeWindow(area));
            // Returns the test thread to its first namespace once play() has started the render;
            // later rows would otherwise start their servers in the separated one. The descriptor
            // was opened before unshare, so it still refers to the old namespace.
            if (ownIpc >= 0) {
                EXPECT_EQ(setns(ownIpc, CLONE_NEWIPC), 0) << std::strerror(errno);
                close(ownIpc);
            }
            const Xvfb::Image image = inner.showAndGrab(9, area);
            EXPECT_EQ(readStripe(image, area), 9);
            EXPECT_TRUE(showsQuadrants(image, area, kUpright)) << describe(image, area);
        }
        const std::string text = log.take();
        size_t at = 0;
        for (const std::string& line : row.logged) {
            // Searching from the previous hit enforces the order. After a miss the position stays
            // put, so the remaining lines are still looked for and reported on their own.
            const size_t found = text.find(line, at);
            EXPECT_NE(found, std::string::npos) << line << "\n" << text;
            if (found != std::string::npos) at = found;
        }
    }
}

TEST(X11Display, APlayingPictureFollowsItsWindowsResizes) {
    Stage s;
    ASSERT_TRUE(s.startServer());
    const Area first{0, 0, 640, 360};
    const Window window = s.makeWindow(first);
    s.play(window);
    int number = 1;
    s.showAndGrab(number++, first);
    // Resized by another connection, as the grid's layout does; odd sizes too.
    for (const Area& area : {Area{0, 0, 481, 271}, Area{0, 0, 320, 180}, Area{0, 0, 963, 541}}) {
        SCOPED_TRACE(std::to_string(area.width) + "x" + std::to_string(area.height));
        XResizeWindow(s.connection, window, static_cast<unsigned>(area.width), static_cast<unsigned>(area.height));
        // Waits until the server has handled the resize, so the grabs below are taken with the
        // window at its new size.
        XSync(s.connection, False);
        // Frames keep coming, as in play; the picture fills the new size.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        Xvfb::Image image;
        bool fits = false;
        // Pushes a new frame for every grab rather than waiting on one: a frame drawn for the old
        // size may never fit, but a later one will. Each grab is compared with the number just
        // pushed, which is why the increment comes last.
        while (!fits && std::chrono::steady_clock::now() < deadline) {
            s.show(number);
            image = s.server.grab();
            // The width is tested first because an empty grab has no pixels for readStripe to
            // read.
            fits = image.width && readStripe(image, area) == number && showsQuadrants(image, area, kUpright);
            ++number;
        }
        EXPECT_TRUE(fits) << describe(image, area);
    }
}

TEST(X11Display, AWindowClosedDuringPlayIsNoCrash) {
    Stage s;
    ASSERT_TRUE(s.startServer());
    const Area area{0, 0, 320, 180};
    const Window window = s.makeWindow(area);
    s.play(window);
    s.showAndGrab(1, area);
    // Destroyed over the test's own connection, while the render is still playing into it. Xlib's
    // default error handler ends the process when a request names a missing window, so reaching
    // the checks below is part of the test.
    XDestroyWindow(s.connection, window);
    XSync(s.connection, False);
    for (int i = 2; i < 6; ++i) s.show(i);  // taken and dropped by a display that cannot draw
    EXPECT_EQ(s.manager->setRenderMode(Stage::kHandle, 4), 0);
    // Even without a window the program must still end in the normal way, reporting its finish
    // exactly once.
    EXPECT_TRUE(s.events.waitFor([&] { return s.events.finished.size() == 1; }));
}

TEST(X11Display, NoWindowMeansNoDisplay) {
    Stage s;
    // A running server is needed so that the failures below come from the window argument and not
    // from a missing connection.
    ASSERT_TRUE(s.startServer());
    kmedia::render::X11Display display(kmedia::render::Display::TypeSharedMemory);
    EXPECT_EQ(display.init(0), -1);
    kmedia::render::X11Display gone(kmedia::render::Display::TypePlainX11);
    EXPECT_EQ(gone.init(0x7fffff), -1);  // no such window
}

}  // namespace
