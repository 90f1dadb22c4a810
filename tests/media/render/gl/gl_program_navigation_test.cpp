#include <gtest/gtest.h>

#include "media/render/gl/gl_program_i420.h"
#include "media/render/gl/transition_animation_unfold.h"
#include "media/render/gl/transition_animation_win_plane_top.h"
#include "tests/media/render/gl/gl_test_support.h"
#include "tests/support/log_capture.h"

namespace kmedia::render {
namespace {

using halvo::test::render::kYuvQuadrants;
using halvo::test::render::Offscreen;
using halvo::test::render::quadrantFrame;

constexpr float kPi = 3.1415926f;

// A program of one display mode on a 64 x 36 surface with a 64 x 36
// picture, drawn on a clock the test moves.
class Navigation : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gl_.ok()) GTEST_SKIP() << "no surfaceless EGL";
        program_.setClock([this] { return nowMs_; });
    }
    void build(int32_t mode) {
        DisplayOptions o{};
        o.displayMode = mode;
        program_.setViewport(0, 0, 64, 36);
        ASSERT_EQ(program_.buildProgram(&o, nullptr, 0), 0);
        Frame frame = quadrantFrame(64, 36, 64, kYuvQuadrants);
        program_.uploadFrame(64, 36, 64, &frame);
        program_.draw();  // the first draw after a build advances nothing
    }
    int32_t drawAfter(int64_t ms) {
        nowMs_ += ms;
        return program_.draw();
    }
    void drag(float fromX, float toX, float y = 0) {
        program_.mouseEvent(0, fromX, y, 0);
        program_.mouseEvent(1, toX, y, 0);
        program_.mouseEvent(2, toX, y, 0);
    }

    halvo::test::LogCapture log_;
    Offscreen gl_{64, 36};
    GLProgramI420 program_;
    int64_t nowMs_ = 1000;
};

TEST_F(Navigation, AFullDragTurnsTheRingByOneView) {
    struct Case {
        int32_t mode;
        float turn;
    };
    for (const Case c : {Case{Ring360, 2 * kPi}, Case{Panorama180, kPi}}) {
        SCOPED_TRACE(c.mode);
        build(c.mode);
        auto wrap = [](float a) { return std::fmod(std::fmod(a, 2 * kPi) + 2 * kPi, 2 * kPi); };
        drag(-1, 0);  // half the view, to the right: the ring turns back
        const float half = wrap(-c.turn / 2);
        for (int32_t v = 0; v < program_.viewCount(); ++v) EXPECT_NEAR(program_.view(v).fAngle, half, 1e-4);
        drag(-1, 1);  // the whole view
        for (int32_t v = 0; v < program_.viewCount(); ++v) {
            EXPECT_NEAR(program_.view(v).fAngleIncrementForInertia, -c.turn, 1e-4);
            EXPECT_NEAR(program_.view(v).fAngle, wrap(half - c.turn), 1e-3);
        }
    }
}

TEST_F(Navigation, ZoomStopsAtFiveTimesAndSnapsBack) {
    build(Normal);
    const float base = program_.view(0).baseWidth;
    for (int i = 0; i < 40; ++i) program_.mouseEvent(3, 0.3f, 0.2f, 1);
    EXPECT_NEAR(program_.view(0).width, 5 * base, 1e-4);
    EXPECT_EQ(program_.viewStatus(0) != 0, true);
    for (int i = 0; i < 40; ++i) program_.mouseEvent(3, 0.3f, 0.2f, 2);
    EXPECT_FLOAT_EQ(program_.view(0).width, base);
    EXPECT_FLOAT_EQ(program_.view(0).x, -base / 2);
    EXPECT_EQ(program_.viewStatus(0), 0);
    program_.zoomByPower(0, 0, 2);
    EXPECT_FLOAT_EQ(program_.view(0).width, base * 1.21f);
}

TEST_F(Navigation, ADoubleClickTogglesTheModeSixGrid) {
    build(WinPlaneNew);
    EXPECT_EQ(program_.singleView(), -1);
    program_.mouseEvent(4, 0.5f, -0.5f, 0);  // bottom right
    EXPECT_EQ(program_.singleView(), 3);
    EXPECT_FLOAT_EQ(program_.view(3).width, 2);
    program_.mouseEvent(4, -0.5f, 0.5f, 0);
    EXPECT_EQ(program_.singleView(), -1);
    EXPECT_LT(program_.view(3).width, 1.01f);
}

TEST_F(Navigation, TheWheelKeepsTheWindowPlaneDistanceWithinItsLimits) {
    struct Case {
        int32_t mode;
        float upper;
    };
    for (const Case c : {Case{WinPlaneNew, 0.61f}, Case{WinPlaneTop, 1.0f}, Case{WinPlaneWall, 1.0f}}) {
        SCOPED_TRACE(c.mode);
        build(c.mode);
        for (int i = 0; i < 30; ++i) program_.mouseEvent(3, -0.5f, 0.5f, 2);
        EXPECT_FLOAT_EQ(program_.view(0).viewPointZ, c.upper);
        EXPECT_FLOAT_EQ(program_.view(0).sizeOverPointZ, 2 * c.upper);
        for (int i = 0; i < 30; ++i) program_.mouseEvent(3, -0.5f, 0.5f, 1);
        EXPECT_FLOAT_EQ(program_.view(0).viewPointZ, 0.35f);
    }
}

TEST_F(Navigation, InertiaStopsWhenItsDecelerationSaysSo) {
    struct Case {
        float radiansPerSecond;
        int64_t stopsAfterMs;
    };
    for (const Case c : {Case{20, 2000}, Case{4, 500}}) {
        SCOPED_TRACE(c.radiansPerSecond);
        build(Ring360);
        // Three samples 10 ms apart, each turning the ring by speed * 10 ms.
        const float dx = c.radiansPerSecond * 0.01f / kPi;  // a view is 2 wide and turns 2 pi
        float x = 0;
        program_.singleTouch(0, x, 0, nowMs_, true);
        for (int i = 0; i < 3; ++i) {
            nowMs_ += 10;
            x -= dx;
            program_.singleTouch(1, x, 0, nowMs_, true);
        }
        program_.singleTouch(2, x, 0, nowMs_, true);
        ASSERT_GT(program_.view(0).StartTimeOfInertia, 0);
        const int64_t start = program_.view(0).StartTimeOfInertia;
        program_.draw();
        while (program_.view(0).StartTimeOfInertia > 0 && nowMs_ - start < 5000) {
            const float before = program_.view(0).fAngle;
            EXPECT_EQ(drawAfter(10), 3);
            if (nowMs_ - start < c.stopsAfterMs - 20) { EXPECT_NE(program_.view(0).fAngle, before) << nowMs_ - start; }
        }
        EXPECT_NEAR(static_cast<double>(nowMs_ - start), static_cast<double>(c.stopsAfterMs), 10.0);
    }
}

// A move turns the ring only inside a touch that began with a down; a new
// layout of the views ends the touch in progress, and a new down ends inertia.
TEST_F(Navigation, OnlyAMoveAfterADownOfTheSameLayoutTurnsTheRing) {
    struct Row {
        const char* name;
        bool down;
        bool relayout;
        bool turns;
        float toX;  // each row moves elsewhere than the last one ended
    };
    const Row rows[] = {
        {"down then move", true, false, true, -0.5f},
        {"move without a down", false, false, false, 0.7f},
        {"down, new layout, move", true, true, false, -0.3f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        build(Ring360);
        if (row.down) program_.singleTouch(0, 0, 0, nowMs_, true);
        if (row.relayout) program_.setViewport(0, 0, 64, 48);
        const float before = program_.view(0).fAngle;
        program_.singleTouch(1, row.toX, 0, nowMs_ + 10, true);
        EXPECT_EQ(program_.view(0).fAngle != before, row.turns);
        program_.singleTouch(2, row.toX, 0, nowMs_ + 10, true);
    }
    build(Ring360);
    program_.singleTouch(0, 0, 0, nowMs_, true);
    program_.singleTouch(1, -0.1f, 0, nowMs_ + 10, true);
    program_.singleTouch(2, -0.1f, 0, nowMs_ + 10, true);
    ASSERT_GT(program_.view(0).StartTimeOfInertia, 0);
    program_.singleTouch(0, 0, 0, nowMs_ + 20, true);
    EXPECT_EQ(program_.view(0).StartTimeOfInertia, -1);
}

TEST_F(Navigation, WallCruiseBouncesBetweenTheSides) {
    build(WinPlaneWall);
    program_.setCruise(true);
    EXPECT_EQ(program_.draw(), 2);  // switching on restarts the clock
    float previous = program_.view(0).beta;
    int turns = 0;
    float lastStep = 0;
    for (int i = 0; i < 60; ++i) {
        EXPECT_EQ(drawAfter(3000), 2);
        const float beta = program_.view(0).beta;
        EXPECT_LE(std::fabs(beta), kPi / 2 + 1e-4f);
        const float step = beta - previous;
        if (step * lastStep < 0) ++turns;
        lastStep = step;
        previous = beta;
    }
    EXPECT_GT(turns, 2);
}

// A frame gap of more than half a turn of cruise (π at 6° a second, about
// 30 s: a paused picture redrawn late) folds the sweep before the step, so
// the view never looks past a side.
// Time spent before a build or before the cruise was switched on moves
// nothing: the first draw after either only starts the clock.
TEST_F(Navigation, TheFirstDrawAfterABuildOrACruiseSwitchAdvancesNothing) {
    for (const int32_t mode : {Ring360, WinPlaneWall}) {
        SCOPED_TRACE(mode);
        build(mode);
        auto turn = [&] { return mode == Ring360 ? program_.view(0).fAngle : program_.view(0).beta; };
        const float before = turn();
        nowMs_ += 5000;
        program_.setCruise(true);
        EXPECT_EQ(program_.draw(), 2);
        EXPECT_EQ(turn(), before);
        drawAfter(1000);
        EXPECT_NE(turn(), before) << "a second later it has turned";
        // A rebuild with the cruise on starts the clock again as well.
        nowMs_ += 5000;
        DisplayOptions o{};
        o.displayMode = mode;
        ASSERT_EQ(program_.buildProgram(&o, nullptr, 0), 0);
        const float rebuilt = turn();
        EXPECT_EQ(program_.draw(), 2);
        EXPECT_EQ(turn(), rebuilt);
        program_.setCruise(false);
    }
}

TEST_F(Navigation, WallCruiseAfterALongGapStaysBetweenTheSides) {
    for (const int64_t gapMs : {31000, 47746, 100000}) {
        SCOPED_TRACE(gapMs);
        build(WinPlaneWall);
        program_.setCruise(true);
        program_.draw();
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(drawAfter(gapMs), 2);
            EXPECT_LE(std::fabs(program_.view(0).beta), kPi / 2 + 1e-4f) << "step " << i;
        }
    }
}

// What a turn did is in the log: a cruise step says so unless a touch holds
// the view, and a window-plane drag names its increment like a ring drag.
TEST_F(Navigation, CruiseStepsAndWindowPlaneDragsAreLogged) {
    build(WinPlaneWall);
    program_.setCruise(true);
    program_.draw();
    log_.take();
    drawAfter(40);
    EXPECT_NE(log_.take().find("do cruise"), std::string::npos);
    program_.mouseEvent(0, 0.2f, 0.2f, 0);  // held: the cruise waits
    drawAfter(40);
    EXPECT_EQ(log_.take().find("do cruise"), std::string::npos);
    program_.mouseEvent(2, 0.2f, 0.2f, 0);

    for (const int32_t mode : {WinPlaneTop, WinPlaneNew}) {
        SCOPED_TRACE(mode);
        build(mode);
        log_.take();
        program_.mouseEvent(0, 0.2f, 0.2f, 0);
        program_.mouseEvent(1, 0.5f, 0.3f, 0);
        program_.mouseEvent(2, 0.5f, 0.3f, 0);
        const std::string text = log_.take();
        EXPECT_NE(text.find("fAngleIncrementForInertia = "), std::string::npos) << text;
    }
}

TEST_F(Navigation, AnUnfoldEndsExactlyAtOneAndAFoldSwitchesToTheWallView) {
    build(WinPlaneWall);
    build(Longitude);
    int steps = 0;
    while (drawAfter(40) == 1 && steps < 100) ++steps;
    EXPECT_EQ(steps, 13);  // ceil(0.5 s / 40 ms); the finishing step answers 1 too
    EXPECT_EQ(program_.view(0).unfoldPara, 1.0f);
    // Asking for the wall view folds the stretch back first.
    DisplayOptions wall{};
    wall.displayMode = WinPlaneWall;
    ASSERT_EQ(program_.buildProgram(&wall, nullptr, 0), 0);
    EXPECT_EQ(program_.options().displayMode, Longitude);
    program_.draw();
    for (int i = 0; i < 100 && program_.options().displayMode == Longitude; ++i) drawAfter(40);
    EXPECT_EQ(program_.options().displayMode, WinPlaneWall);
}

TEST_F(Navigation, ViewsUnderPointsAndTheirZoom) {
    build(WinPlaneNew);
    struct Case {
        float x, y;
        int32_t view;
    };
    for (const Case c : {Case{-0.5f, 0.5f, 0}, Case{0.5f, 0.5f, 1}, Case{-0.5f, -0.5f, 2}, Case{0.5f, -0.5f, 3}}) {
        EXPECT_EQ(program_.viewAt(c.x, c.y), c.view);
    }
    EXPECT_FLOAT_EQ(program_.zoomRatio(0.5f, 0.5f), 1.0f);
    const auto cell = program_.gridCell(3);
    EXPECT_FLOAT_EQ(cell[1], -1.0f);
    EXPECT_TRUE(program_.hitTest(0.5f, -0.5f));
    build(Panorama180);
    EXPECT_EQ(program_.viewAt(0, 0), -1);
    build(Normal);
    program_.pinch(0, -0.2f, 0, 0.2f, 0);
    program_.pinch(1, -0.4f, 0, 0.4f, 0);  // twice the distance
    program_.pinch(2, -0.4f, 0, 0.4f, 0);
    EXPECT_FLOAT_EQ(program_.zoomRatio(0, 0), 2.0f);
    const auto rect = program_.viewRect();
    EXPECT_FLOAT_EQ(rect[2] - rect[0], program_.view(0).width);
}

TEST_F(Navigation, TheViewSphereAndItsRotation) {
    build(WinPlaneTop);
    const auto centre = program_.unprojectToSphere(0, 0.5f, 0.5f);
    ASSERT_TRUE(centre.has_value());
    EXPECT_NEAR((*centre)[2], -1.0f, 1e-6);  // S 2, V 1: the centre looks straight down the axis
    const auto turned = GLProgram::rotateVector({1, 0, 0}, 0, kPi / 2, true);
    EXPECT_NEAR(turned[0], 0, 1e-6);
    EXPECT_NEAR(turned[1], 1, 1e-6);
    EXPECT_TRUE(program_.zoomWinPlane(0, 1.25f));
    EXPECT_FALSE(program_.zoomWinPlane(0, 0.1f)) << "at the upper limit";
}

struct Recorder : TransitionAnimation::Callback {
    void onUnfoldStep(int32_t, float value) override { unfolds.push_back(value); }
    void onWinPlaneStep(int32_t, float, float beta, float) override { betas.push_back(beta); }
    void onViewRect(int32_t, float, float, float, float, float aspect, float, int32_t) override {
        aspects.push_back(aspect);
    }
    std::vector<float> unfolds;
    std::vector<float> betas;
    std::vector<float> aspects;
};

// Two units a second: the whole range takes half a second, in as many
// frames as that needs, the last one landing exactly on the end; frame
// times that divide the range exactly must not cost one more frame.
TEST(TransitionAnimationUnfold, HalfASecondOfFramesEndingExactlyAtTheEnd) {
    struct Row {
        float start, end, frameSeconds;
        size_t steps;
    };
    const Row rows[] = {
        {0, 1, 0.04f, 13}, {0, 1, 0.125f, 4}, {0, 1, 0.5f, 1}, {0, 1, 2.0f, 1}, {1, 0, 0.04f, 13}, {1, 0, 0.125f, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.start << " to " << row.end << " at " << row.frameSeconds << " s");
        Recorder r;
        TransitionAnimationUnfold a(row.start, row.end, 0.5f, 1.0f, &r, 0);
        size_t steps = 1;
        while (!a.step(row.frameSeconds) && steps < 100) ++steps;
        EXPECT_EQ(steps, row.steps);
        ASSERT_EQ(r.unfolds.size(), row.steps);
        EXPECT_EQ(r.unfolds.back(), row.end);
        ASSERT_EQ(r.aspects.size(), row.steps);
        EXPECT_EQ(r.aspects.back(), 1.0f) << "the aspect follows the unfolding to its end";
    }
}

TEST(TransitionAnimationUnfold, NoDistanceFinishesAtOnceWithoutCallingBack) {
    Recorder r;
    TransitionAnimationUnfold a(0.7f, 0.7f, 0.5f, 1.0f, &r, 0);
    EXPECT_TRUE(a.step(0.04f));
    EXPECT_TRUE(r.unfolds.empty());
    EXPECT_TRUE(r.aspects.empty());
}

TEST(TransitionAnimationWinPlaneTop, BetaTakesTheShorterWayRound) {
    Recorder r;
    TransitionAnimationWinPlaneTop a(-0.5f, 6.0f, 0.5f, 0.0f, 0.2f, 1.0f, &r, 0);
    EXPECT_EQ(a.betaDirection, 1);
    int steps = 0;
    while (!a.step(0.02f) && steps < 1000) ++steps;
    EXPECT_FLOAT_EQ(r.betas.back(), 0.2f);
    bool wrapped = false;
    for (size_t i = 1; i < r.betas.size(); ++i) wrapped = wrapped || r.betas[i] < r.betas[i - 1];
    EXPECT_TRUE(wrapped) << "went forwards through 2 pi";
    for (float b : r.betas) EXPECT_TRUE(b >= 6.0f || b <= 0.2f + 1e-6f) << b;
}

}  // namespace
}  // namespace kmedia::render
