/*
 * Draws a four-colour pattern on a test X server and checks the result in two ways: by averaging
 * each quadrant of the window's image, or by reading the state of the display and its program. The
 * tests on Stage go through the video render manager, while those on GLStage call the display
 * directly from the test thread. With GLStage the order matters: start() comes first, and
 * program() stays null until a real frame has been rendered. A render(nullptr) draws again without
 * a new frame, and its result of 1 asks for a further call.
 */
#include "media/render/display/angle_display.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>

#include "media/render/display/display_factory.h"
#include "media/render/gl/gl_program_i420.h"
#include "tests/media/render/display/x11_stage.h"
#include "tests/media/render/gl/gl_driver_kept.h"
#include "tests/support/log_capture.h"

namespace {

using namespace halvo::test::render;
using halvo::test::Xvfb;
using kmedia::render::AngleDisplay;
using kmedia::render::Display;
using kmedia::render::MouseEventInfo;

constexpr float kTwoPi = 2 * 3.1415926f;

// What the GL display shows for a pattern colour: the limited-range YUV the
// pattern is made of, through the shader's colour matrix.
std::array<int, 4> glColour(int quadrant) {
    const double r = kQuadrants[quadrant][0], g = kQuadrants[quadrant][1], b = kQuadrants[quadrant][2];
    // The offset of 16 is never taken off again, so dark colours come out lifted. Black gives y =
    // 16/255 and u = v = 0.5/255, which end as the bytes 17, 16, 17.
    const double y = (0.257 * r + 0.504 * g + 0.098 * b + 16) / 255;
    const double u = (0.439 * b - 0.148 * r - 0.291 * g + 128) / 255 - 0.5;
    const double v = (0.439 * r - 0.368 * g - 0.071 * b + 128) / 255 - 0.5;
    // Clamps before scaling, since the matrix can push a saturated colour below 0 or above 1.
    auto byte = [](double x) { return static_cast<int>(std::lround(std::clamp(x, 0.0, 1.0) * 255)); };
    return {byte(y + 1.13983 * v), byte(y - 0.39465 * u - 0.58060 * v), byte(y + 2.03211 * u), 0};
}

// True when red, green and blue of all four quadrants lie within 6 steps of glColour(); a
// difference of exactly 6 still passes. An image of zero width counts as no match, so it is turned
// down before any mean is taken.
bool showsGlQuadrants(const Xvfb::Image& image, const Area& a) {
    if (image.width == 0) return false;
    const auto means = quadrantMeans(image, a);
    for (int q = 0; q < 4; ++q)
        for (int c = 0; c < 3; ++c)
            if (std::abs(means[q][c] - glColour(q)[c]) > 6) return false;
    return true;
}

// A frame of the pattern, taken from a queue of its own.
struct PatternFrame {
    explicit PatternFrame(int width, int height) {
        // A constructor cannot use ASSERT, which returns from the function, so a failed push is
        // only recorded here.
        EXPECT_TRUE(pushPattern(queue, width, height, 1, 0));
        frame = queue.front();
    }
    // Owns the frame that the pointer below borrows. Nothing is popped, so one PatternFrame can be
    // rendered repeatedly while it lives.
    kmedia::FrameQueue queue{2};
    kmedia::Frame* frame = nullptr;
};

// A GL display on a window of the test's own server, driven from the test
// thread as a render thread would.
struct GLStage {
    bool start(const Area& area) {
        if (!stage.startServer()) return false;
        window = stage.makeWindow(area);
        return display.init(window) == 0;
    }
    Stage stage;
    Window window = 0;
    // Declared after stage so that it is destroyed first, while the server and the connection
    // still exist.
    AngleDisplay display;
};

TEST(AngleDisplay, TheWindowShowsTheQuadrantsThroughTheVideoRender) {
    Stage s;
    ASSERT_TRUE(s.startServer());
    const Area area{0, 0, 640, 360};
    auto prepare = std::make_shared<PrepareInfo>();
    prepare->displayType = Display::TypeGL;
    s.play(s.makeWindow(area), prepare);
    s.show(1);
    // Waits on the same check that is then repeated on the image returned, so a mismatch is
    // reported with that image's description.
    const Xvfb::Image image = screenWhen(s.server, [&](const Xvfb::Image& i) { return showsGlQuadrants(i, area); });
    EXPECT_TRUE(showsGlQuadrants(image, area)) << describe(image, area);
}

// The manager drops a playing program's display on its own thread, not on
// the render thread that drew with it; the next GL display, on a connection
// that may reuse the freed one's address, must come up and draw.
TEST(AngleDisplay, ADisplayDroppedOffItsRenderThreadLeavesTheNextOneWorking) {
    Stage s;
    ASSERT_TRUE(s.startServer());
    const Area area{0, 0, 640, 360};
    auto prepare = std::make_shared<PrepareInfo>();
    prepare->displayType = Display::TypeGL;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Each round needs a new manager, because the previous round ends by destroying its own.
        // The queue and the sync are renewed with it, so no frame or clock state carries over.
        s.manager = std::make_unique<kmedia::render::VideoRenderManager>();
        s.queue = std::make_shared<kmedia::FrameQueue>(8);
        s.sync = std::make_shared<AVSync>(Stage::kHandle);
        const Window window = s.makeWindow(area);
        s.play(window, prepare);
        s.show(round + 1);
        const Xvfb::Image image =
            screenWhen(s.server, [&](const Xvfb::Image& i) { return showsGlQuadrants(i, area); });
        EXPECT_TRUE(showsGlQuadrants(image, area)) << describe(image, area);
        s.manager.reset();  // still playing
        // The window goes after the manager that drew on it. XSync then waits until the server has
        // handled the request, before the next round makes its window.
        XDestroyWindow(s.connection, window);
        XSync(s.connection, False);
    }
}

// A back end that cannot draw the frame, so the render falls back.
class RefusingDisplay : public Display {
public:
    // The negative result is what makes the render give up on this display and turn to the GL one.
    int32_t render(kmedia::Frame*) override { return -2; }
    int32_t type() const override { return TypeXVideo; }
};

TEST(AngleDisplay, AnotherDisplaysRefusalSwitchesToTheGLDisplay) {
    halvo::test::LogCapture log;
    Stage s;
    ASSERT_TRUE(s.startServer());
    // The maker outlives this test's objects, so it is replaced only after the server is known to
    // be up: a failed ASSERT above returns with nothing to undo.
    kmedia::render::setDisplayMaker(Display::TypeXVideo, [] { return std::make_shared<RefusingDisplay>(); });
    const Area area{0, 0, 640, 360};
    s.play(s.makeWindow(area));
    s.show(1);
    const Xvfb::Image image = screenWhen(s.server, [&](const Xvfb::Image& i) { return showsGlQuadrants(i, area); });
    // Handed back before the checks, so that the refusing display is not left registered for later
    // tests.
    kmedia::render::setDisplayMaker(Display::TypeXVideo, {});
    EXPECT_TRUE(showsGlQuadrants(image, area)) << describe(image, area);
    EXPECT_NE(log.take().find("initDisplay AngleDisplay init success."), std::string::npos);
}

// A 1920x1080 picture in a 1280x720 window scales by 1.5 on both axes, so (640, 360) maps to (960,
// 540). The far corner maps to the full size, 1920 and 1080, not to the last pixel's index.
TEST(AngleDisplay, WindowPointsMapIntoTheVideo) {
    GLStage g;
    ASSERT_TRUE(g.start({0, 0, 1280, 720}));
    EXPECT_EQ(g.display.windowToVideoPoint(640, 360), std::make_pair(0, 0)) << "before the first frame";
    PatternFrame p(1920, 1080);
    ASSERT_NE(p.frame, nullptr);
    ASSERT_EQ(g.display.render(p.frame), 0);
    EXPECT_EQ(g.display.windowToVideoPoint(640, 360), std::make_pair(960, 540));
    EXPECT_EQ(g.display.windowToVideoPoint(0, 0), std::make_pair(0, 0));
    EXPECT_EQ(g.display.windowToVideoPoint(1280, 720), std::make_pair(1920, 1080));
    // The packed form (y in the high 32 bits) reaches the same mapping.
    EXPECT_EQ(g.display.windowToVideoPoint((int64_t{360} << 32) | 640), (int64_t{540} << 32) | 960);
}

TEST(AngleDisplay, MouseDragsTurnAModeOneRing) {
    GLStage g;
    ASSERT_TRUE(g.start({0, 0, 640, 360}));
    // Set while no program exists yet; the display has to keep the mode and apply it once the
    // first frame creates one.
    g.display.setDisplayMode(1);
    PatternFrame p(640, 360);
    ASSERT_EQ(g.display.render(p.frame), 0);
    ASSERT_NE(g.display.program(), nullptr);
    auto event = [&](int32_t kind, int32_t x) {
        MouseEventInfo info;
        info.kind = kind;
        info.x = x;
        info.y = 180;
        g.display.mouseEvent(&info);
    };
    event(MouseEventInfo::ButtonDown, 320);
    event(MouseEventInfo::Move, 160);  // a quarter of the window to the left
    // Dragging left raises the angle: 160 of 640 pixels is a quarter turn.
    EXPECT_NEAR(g.display.program()->view(0).fAngle, kTwoPi / 4, 1e-4);
    event(MouseEventInfo::Move, 480);  // half the window to the right
    // The pointer is now 160 pixels right of where it was pressed, which is a quarter turn below
    // zero. The angle wraps into the range of one turn and reads three quarters.
    EXPECT_NEAR(g.display.program()->view(0).fAngle, kTwoPi * 3 / 4, 1e-4);
    event(MouseEventInfo::ButtonUp, 480);
    EXPECT_EQ(g.display.program()->view(0).StartTimeOfInertia, -1) << "the mouse records no inertia";
}

TEST(AngleDisplay, CruiseMovesAPausedPicture) {
    GLStage g;
    ASSERT_TRUE(g.start({0, 0, 640, 360}));
    g.display.setDisplayMode(1);
    PatternFrame p(640, 360);
    ASSERT_EQ(g.display.render(p.frame), 0);
    EXPECT_EQ(g.display.render(nullptr), 0) << "nothing moves yet";
    g.display.setCruise(1);
    const float before = g.display.program()->view(0).fAngle;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // One call may come too soon to move the angle, so it is repeated until the value changes. The
    // deadline turns a cruise that never moves into a failure below instead of a hang.
    while (g.display.program()->view(0).fAngle == before && std::chrono::steady_clock::now() < deadline) {
        EXPECT_EQ(g.display.render(nullptr), 1);
    }
    EXPECT_NE(g.display.program()->view(0).fAngle, before);
}

TEST(AngleDisplay, DisplayParamCarriesTheViewState) {
    GLStage g;
    ASSERT_TRUE(g.start({0, 0, 640, 360}));
    auto param = std::make_shared<kmedia::render::DisplayParam>();
    EXPECT_EQ(g.display.getDisplayParam(param), -1) << "no program yet";
    g.display.setDisplayMode(3);
    PatternFrame p(640, 360);
    ASSERT_EQ(g.display.render(p.frame), 0);
    EXPECT_EQ(g.display.getDisplayParam(param), 0);
    // The length goes with the display mode: mode 3 gives 12, and the mode itself is found at
    // index 3.
    EXPECT_EQ(param->viewStateLength, 12);
    EXPECT_EQ(param->viewState[3], 3);
    // A null target is refused even though a program exists by now.
    EXPECT_EQ(g.display.getDisplayParam(nullptr), -1);
}

TEST(AngleDisplay, BeforeTheFirstFrameNothingIsDrawnAndOverlaysAreRefused) {
    GLStage g;
    ASSERT_TRUE(g.start({0, 0, 640, 360}));
    EXPECT_EQ(g.display.render(nullptr), 0);
    EXPECT_EQ(g.display.program(), nullptr);
    kmedia::render::DrawRectInfo r;
    r.width = r.height = 10;
    // The same rectangle is refused here and accepted after the first frame, so it is the missing
    // program that decides, not the rectangle.
    EXPECT_FALSE(g.display.setDrawRectsInfo({r}));
    PatternFrame p(640, 360);
    ASSERT_EQ(g.display.render(p.frame), 0);
    EXPECT_TRUE(g.display.setDrawRectsInfo({r}));
    EXPECT_EQ(g.display.onSize(), 0);
}

// The cell's window can close while its picture still plays: the GL
// display's draws, resizes and teardown then fail quietly.
TEST(AngleDisplay, AWindowClosedDuringPlayIsNoCrash) {
    GLStage g;
    ASSERT_TRUE(g.start({0, 0, 320, 180}));
    PatternFrame p(640, 360);
    ASSERT_EQ(g.display.render(p.frame), 0);
    XDestroyWindow(g.stage.connection, g.window);
    // Makes sure the server has destroyed the window before the draws below reach for it.
    XSync(g.stage.connection, False);
    for (int i = 0; i < 3; ++i) g.display.render(p.frame);
    g.display.render(nullptr);
    g.display.onSize();
    g.display.uninit();
    // After uninit() a valid frame is refused with -1.
    EXPECT_EQ(g.display.render(p.frame), -1);
}

TEST(AngleDisplay, TheScaleModeDecidesTheFittedAspect) {
    struct Case {
        int32_t mode;
        double ratio;
        float expected;
    };
    // The aspect is height over width. Modes 2 and 3 with no ratio take the picture's own, 1080 /
    // 1920 = 0.5625, while mode 1 takes the 0.75 it is given.
    for (const Case c : {Case{2, 0, 0.5625f}, Case{3, 0, 0.5625f}, Case{1, 0.75, 0.75f}}) {
        SCOPED_TRACE(c.mode);
        GLStage g;
        ASSERT_TRUE(g.start({0, 0, 640, 360}));
        g.display.setScaleMode(c.mode, c.ratio);
        PatternFrame p(1920, 1080);
        ASSERT_EQ(g.display.render(p.frame), 0);
        EXPECT_FLOAT_EQ(g.display.program()->contentAspect(), c.expected);
    }
}

TEST(AngleDisplay, FitAskedWithoutARatioOnAPlayingPictureKeepsItShown) {
    for (const int32_t mode : {2, 3}) {
        SCOPED_TRACE(mode);
        GLStage g;
        const Area area{0, 0, 640, 360};
        ASSERT_TRUE(g.start(area));
        PatternFrame p(1920, 1080);
        ASSERT_EQ(g.display.render(p.frame), 0);
        // Changes the mode after a frame has been drawn, so the view has to be refitted on a live
        // program. A ratio of 0 used as a divisor would show up below as infinity or NaN.
        g.display.setScaleMode(mode, 0);
        ASSERT_EQ(g.display.render(p.frame), 0);
        const auto& z = g.display.program()->view(0);
        EXPECT_TRUE(std::isfinite(z.x) && std::isfinite(z.y) && std::isfinite(z.width) && std::isfinite(z.height))
            << z.x << " " << z.y << " " << z.width << " " << z.height;
        EXPECT_GT(z.width, 0);
        EXPECT_GT(z.height, 0);
        EXPECT_FLOAT_EQ(g.display.program()->contentAspect(), 0.5625f);
        // Picture and window are both 16:9, so the fitted picture fills the area and its quadrants
        // can be compared over the whole of it.
        const Xvfb::Image image =
            screenWhen(g.stage.server, [&](const Xvfb::Image& i) { return showsGlQuadrants(i, area); });
        EXPECT_TRUE(showsGlQuadrants(image, area)) << describe(image, area);
    }
}

TEST(AngleDisplay, FitWithoutARatioFollowsEachNewPictureSize) {
    struct Case {
        const char* name;
        int firstWidth, firstHeight, nextWidth, nextHeight;
    };
    for (const Case c : {Case{"wide then 4:3", 1920, 1080, 640, 480}, Case{"4:3 then wide", 640, 480, 1920, 1080}}) {
        SCOPED_TRACE(c.name);
        GLStage g;
        ASSERT_TRUE(g.start({0, 0, 640, 360}));
        g.display.setScaleMode(1, 0);
        PatternFrame first(c.firstWidth, c.firstHeight);
        ASSERT_EQ(g.display.render(first.frame), 0);
        PatternFrame next(c.nextWidth, c.nextHeight);
        ASSERT_EQ(g.display.render(next.frame), 0);
        // A view size of 2 spans the window. For 640x480 the aspect is 0.75, giving a width of 2 *
        // 0.5625 / 0.75 = 1.5 and a height of 2; for 1920x1080 both are 2.
        const float aspect = static_cast<float>(c.nextHeight) / c.nextWidth;
        EXPECT_FLOAT_EQ(g.display.program()->contentAspect(), aspect);
        // Fitted into a 16:9 window: full height, narrowed by the aspects.
        EXPECT_FLOAT_EQ(g.display.program()->view(0).width, 2 * std::min(1.0f, 0.5625f / aspect));
        EXPECT_FLOAT_EQ(g.display.program()->view(0).height, 2 * std::min(1.0f, aspect / 0.5625f));
    }
}

// A view spinning on after a flick keeps no extra calls coming: only a
// transition or the cruise does.
TEST(AngleDisplay, InertiaAloneAsksForNoMoreCalls) {
    GLStage g;
    ASSERT_TRUE(g.start({0, 0, 640, 360}));
    g.display.setDisplayMode(1);
    PatternFrame p(640, 360);
    ASSERT_EQ(g.display.render(p.frame), 0);
    int64_t now = 1000;
    // The clock reads now by reference, so each step added below moves the program's time without
    // real waiting.
    g.display.program()->setClock([&now] { return now; });
    float x = 0;
    g.display.program()->singleTouch(0, x, 0, now, true);
    // Three even steps of 0.05 in 10 ticks each give the touch a speed to carry on with when it
    // ends.
    for (int i = 0; i < 3; ++i) {
        now += 10;
        x -= 0.05f;
        g.display.program()->singleTouch(1, x, 0, now, true);
    }
    g.display.program()->singleTouch(2, x, 0, now, true);
    ASSERT_GT(g.display.program()->view(0).StartTimeOfInertia, 0);
    for (int i = 0; i < 3; ++i) {
        now += 10;
        const float before = g.display.program()->view(0).fAngle;
        // The result stays 0 although the angle changes in this very call.
        EXPECT_EQ(g.display.render(nullptr), 0);
        EXPECT_NE(g.display.program()->view(0).fAngle, before) << "the view spins on";
    }
}

TEST(AngleDisplay, ATransformRebuildsOnceAndATransitionAsksForMoreCalls) {
    halvo::test::LogCapture log;
    GLStage g;
    ASSERT_TRUE(g.start({0, 0, 640, 360}));
    PatternFrame p(640, 360);
    ASSERT_EQ(g.display.render(p.frame), 0);
    // Drops the lines logged by the first build, so that only rebuilds caused by the transform are
    // counted.
    log.take();
    const int32_t flip = 4;
    EXPECT_EQ(g.display.setTransformType(&flip), 0);
    // Repeats the same value before any draw; the two requests and the two draws after them must
    // add up to a single build.
    EXPECT_EQ(g.display.setTransformType(&flip), 0);
    g.display.render(nullptr);
    g.display.render(nullptr);
    const std::string lines = log.take();
    size_t builds = 0;
    for (size_t at = lines.find("ProgramHandle[0]"); at != std::string::npos; at = lines.find("ProgramHandle[0]", at + 1))
        ++builds;
    EXPECT_EQ(builds, 1u);
    EXPECT_TRUE(g.display.program()->options().horizontalFlip);
    // From the wall view into the panorama stretch: an unfold runs.
    g.display.setDisplayMode(8);
    // Draws once in mode 8 so that the program has taken it up; the change to mode 4 then has a
    // view to start from.
    g.display.render(nullptr);
    g.display.setDisplayMode(4);
    EXPECT_EQ(g.display.render(nullptr), 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Each call advances the transition, and the first result other than 1 marks its end. By then
    // unfoldPara must have reached exactly 1.
    while (g.display.render(nullptr) == 1 && std::chrono::steady_clock::now() < deadline) {
    }
    EXPECT_EQ(g.display.program()->view(0).unfoldPara, 1.0f);
}

}  // namespace
