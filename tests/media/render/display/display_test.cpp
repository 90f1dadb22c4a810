/*
 * Checks the geometry and frame flow of Display without a real window. TestDisplay takes the place
 * of a back end: it answers size queries from stored numbers, logs the calls a frame causes and
 * keeps the last visible rects handed to it. Picture positions and sizes are fractions of the
 * window, so 0.5 across a 640 wide window is 320 pixels, while mouse positions are window pixels.
 * The tests call init first and then give a source size, directly or by rendering a frame, before
 * they look at the picture.
 */
#include "media/render/display/display.h"

#include <gtest/gtest.h>

#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

namespace {

using kmedia::Frame;
using kmedia::render::Display;
using kmedia::render::MouseEventInfo;
using kmedia::render::ViewportRects;
using kmedia::render::ZoomRect;

// A display whose window has a size the test sets, recording what the base
// asks of a back end.
class TestDisplay : public Display {
public:
    TestDisplay(int32_t width, int32_t height) : width_(width), height_(height) {}

    int32_t type() const override { return 99; }
    // Refits before applying, because applyViewport works from picture_; in the other order the
    // visible rects would still describe the old fit.
    int32_t onSize() override {
        refitKeepingZoom();
        return applyViewport();
    }
    int32_t setSourceSize(int32_t width, int32_t height) override {
        calls.push_back("setSourceSize");
        // The new source size has to be in place before the refit that depends on it.
        sourceRect_ = {0, 0, width, height};
        refitKeepingZoom();
        return applyViewport();
    }
    int32_t createSurface() override {
        calls.push_back("createSurface");
        return 0;
    }
    int32_t processFrame(Frame*) override {
        calls.push_back("processFrame");
        return 0;
    }
    int32_t present() override {
        calls.push_back("present");
        return 0;
    }
    int32_t setVisibleRects(const ViewportRects* rects) override {
        // Copies the rects, so the pointer need only be valid during this call; it must not be
        // null.
        visible = *rects;
        return 0;
    }

    // Writes the picture as given, with no fitting or clamping; the visible rects stay as they
    // were until viewport() is called.
    void setPicture(double x, double y, double w, double h) { picture_ = {x, y, w, h}; }
    // Unlike setSourceSize this neither refits nor logs, so the tests follow it with a call that
    // works out the picture.
    void source(int32_t w, int32_t h) { sourceRect_ = {0, 0, w, h}; }
    // Changes only what readClientSize will report; the picture follows once onSize is called.
    void resize(int32_t w, int32_t h) {
        width_ = w;
        height_ = h;
    }
    int32_t viewport() { return applyViewport(); }

    std::vector<std::string> calls;
    ViewportRects visible;

protected:
    bool readClientSize(int32_t& w, int32_t& h) override {
        w = width_;
        h = height_;
        return true;
    }

private:
    int32_t width_, height_;
};

void expectPicture(const Display& d, double x, double y, double w, double h) {
    const Display::Picture p = d.picture();
    EXPECT_NEAR(p.x, x, 1e-6);
    EXPECT_NEAR(p.y, y, 1e-6);
    EXPECT_NEAR(p.width, w, 1e-6);
    EXPECT_NEAR(p.height, h, 1e-6);
}

Frame sizedFrame(int w, int h) {
    // Only the dimensions are set and no pixels are allocated, which is enough because
    // processFrame here never looks into the frame.
    Frame f;
    f.avFrame()->width = w;
    f.avFrame()->height = h;
    return f;
}

TEST(Display, ANewFrameSizeIsSetBeforeAnythingElse) {
    TestDisplay d(640, 360);
    d.init(1);
    Frame f = sizedFrame(320, 180);
    EXPECT_EQ(d.render(&f), 0);
    EXPECT_EQ(d.calls, (std::vector<std::string>{"setSourceSize", "createSurface", "processFrame", "present"}));
    d.calls.clear();
    // The size is the same as in the first render, so setSourceSize must not be called again,
    // while the other three steps run for this frame too.
    EXPECT_EQ(d.render(&f), 0);
    EXPECT_EQ(d.calls, (std::vector<std::string>{"createSurface", "processFrame", "present"}));
    EXPECT_EQ(d.render(nullptr), -1);
}

TEST(Display, FittingByScaleMode) {
    struct Row {
        const char* name;
        int32_t mode;
        double ratio;
        int32_t sw, sh, cw, ch;
        double x, y, w, h;
    };
    // Worked for the first row: 1920x1080 scaled to 400 wide is 225 high, 225 / 400 = 0.5625, and
    // half of the remaining 0.4375 is the top offset 0.21875. In the second row the height limits:
    // 360 * 360 / 640 = 202.5 pixels wide, or 0.31640625 of 640.
    const Row rows[] = {
        {"keep source aspect, wide into square", 1, 0, 1920, 1080, 400, 400, 0, 0.21875, 1, 0.5625},
        {"keep source aspect, tall into wide", 1, 0, 360, 640, 640, 360, 0.341796875, 0, 0.31640625, 1},
        {"stretch", 0, 0, 1920, 1080, 400, 400, 0, 0, 1, 1},
        {"given ratio 4:3 in 16:9", 2, 4.0 / 3, 1920, 1080, 640, 360, 0.125, 0, 0.75, 1},
        {"same aspect fills", 1, 0, 1280, 720, 640, 360, 0, 0, 1, 1},
        {"native size from stretch keeps the centre", 4, 0, 320, 240, 640, 480, 0.25, 0.25, 0.5, 0.5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestDisplay d(row.cw, row.ch);
        d.init(1);
        d.source(row.sw, row.sh);
        // Has to come after source(), which stores the size without fitting; this call is what
        // produces the picture checked below.
        d.setScaleMode(row.mode, row.ratio);
        expectPicture(d, row.x, row.y, row.w, row.h);
    }
}

TEST(Display, NativeSizeMovesFreelyAndCancelZoomPutsItTopLeft) {
    TestDisplay d(640, 480);
    d.init(1);
    d.source(320, 240);
    d.setScaleMode(4, 0);
    MouseEventInfo press{MouseEventInfo::ButtonDown, 0, 0, 100, 100, 0};
    d.mouseEvent(&press);
    MouseEventInfo drag{MouseEventInfo::Move, 0, 0, 164, 148, 0};
    // The drag covers 64 of 640 and 48 of 480 pixels, 0.1 of the window each way, so the centred
    // 0.25 becomes 0.35.
    d.mouseEvent(&drag);
    expectPicture(d, 0.35, 0.35, 0.5, 0.5);  // no centring, no clamping
    d.resize(1280, 960);
    // The offset of 0.35 * 640 = 224 pixels becomes 224 / 1280 = 0.175, and the unscaled 320 pixel
    // width becomes 0.25.
    d.onSize();  // keeps the offset in pixels from the top-left corner
    expectPicture(d, 0.175, 0.175, 0.25, 0.25);
    d.cancelZoom();
    expectPicture(d, 0, 0, 0.25, 0.25);
}

TEST(Display, WheelZoomSteps) {
    TestDisplay d(640, 360);
    d.init(1);
    d.source(640, 360);
    d.setScaleMode(1, 0);
    MouseEventInfo up{MouseEventInfo::Wheel, 1, 0, 320, 180, 0};
    MouseEventInfo down{MouseEventInfo::Wheel, 2, 0, 320, 180, 0};
    // A notch adds 4 levels up to a ceiling of 16, where the fifth notch has no further effect.
    const int levels[] = {4, 8, 12, 16, 16};
    for (int level : levels) {
        d.mouseEvent(&up);
        EXPECT_EQ(d.zoomLevel(), level);
    }
    // From 14 one notch adds only 2 steps: 1.1^2 = 1.21.
    TestDisplay e(640, 360);
    e.init(1);
    e.source(640, 360);
    // Sets level 14 directly, a level that whole notches from 0 never reach.
    MouseEventInfo zoomAt{MouseEventInfo::ZoomAt, 0, 14, 320, 180, 0};
    e.mouseEvent(&zoomAt);
    const double before = e.picture().width;
    e.mouseEvent(&up);
    EXPECT_EQ(e.zoomLevel(), 16);
    EXPECT_NEAR(e.picture().width / before, 1.21, 1e-9);
    // One notch down from 4 returns to the fitted picture.
    TestDisplay f(640, 360);
    f.init(1);
    f.source(640, 360);
    f.mouseEvent(&up);
    f.mouseEvent(&down);
    EXPECT_EQ(f.zoomLevel(), 0);
    expectPicture(f, 0, 0, 1, 1);
}

TEST(Display, ViewportOfAZoomedPictureIsClampedToCoverTheWindow) {
    TestDisplay d(640, 360);
    d.init(1);
    d.source(640, 360);
    // The window shows the part of the picture from 0.2 / 1.4 = 0.142857 to 1.2 / 1.4 = 0.857143
    // across, and from 0.1 / 1.2 to 1.1 / 1.2 down.
    d.setPicture(-0.2, -0.1, 1.4, 1.2);
    d.viewport();
    EXPECT_NEAR(d.visible.srcLeft, 0.142857, 1e-6);
    EXPECT_NEAR(d.visible.srcTop, 0.083333, 1e-6);
    EXPECT_NEAR(d.visible.srcRight, 0.857143, 1e-6);
    EXPECT_NEAR(d.visible.srcBottom, 0.916667, 1e-6);
    EXPECT_DOUBLE_EQ(d.visible.dstLeft, 0);
    EXPECT_DOUBLE_EQ(d.visible.dstRight, 1);
    // A left edge at 0.1 would leave a gap beside a picture wider than the window, so x is pulled
    // to 0, and the correction is stored in the picture itself.
    d.setPicture(0.1, -0.1, 1.4, 1.2);
    d.viewport();
    EXPECT_DOUBLE_EQ(d.picture().x, 0);
    EXPECT_DOUBLE_EQ(d.visible.srcLeft, 0);
}

TEST(Display, DraggingAnUnzoomedPictureChangesNothing) {
    TestDisplay d(640, 360);
    d.init(1);
    d.source(320, 240);
    d.setScaleMode(1, 0);
    // The fit is 480 of 640 pixels wide with bars at the sides; even with that room to move, a
    // drag at zoom level 0 must leave it in place.
    const Display::Picture fitted = d.picture();
    MouseEventInfo press{MouseEventInfo::ButtonDown, 0, 0, 10, 10, 0};
    MouseEventInfo drag{MouseEventInfo::Move, 0, 0, 200, 90, 0};
    d.mouseEvent(&press);
    d.mouseEvent(&drag);
    expectPicture(d, fitted.x, fitted.y, fitted.width, fitted.height);
}

TEST(Display, WindowToVideoPoint) {
    TestDisplay d(640, 360);
    d.init(1);
    EXPECT_EQ(d.windowToVideoPoint(100, 100), std::make_pair(0, 0));  // before the first frame
    Frame f = sizedFrame(1280, 720);
    // Rendering supplies the source size; 1280x720 in a 640x360 window then maps each window pixel
    // to two video pixels.
    d.render(&f);
    EXPECT_EQ(d.windowToVideoPoint(320, 180), std::make_pair(640, 360));
    EXPECT_EQ(d.windowToVideoPoint(640, 360), std::make_pair(1280, 720));
    EXPECT_EQ(d.windowToVideoPoint(-50, 9999), std::make_pair(0, 720));  // clamped to the picture
    // Packed: x in the low, y in the high 32 bits, a negative x kept whole.
    const auto packed = [](int32_t x, int32_t y) {
        // Going through uint32_t stops a negative x from sign-extending: -50 widened directly
        // would set all the high bits and overwrite y.
        return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(y)) << 32) | static_cast<uint32_t>(x));
    };
    EXPECT_EQ(d.windowToVideoPoint(packed(320, 180)), packed(640, 360));
    EXPECT_EQ(d.windowToVideoPoint(packed(-50, 9999)), packed(0, 720));
}

TEST(Display, ZoomNeedsAReferenceArea) {
    TestDisplay d(640, 360);
    d.init(1);
    const ZoomRect withoutSize[] = {
        {0, 0, 10, 10, 0, 0, 0, 100},    // no width
        {0, 0, 10, 10, 0, 0, 100, 0},    // no height
        {0, 0, 10, 10, 50, 50, 20, 80},  // right of the area before its left
    };
    for (const ZoomRect& r : withoutSize) {
        EXPECT_EQ(d.zoom(&r), -1);
        // The return value alone would not show whether a rejected rect had already reached the
        // back end, so the recorded rects must still be zero.
        EXPECT_EQ(d.visible.srcRight, 0) << "nothing visible changes";
    }
    EXPECT_EQ(d.zoom(nullptr), -1);
    d.setInputQueue(std::make_shared<kmedia::FrameQueue>(4));
    // The rect ends at 50 in a reference area 100 wide, so the visible source ends at 50 / 100 =
    // 0.5. Zooming by rect leaves the wheel's zoom level at 0.
    ZoomRect quarter{0, 0, 50, 50, 0, 0, 100, 100};
    EXPECT_EQ(d.zoom(&quarter), 0);
    EXPECT_DOUBLE_EQ(d.visible.srcRight, 0.5);
    EXPECT_EQ(d.zoomLevel(), 0);
}

TEST(Display, OnPaintNeedsAQueue) {
    TestDisplay d(640, 360);
    d.init(1);
    EXPECT_EQ(d.onPaint(), -1);
    d.setInputQueue(std::make_shared<kmedia::FrameQueue>(4));
    EXPECT_EQ(d.onPaint(), 0);
}

}  // namespace
