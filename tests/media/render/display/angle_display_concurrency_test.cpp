#include "media/render/display/angle_display.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "tests/media/render/display/x11_stage.h"
#include "tests/support/log_capture.h"
#include "tests/media/render/gl/gl_driver_kept.h"

namespace {

using namespace halvo::test::render;
using kmedia::render::AngleDisplay;

// The mapping and the view state are read off the render thread while it
// draws; they come from a copy published after each draw.
TEST(AngleDisplayConcurrency, MappingAndViewStateAreReadDuringDraws) {
    // llvmpipe's own rasteriser threads synchronise in code the sanitizer
    // cannot see; drawing on the calling thread keeps its view to ours.
    setenv("LP_NUM_THREADS", "0", 1);
    halvo::test::LogCapture log;
    Stage stage;
    ASSERT_TRUE(stage.startServer());
    const Window window = stage.makeWindow({0, 0, 320, 180});
    AngleDisplay display;
    ASSERT_EQ(display.init(window), 0);
    display.setDisplayMode(1);
    kmedia::FrameQueue queue(4);
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        auto param = std::make_shared<kmedia::render::DisplayParam>();
        while (!done) {
            const auto point = display.windowToVideoPoint(160, 90);
            EXPECT_TRUE(point.first >= 0 && point.first <= 640 && point.second >= 0 && point.second <= 360);
            if (display.getDisplayParam(param) == 0) { EXPECT_EQ(param->viewStateLength, 60); }
            ++reads;
        }
    });
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(pushPattern(queue, 640, 360, i, i));
        ASSERT_EQ(display.render(queue.front()), 0);
        queue.pop();
        kmedia::render::MouseEventInfo drag;
        drag.kind = i == 0 ? 0 : 1;
        drag.x = 100 + i;
        drag.y = 90;
        display.mouseEvent(&drag);
    }
    // The reader took its turns while frames were drawn, at least once.
    while (reads.load() == 0) std::this_thread::yield();
    done = true;
    reader.join();
    display.uninit();
}

}  // namespace
