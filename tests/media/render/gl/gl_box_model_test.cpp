/*
 * Checks the rectangles drawn over the picture: outlines and fills handed to GLProgramI420 as a
 * list after the program is built. Some tests read the overlay model's vertices, widths and
 * capacities, others draw and read a pixel back to see the blending. The list belongs to one
 * build, so build() comes first and setDrawRectsInfo() after it, and a second build() needs the
 * list again. A new list replaces the one before.
 */
#include "media/render/gl/gl_box_model.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "media/render/gl/gl_program_i420.h"
#include "tests/media/render/gl/gl_test_support.h"
#include "tests/support/log_capture.h"

namespace kmedia::render {
namespace {

using halvo::test::render::expectedRgb;
using halvo::test::render::kYuvQuadrants;
using halvo::test::render::Offscreen;
using halvo::test::render::quadrantFrame;

constexpr int kSize = 64;

// x and y give the top left corner in view coordinates from -1 to 1 with y pointing up, while w
// and h run right and down, so (-1, 1, 2, 2) covers the whole view. Kind 0 ends up in the model's
// border, kind 1 in its fill.
DrawRect rect(float x, float y, float w, float h, int32_t kind, std::array<float, 4> color, int32_t lineWidth = 1) {
    DrawRect r;
    r.x = x;
    r.y = y;
    r.w = w;
    r.h = h;
    r.kind = kind;
    r.color = color;
    r.lineWidth = lineWidth;
    return r;
}

class Overlays : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gl_.ok()) GTEST_SKIP() << "no surfaceless EGL";
    }
    void build(int32_t mode) {
        DisplayOptions o{};
        o.displayMode = mode;
        program_.setViewport(0, 0, kSize, kSize);
        program_.setScaleMode(0, 0, 0);
        ASSERT_EQ(program_.buildProgram(&o, nullptr, 0), 0);
        Frame frame = quadrantFrame(kSize, kSize, kSize, kYuvQuadrants);
        program_.uploadFrame(kSize, kSize, kSize, &frame);
    }
    // The outline's corners as (left, top, right, bottom).
    std::array<float, 4> outline() const {
        // The positions are x, y pairs going round from the top left corner: p[2] is the x of the
        // second corner and p[7] the y of the fourth. Only the first outline of the list is read.
        const auto& p = program_.overlayModel()->border->positions;
        return {p[0], p[1], p[2], p[7]};
    }
    halvo::test::LogCapture log_;
    Offscreen gl_{kSize, kSize};
    GLProgramI420 program_;
};

TEST_F(Overlays, AWholeViewOutlineFollowsZoomAndPan) {
    build(Normal);
    program_.setDrawRectsInfo({rect(-1, 1, 2, 2, 0, {1, 0, 0, 1}, 2)});
    ASSERT_TRUE(program_.overlaysDrawable());
    // A rectangle that covers the whole view must coincide with the view's own rectangle, whose x
    // and y are its lower left corner; the top is therefore y + height.
    auto expectQuad = [&](const char* when) {
        const auto& z = program_.view(0);
        const auto o = outline();
        EXPECT_FLOAT_EQ(o[0], z.x) << when;
        EXPECT_FLOAT_EQ(o[1], z.y + z.height) << when;
        EXPECT_FLOAT_EQ(o[2], z.x + z.width) << when;
        EXPECT_FLOAT_EQ(o[3], z.y) << when;
    };
    expectQuad("fitted");
    EXPECT_EQ(program_.overlayModel()->border->lineWidth, 2);
    // The list is not set again after the zoom or the drag, so the outline can only match if the
    // program moves its vertices along with the view.
    for (int i = 0; i < 5; ++i) program_.mouseEvent(3, 0.5f, 0.5f, 1);
    expectQuad("zoomed");
    EXPECT_GT(program_.view(0).width, 2.5f);
    program_.mouseEvent(0, 0, 0, 0);
    program_.mouseEvent(1, -0.3f, 0.2f, 0);
    program_.mouseEvent(2, -0.3f, 0.2f, 0);
    expectQuad("panned");
}

TEST_F(Overlays, NothingIsDrawnOutsideThePlainMode) {
    build(Ring360);
    program_.setDrawRectsInfo({rect(-1, 1, 2, 2, 0, {1, 0, 0, 1})});
    EXPECT_FALSE(program_.overlaysDrawable());
    // The model itself exists here and just has no border, whereas after a rebuild overlayModel()
    // is null.
    EXPECT_EQ(program_.overlayModel()->border, nullptr) << "contexts are not rebuilt";
}

TEST_F(Overlays, AHalfTransparentFillBlends) {
    build(Normal);
    program_.setDrawRectsInfo({rect(-1, 1, 2, 2, 1, {1, 1, 1, 0.5f})});
    program_.draw();
    std::vector<uint8_t> pixels(kSize * kSize * 4);
    glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    const uint8_t* p = &pixels[((kSize - 1 - 16) * kSize + 16) * 4];
    const auto picture = expectedRgb(kYuvQuadrants[0]);
    // White at alpha 0.5 over the picture gives the mean of both: a channel of 100 becomes 177.5.
    // The tolerance of 3 takes up rounding in the colour conversion and the blend.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], (picture[c] + 255) / 2.0, 3) << c;
}

// A rebuild of the program takes the overlays away with their GL objects:
// the picture shows plain until a new list brings them back.
TEST_F(Overlays, ARebuildDropsTheOverlaysUntilTheNextList) {
    // Draws anew on each call and reads pixel (16, 16) from the top left, the middle of the first
    // quadrant, where the colour is flat.
    auto centre = [&] {
        program_.draw();
        std::vector<uint8_t> pixels(kSize * kSize * 4);
        glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        const uint8_t* p = &pixels[((kSize - 1 - 16) * kSize + 16) * 4];
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    const auto picture = expectedRgb(kYuvQuadrants[0]);
    auto near = [](const std::array<int, 3>& a, const std::array<double, 3>& b) {
        for (int c = 0; c < 3; ++c)
            if (std::abs(a[c] - b[c]) > 3) return false;
        return true;
    };
    const std::array<double, 3> plain{double(picture[0]), double(picture[1]), double(picture[2])};
    const std::array<double, 3> filled{(picture[0] + 255) / 2.0, (picture[1] + 255) / 2.0, (picture[2] + 255) / 2.0};
    build(Normal);
    program_.setDrawRectsInfo({rect(-1, 1, 2, 2, 1, {1, 1, 1, 0.5f})});
    EXPECT_TRUE(near(centre(), filled));
    build(Normal);
    EXPECT_EQ(program_.overlayModel(), nullptr);
    EXPECT_TRUE(near(centre(), plain));
    program_.setDrawRectsInfo({rect(-1, 1, 2, 2, 1, {1, 1, 1, 0.5f})});
    EXPECT_TRUE(near(centre(), filled));
}

// Every outline of a list is drawn with the width of its first outline;
// fills before it have no say.
TEST_F(Overlays, TheFirstOutlinesWidthServesEveryOutline) {
    build(Normal);
    program_.setDrawRectsInfo({rect(-1, 1, 1, 1, 1, {0, 0, 1, 1}, 9), rect(-1, 1, 1, 1, 0, {1, 0, 0, 1}, 4),
                               rect(0, 0, 1, 1, 0, {0, 1, 0, 1}, 6)});
    EXPECT_EQ(program_.overlayModel()->border->lineWidth, 4);
    // Capacity counts the outlines alone: the list has three rectangles, but the fill goes
    // elsewhere and its width of 9 is ignored.
    EXPECT_EQ(program_.overlayModel()->border->capacity, 2);
    program_.setDrawRectsInfo({rect(0, 0, 1, 1, 0, {0, 1, 0, 1}, 6), rect(-1, 1, 1, 1, 0, {1, 0, 0, 1}, 4)});
    EXPECT_EQ(program_.overlayModel()->border->lineWidth, 6);
}

TEST_F(Overlays, OnlyFillsAfterOutlinesDrawNoOutlines) {
    build(Normal);
    program_.setDrawRectsInfo({rect(-1, 1, 1, 1, 0, {1, 0, 0, 1}), rect(0, 0, 1, 1, 0, {0, 1, 0, 1})});
    EXPECT_EQ(program_.overlayModel()->border->capacity, 2);
    program_.setDrawRectsInfo({rect(0, 0, 1, 1, 1, {0, 0, 1, 1})});
    // The border object outlives its last outline with capacity 0; had it kept the 2 of the list
    // before, the old outlines would still be drawn.
    EXPECT_EQ(program_.overlayModel()->border->capacity, 0);
    EXPECT_FALSE(program_.overlayModel()->border->drawable());
    EXPECT_EQ(program_.overlayModel()->fill->capacity, 1);
}

}  // namespace
}  // namespace kmedia::render
