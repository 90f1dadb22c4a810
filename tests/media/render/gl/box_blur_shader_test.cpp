/*
 * Checks the box blur that GLProgramI420 puts over the masked part of a picture, mostly by reading
 * drawn pixels back from a 64 x 64 offscreen surface. The fixture builds a program with the mask
 * enabled; the tests then upload a four-colour picture with a mask image and a source image. Where
 * mask and fisheye circle allow it the blurred source must show, elsewhere the picture's own
 * colour. The box size test draws nothing and reads the shader's numbers after the upload.
 */
#include "media/render/gl/box_blur_shader.h"

#include <gtest/gtest.h>

#include <memory>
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

class MaskBlur : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gl_.ok()) GTEST_SKIP() << "no surfaceless EGL";
        DisplayOptions o{};
        o.maskEnabled = true;
        program_.setViewport(0, 0, kSize, kSize);
        program_.setScaleMode(0, 0, 0);
        ASSERT_EQ(program_.buildProgram(&o, nullptr, 0), 0);
    }
    // Draws the quadrant picture with `mask` over `source` and reads the
    // screen back, rows top first.
    struct Pixels {
        std::vector<uint8_t> rgba = std::vector<uint8_t>(kSize * kSize * 4);
        // glReadPixels stores the bottom row first, so row y from the top is row kSize - 1 - y in
        // the buffer: at(48, 16) reads row 47, byte (47 * 64 + 48) * 4 = 12224.
        const uint8_t* at(int x, int y) const { return &rgba[((kSize - 1 - y) * kSize + x) * 4]; }
    };
    Pixels drawWithMask(const GLImage& mask, const GLImage& source) {
        Frame frame = quadrantFrame(kSize, kSize, kSize, kYuvQuadrants);
        program_.uploadFrameWithMask(kSize, kSize, kSize, &frame, &mask, &source);
        program_.draw();
        Pixels pixels;
        glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.rgba.data());
        return pixels;
    }
    halvo::test::LogCapture log_;
    // Declared before program_ so that the GL context is there when the program is constructed and
    // still there when it is destroyed.
    Offscreen gl_{kSize, kSize};
    GLProgramI420 program_;
};

TEST_F(MaskBlur, TheBoxSizeFollowsThePictureWidth) {
    std::vector<uint8_t> mask(1000 * 10, 0), rgb(1000 * 10 * 3, 0);
    const GLImage maskImage{1000, 10, mask.data()}, source{1000, 10, rgb.data()};
    Frame frame = quadrantFrame(kSize, kSize, kSize, kYuvQuadrants);
    program_.uploadFrameWithMask(kSize, kSize, kSize, &frame, &maskImage, &source);
    ASSERT_NE(program_.blurShader(), nullptr);
    EXPECT_EQ(program_.blurShader()->radius(), 70);
    // A box of radius r has 2r - 1 equal taps, 139 for radius 70, and each weighs one part of
    // that, so the brightness is kept. The taps are two texels apart, which is 2 / 1000 in texture
    // coordinates.
    EXPECT_FLOAT_EQ(program_.blurShader()->weight(), 1.0f / 139);
    EXPECT_FLOAT_EQ(program_.blurShader()->texelOffset()[0], 2.0f / 1000);
}

TEST_F(MaskBlur, AMaskedAreaShowsTheBlurredSource) {
    // Mask: the left half. Source: black left of column 16, white from it.
    std::vector<uint8_t> mask(kSize * kSize), rgb(kSize * kSize * 3);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            mask[y * kSize + x] = x < kSize / 2 ? 255 : 0;
            for (int c = 0; c < 3; ++c) rgb[(y * kSize + x) * 3 + c] = x < 16 ? 0 : 255;
        }
    }
    const Pixels pixels = drawWithMask({kSize, kSize, mask.data()}, {kSize, kSize, rgb.data()});
    auto at = [&](int x, int y) { return pixels.at(x, y); };
    // Radius 4, taps 2 texels apart: the edge spreads over 12 columns.
    EXPECT_LT(at(2, 20)[0], 8);
    EXPECT_GT(at(28, 20)[0], 247);
    int between = 0;
    // The source jumps from black to white at column 16. Of the eight columns 12 to 19 at least
    // six must show a level in between; an unblurred edge would give none.
    for (int x = 12; x < 20; ++x) between += at(x, 20)[0] > 20 && at(x, 20)[0] < 235;
    EXPECT_GE(between, 6) << "the edge is smoothed";
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(at(48, 16)[c], expectedRgb(kYuvQuadrants[1])[c], 2) << "unmasked";
}

// A stream whose fisheye circle lies whole inside the picture blurs only
// inside that circle; any other stream blurs wherever the mask says.
TEST_F(MaskBlur, TheFisheyeCircleLimitsTheBlur) {
    std::vector<uint8_t> mask(kSize * kSize, 255), rgb(kSize * kSize * 3, 255);
    const GLImage maskImage{kSize, kSize, mask.data()}, source{kSize, kSize, rgb.data()};
    for (bool circle : {true, false}) {
        SCOPED_TRACE(circle);
        auto info = std::make_shared<FishEyeDisplayInfo>();
        info->bCircle = circle;
        program_.setDisplayInfo(info);
        DisplayOptions o{};
        o.maskEnabled = true;
        ASSERT_EQ(program_.buildProgram(&o, nullptr, 0), 0);
        const Pixels pixels = drawWithMask(maskImage, source);
        auto at = [&](int x, int y) { return pixels.at(x, y); };
        // (20, 20) lies inside the circle, the corner (3, 3) outside it.
        for (int c = 0; c < 3; ++c) EXPECT_GT(at(20, 20)[c], 250) << "inside the circle";
        // The corner pixel's centre is 28.5 pixels from the middle in both directions, about 40 in
        // all, and a circle inside a 64 pixel picture has a radius of at most 32. Pixel (20, 20)
        // is only about 16 away.
        for (int c = 0; c < 3; ++c) {
            if (circle) {
                EXPECT_NEAR(at(3, 3)[c], expectedRgb(kYuvQuadrants[0])[c], 2) << "outside the circle";
            } else {
                EXPECT_GT(at(3, 3)[c], 250) << "no circle";
            }
        }
    }
}

}  // namespace
}  // namespace kmedia::render
