// The client program in the whole rig: logged in through its dialog to the
// simulated server whose 64 cameras are the wall's mounts; its probe
// answering where its widgets are, as xdotool sees them; its screen read
// by the framebuffer reader.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/preview_rig.h"
#include "tests/support/bus_session.h"

namespace {

using halvo::test::CommandResult;
using halvo::test::inBusSession;
using halvo::test::runCommand;
using halvo::test::e2e::PreviewRig;
using halvo::test::e2e::ScreenRect;

// Each test builds a rig of its own, starts it, logs in and only then looks at the running client,
// since the handed-out URLs exist after start() and the main window after logIn(). The first test
// follows a URL from the server's answer to the wall and finds the trace in the wall's request
// log. The second compares three views of one screen: the probe's rectangles, the X server's
// window geometry and picture, and the framebuffer reader's pixels.
TEST(PreviewProgram, LogsInAndTheHandedOutCamerasAnswerDescribe) {
    if (!inBusSession()) return;
    PreviewRig rig;
    std::string why;
    ASSERT_TRUE(rig.start(&why)) << why;
    ASSERT_TRUE(rig.logIn(&why)) << why;
    // The first and last of the 64 cameras, and 3, the last one in the region "Four".
    for (int camera : {0, 3, 63}) {
        SCOPED_TRACE("camera " + std::to_string(camera));
        const std::string url = rig.handedOutUrl(camera);
        ASSERT_FALSE(url.empty());
        const CommandResult probe = runCommand({"timeout", "60", "ffprobe", "-v", "error", "-rtsp_transport", "tcp",
                                                "-show_entries", "stream=codec_name,width,height", "-of", "csv",
                                                url});
        EXPECT_EQ(probe.exitCode, 0) << probe.err;
        // 640x360 is the rig's default picture size; a second stream would add a line and fail the
        // match.
        EXPECT_EQ(probe.out, "stream,h264,640,360\n");
        char mount[24];
        // Camera 3 gives "path": "/cam/03"; the log is matched as text, so the spacing and the two
        // digits count.
        std::snprintf(mount, sizeof mount, "\"path\": \"/cam/%02d\"", camera);
        bool described = false;
        for (const std::string& line : rig.wall().requests()) {
            // One log line must hold all three, so a DESCRIBE without Digest does not count.
            described = described || (line.find("\"DESCRIBE\"") != std::string::npos &&
                                      line.find(mount) != std::string::npos &&
                                      line.find("\"auth\": \"Digest\"") != std::string::npos);
        }
        EXPECT_TRUE(described);
    }
    // The client is still up and showing its main window.
    EXPECT_TRUE(rig.client().running()) << rig.clientOutput();
    // mainWindow() searches the client's windows anew instead of returning the one found at login.
    EXPECT_FALSE(rig.mainWindow().empty());
}

TEST(PreviewProgram, ProbeAnswersWidgetRectangles) {
    if (!inBusSession()) return;
    PreviewRig rig;
    std::string why;
    ASSERT_TRUE(rig.start(&why, 4)) << why;
    ASSERT_TRUE(rig.logIn(&why)) << why;
    halvo::test::program::Geometry window;
    ASSERT_TRUE(halvo::test::program::geometryOf(rig.mainWindow(), &window));

    ScreenRect main;
    ASSERT_TRUE(rig.probe("object HalvoMainWindowClass", &main));
    EXPECT_EQ(main.x, window.x);
    EXPECT_EQ(main.y, window.y);
    EXPECT_EQ(main.width, window.width);
    EXPECT_EQ(main.height, window.height);

    // A widget by its path lies inside the window.
    ScreenRect top;
    ASSERT_TRUE(rig.probe("object HalvoMainWindowClass/centralWidget/topWidget", &top));
    EXPECT_GE(top.x, main.x);
    EXPECT_GE(top.y, main.y);
    // An empty rectangle could pass the containment checks around this one.
    EXPECT_GT(top.width, 0);
    EXPECT_LE(top.x + top.width, main.x + main.width);
    EXPECT_LE(top.y + top.height, main.y + main.height);

    // The framebuffer reader sees the screen the window is on, as the X
    // server's own picture of it shows.
    fbprobe* screen = rig.openScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(fbprobe_width(screen), 1920);
    EXPECT_EQ(fbprobe_height(screen), 1080);
    const halvo::test::Xvfb::Image shot = rig.xvfb().grab();
    ASSERT_EQ(shot.width, 1920);
    // With a 1000x600 window at 0,0 the last two points are 500,300 and 998,598, the latter just
    // inside the corner.
    for (const auto& point : {std::pair<int, int>{top.x + 5, top.y + 5}, {main.x + main.width / 2, main.y + main.height / 2},
                              {main.x + main.width - 2, main.y + main.height - 2}}) {
        uint8_t rgb[3] = {};
        ASSERT_EQ(fbprobe_pixel(screen, point.first, point.second, rgb), 0);
        const auto want = shot.at(point.first, point.second);
        EXPECT_EQ(rgb[0], want[0]);
        EXPECT_EQ(rgb[1], want[1]);
        EXPECT_EQ(rgb[2], want[2]);
    }
    fbprobe_close(screen);

    // The last request names a real window, so only its verb can be refused.
    const struct {
        const char* name;
        const char* request;
    } refused[] = {
        {"unknown top level", "object NoSuchWindow"},
        {"unknown child", "object HalvoMainWindowClass/noSuchChild"},
        {"empty path", "object "},
        {"no item of that text", "item no such camera"},
        {"unknown request", "text HalvoMainWindowClass"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        ScreenRect r;
        std::string reply;
        EXPECT_FALSE(rig.probe(c.request, &r, &reply));
        // probe() also returns false on a timeout but then leaves the reply empty; "none" proves
        // that the client answered.
        EXPECT_EQ(reply, "none");
    }
}

}  // namespace
