// The CPU point mapping against the renderer's window-plane shader: the
// shader draws a fisheye picture whose luma codes the texel position, and
// the colour drawn at each view point must decode to the position that
// fishEyeViewToImage gives for it.

#include <GLES2/gl2.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "media/avprocess/panorama/fisheye_mapping.h"
#include "media/render/gl/display_options.h"
#include "media/render/gl/gl_program_i420.h"
#include "tests/media/render/gl/gl_test_support.h"
#include "tests/support/log_capture.h"

namespace {

using kmedia::render::DisplayOptions;
using kmedia::render::GLProgramI420;

constexpr int kScreen = 96;
constexpr int kPicture = 256;
// Red of chroma 128 beyond its luma: the shader's matrix takes 0.5, not
// 128/255, as no chroma.
constexpr float kRedOfGrey = 1.13983f * (128.0f / 255 - 0.5f) * 255;

// Gives the test the view's lens and turns.
class WinPlaneProgram : public GLProgramI420 {
public:
    void setView(float alpha, float beta, int32_t projMode, float coefficient) {
        GLZoom& z = pGLZoome_[0];
        z.alpha = alpha;
        z.beta = beta;
        z.winPlaneProjMode = projMode;
        z.coefficient = coefficient;
        viewHandles_[0].winPlaneDirty = true;
    }
};

// A square fisheye picture whose luma is its column (or row) number.
kmedia::Frame codedPicture(bool columns) {
    kmedia::Frame frame;
    AVFrame* f = frame.avFrame();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = kPicture;
    f->height = kPicture;
    av_frame_get_buffer(f, 0);
    for (int y = 0; y < kPicture; ++y) {
        for (int x = 0; x < kPicture; ++x) f->data[0][y * f->linesize[0] + x] = static_cast<uint8_t>(columns ? x : y);
    }
    for (int p = 1; p < 3; ++p) {
        for (int y = 0; y < kPicture / 2; ++y) std::memset(f->data[p] + y * f->linesize[p], 128, kPicture / 2);
    }
    frame.setFormat(kmedia::format::kYUV420P);
    return frame;
}

TEST(FishEyeMappingGLTest, ShaderDrawsWhereTheMappingPoints) {
    halvo::test::render::Offscreen gl(kScreen, kScreen);
    if (!gl.ok()) GTEST_SKIP() << "no surfaceless EGL";
    halvo::test::LogCapture quiet;
    struct View {
        float alpha, beta;
    };
    const View views[] = {{0, 0}, {0.5f, 0.7f}, {-0.4f, -1.2f}};
    size_t compared = 0;
    for (int mode : {7, 8}) {
        for (int projMode = 0; projMode <= 5; ++projMode) {
            for (const View& view : views) {
                SCOPED_TRACE("display mode " + std::to_string(mode) + " lens " + std::to_string(projMode) +
                             " alpha " + std::to_string(view.alpha) + " beta " + std::to_string(view.beta));
                std::vector<uint8_t> drawn[2];
                for (int axis = 0; axis < 2; ++axis) {
                    DisplayOptions o{};
                    o.displayMode = mode;
                    WinPlaneProgram program;
                    program.setViewport(0, 0, kScreen, kScreen);
                    program.setScaleMode(0, 0, 0);
                    ASSERT_EQ(program.buildProgram(&o, nullptr, 0), 0);
                    kmedia::Frame picture = codedPicture(axis == 0);
                    program.uploadFrame(kPicture, kPicture, picture.avFrame()->linesize[0], &picture);
                    program.setView(view.alpha, view.beta, projMode, 0.3f);
                    program.draw();
                    drawn[axis].resize(kScreen * kScreen * 4);
                    glReadPixels(0, 0, kScreen, kScreen, GL_RGBA, GL_UNSIGNED_BYTE, drawn[axis].data());
                }
                size_t bad = 0;
                for (int py = 4; py < kScreen; py += 8) {
                    for (int px = 4; px < kScreen; px += 8) {
                        const float x = (px + 0.5f) / kScreen;
                        const float y = (py + 0.5f) / kScreen;
                        float u = 9, v = 9;
                        kmedia::avprocess::panorama::fishEyeViewToImage(x, y, projMode, view.alpha, view.beta,
                                                                          mode == 8, 2.0f, 1.0f, 1.0f, 0, 1.0f, &u,
                                                                          &v, 0.3f);
                        if (u == 9) continue;
                        const float texelX = (u + 1) / 2 * kPicture - 0.5f;
                        const float texelY = (v + 1) / 2 * kPicture - 0.5f;
                        // Skip the rim, where the sampler clamps and the shader drops points.
                        if (texelX < 2 || texelY < 2 || texelX > kPicture - 3 || texelY > kPicture - 3) continue;
                        // glReadPixels gives the bottom row first; view y runs downwards.
                        const size_t at = (static_cast<size_t>(kScreen - 1 - py) * kScreen + px) * 4;
                        // Red is the luma plus what chroma 128 adds through the
                        // shader's colour matrix.
                        const float gotX = drawn[0][at] - kRedOfGrey;
                        const float gotY = drawn[1][at] - kRedOfGrey;
                        ++compared;
                        if (std::fabs(gotX - texelX) > 1.5f || std::fabs(gotY - texelY) > 1.5f) {
                            if (++bad <= 3) {
                                ADD_FAILURE() << "view " << x << "," << y << ": drawn " << gotX << "," << gotY
                                              << " mapped " << texelX << "," << texelY;
                            }
                        }
                    }
                }
                EXPECT_EQ(bad, 0u);
            }
        }
    }
    EXPECT_GT(compared, 500u);
}

}  // namespace
