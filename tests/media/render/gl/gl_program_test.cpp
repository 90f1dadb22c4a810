#include "media/render/gl/gl_program_i420.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <clocale>
#include <cstring>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"

namespace kmedia::render {
namespace {

// A GLES context without a window: Mesa's surfaceless platform and a pbuffer.
class Offscreen {
public:
    Offscreen(int width, int height) {
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!getPlatformDisplay) return;
        display_ = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display_ == EGL_NO_DISPLAY || !eglInitialize(display_, nullptr, nullptr)) return;
        eglBindAPI(EGL_OPENGL_ES_API);
        const EGLint config[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8,
                                 EGL_BLUE_SIZE, 8, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
        EGLConfig chosen;
        EGLint count = 0;
        if (!eglChooseConfig(display_, config, &chosen, 1, &count) || count != 1) return;
        const EGLint size[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
        surface_ = eglCreatePbufferSurface(display_, chosen, size);
        const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
        context_ = eglCreateContext(display_, chosen, EGL_NO_CONTEXT, version);
        ok_ = surface_ != EGL_NO_SURFACE && context_ != EGL_NO_CONTEXT &&
              eglMakeCurrent(display_, surface_, surface_, context_);
    }
    ~Offscreen() {
        if (display_ == EGL_NO_DISPLAY) return;
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
        if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display_, surface_);
        eglTerminate(display_);
    }
    bool ok() const { return ok_; }

private:
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLSurface surface_ = EGL_NO_SURFACE;
    EGLContext context_ = EGL_NO_CONTEXT;
    bool ok_ = false;
};

struct Yuv {
    uint8_t y, u, v;
};

// The colour the shader's matrix gives, in bytes.
std::array<int, 3> expectedRgb(Yuv c) {
    const double y = c.y / 255.0, u = c.u / 255.0 - 0.5, v = c.v / 255.0 - 0.5;
    auto byte = [](double x) { return static_cast<int>(std::lround(std::clamp(x, 0.0, 1.0) * 255)); };
    return {byte(y + 1.13983 * v), byte(y - 0.39465 * u - 0.58060 * v), byte(y + 2.03211 * u)};
}

// Four quadrants (top left, top right, bottom left, bottom right) in a frame
// whose lines are padded with a colour that must never show.
Frame quadrantFrame(int width, int height, int stride, const std::array<Yuv, 4>& q) {
    Frame frame;
    AVFrame* f = frame.avFrame();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = width;
    f->height = height;
    av_frame_get_buffer(f, 0);
    // Replace the buffers with ones of the wanted stride.
    av_frame_unref(f);
    f->format = AV_PIX_FMT_YUV420P;
    f->width = width;
    f->height = height;
    f->buf[0] = av_buffer_alloc(stride * height);
    f->buf[1] = av_buffer_alloc(stride / 2 * height / 2);
    f->buf[2] = av_buffer_alloc(stride / 2 * height / 2);
    const int lines[3] = {stride, stride / 2, stride / 2};
    for (int p = 0; p < 3; ++p) {
        f->data[p] = f->buf[p]->data;
        f->linesize[p] = lines[p];
        const int w = p ? width / 2 : width, h = p ? height / 2 : height;
        for (int row = 0; row < h; ++row) {
            for (int col = 0; col < lines[p]; ++col) {
                uint8_t value = p == 0 ? 255 : 0;  // padding
                if (col < w) {
                    const Yuv& c = q[(row >= h / 2 ? 2 : 0) + (col >= w / 2 ? 1 : 0)];
                    value = p == 0 ? c.y : p == 1 ? c.u : c.v;
                }
                f->data[p][row * lines[p] + col] = value;
            }
        }
    }
    return frame;
}

const std::array<Yuv, 4> kQuadrants = {Yuv{180, 128, 128}, Yuv{81, 90, 240}, Yuv{145, 54, 34}, Yuv{41, 240, 110}};

class GLProgramTest : public ::testing::Test {
protected:
    static constexpr int kSize = 64;
    void SetUp() override {
        if (!gl_.ok()) GTEST_SKIP() << "no surfaceless EGL";
    }
    std::vector<uint8_t> drawn(GLProgram& program) {
        program.draw();
        std::vector<uint8_t> pixels(kSize * kSize * 4);
        glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }
    // The pixel at (x, y) of the surface, y downwards.
    static std::array<int, 3> at(const std::vector<uint8_t>& pixels, int x, int y) {
        const uint8_t* p = &pixels[((kSize - 1 - y) * kSize + x) * 4];
        return {p[0], p[1], p[2]};
    }
    void setUp(GLProgram& program, const DisplayOptions& options, int stride = kSize) {
        program.setViewport(0, 0, kSize, kSize);
        program.setScaleMode(0, 0, 0);
        Frame frame = quadrantFrame(kSize, kSize, stride, kQuadrants);
        ASSERT_EQ(program.buildProgram(&options, nullptr, 0), 0);
        program.uploadFrame(kSize, kSize, stride, &frame);
    }
    halvo::test::LogCapture log_;
    Offscreen gl_{kSize, kSize};
};

void expectNear(const std::array<int, 3>& got, const std::array<int, 3>& want, const std::string& what) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 2) << what << " channel " << c;
}

TEST_F(GLProgramTest, EveryModeCompilesAndLinksUnderADecimalCommaLocale) {
    const char* previous = std::setlocale(LC_ALL, "de_DE.UTF-8");
    if (!previous) GTEST_SKIP() << "de_DE.UTF-8 missing";
    for (int mode = 0; mode <= 10; ++mode) {
        for (int variant = 0; variant < 6; ++variant) {
            DisplayOptions o{};
            o.displayMode = mode;
            o.verticalFlip = variant == 1;
            o.horizontalFlip = variant == 2;
            o.rotation = variant == 3 ? 1 : variant == 4 ? 3 : 0;
            o.maskEnabled = variant == 5;
            o.dewarpEnabled = variant == 5;
            o.k[0] = 0.5f;
            o.focal1[0] = o.focal1[1] = o.focal2[0] = o.focal2[1] = 1.5f;
            GLProgramI420 program;
            program.setViewport(0, 0, kSize, kSize);
            EXPECT_EQ(program.buildProgram(&o, nullptr, 0), 0) << "mode " << mode << " variant " << variant;
            EXPECT_EQ(program.viewCount(), mode == 2 ? 2 : mode == 6 ? 4 : 1);
        }
    }
    std::setlocale(LC_ALL, "C");
    const std::string lines = log_.take();
    EXPECT_EQ(lines.find("Could not compile"), std::string::npos) << lines.substr(0, 4000);
    EXPECT_EQ(lines.find("Could not link"), std::string::npos);
}

TEST_F(GLProgramTest, QuadrantsShowInTheMatrixColoursAndMoveWithTheTransform) {
    struct Case {
        const char* name;
        bool vflip, hflip;
        int rotation;
        std::array<int, 4> shownAt;  // which source quadrant each screen quadrant shows
    };
    const Case cases[] = {
        {"plain", false, false, 0, {0, 1, 2, 3}},     {"horizontal flip", false, true, 0, {1, 0, 3, 2}},
        {"vertical flip", true, false, 0, {2, 3, 0, 1}}, {"rotation 2", false, false, 2, {3, 2, 1, 0}},
        {"rotation 1", false, false, 1, {1, 3, 0, 2}},   {"rotation 3", false, false, 3, {2, 0, 3, 1}},
    };
    for (const Case& c : cases) {
        DisplayOptions o{};
        o.verticalFlip = c.vflip;
        o.horizontalFlip = c.hflip;
        o.rotation = c.rotation;
        GLProgramI420 program;
        setUp(program, o, kSize + 16);
        const auto pixels = drawn(program);
        const int centres[4][2] = {{16, 16}, {48, 16}, {16, 48}, {48, 48}};
        for (int q = 0; q < 4; ++q) {
            expectNear(at(pixels, centres[q][0], centres[q][1]), expectedRgb(kQuadrants[c.shownAt[q]]),
                       std::string(c.name) + " quadrant " + std::to_string(q));
        }
    }
}

TEST_F(GLProgramTest, StridePaddingNeverShows) {
    GLProgramI420 program;
    setUp(program, DisplayOptions{}, kSize + 16);
    const auto pixels = drawn(program);
    for (int y : {2, 30}) expectNear(at(pixels, kSize - 1, y), expectedRgb(kQuadrants[1]), "right edge");
}

TEST_F(GLProgramTest, CalibratedFisheyeCropsTheInvalidRatioOnEverySide) {
    GLProgramI420 program;
    auto info = std::make_shared<FishEyeDisplayInfo>();
    info->bCircle = true;
    info->bCenterCalibration = true;
    info->fInvalidPixelRatio = 0.1f;
    program.setDisplayInfo(info);
    DisplayOptions o{};
    program.setViewport(0, 0, kSize, kSize);
    ASSERT_EQ(program.buildProgram(&o, nullptr, 0), 0);
    Frame frame = quadrantFrame(1000, 1000, 1000, kQuadrants);
    program.uploadFrame(1000, 1000, 1000, &frame);
    const auto crop = program.crop();
    EXPECT_FLOAT_EQ(crop[0], 0.1f);
    EXPECT_FLOAT_EQ(crop[1], 0.8f);
    EXPECT_FLOAT_EQ(crop[2], 0.1f);
    EXPECT_FLOAT_EQ(crop[3], 0.8f);
}

TEST_F(GLProgramTest, ViewStateSizesPerModeAndShortBuffers) {
    const int sizes[11] = {52, 60, 20, 12, 52, 4, 132, 36, 36, 52, 4};
    for (int mode = 0; mode <= 10; ++mode) {
        GLProgramI420 program;
        DisplayOptions o{};
        o.displayMode = mode;
        ASSERT_EQ(program.buildProgram(&o, nullptr, 0), 0);
        EXPECT_EQ(program.viewStateSize(), sizes[mode]) << "mode " << mode;
        std::vector<uint8_t> buffer(256, 0xAA);
        EXPECT_EQ(program.saveViewState(sizes[mode] - 1, buffer.data()), -1);
        EXPECT_EQ(buffer[0], 0xAA) << "nothing written";
        EXPECT_EQ(program.saveViewState(256, buffer.data()), sizes[mode]);
        EXPECT_EQ(buffer[3], mode);
        // A truncated blob restores without reading past its end.
        program.restoreViewState(buffer.data(), sizes[mode] - 3);
    }
}

TEST_F(GLProgramTest, ViewStateRestoresOnlyInItsOwnMode) {
    GLProgramI420 program;
    DisplayOptions o{};
    o.displayMode = Cylinder;
    ASSERT_EQ(program.buildProgram(&o, nullptr, 0), 0);
    uint8_t blob[12] = {0, 0, 0, 3};
    const double angle = 1.25;
    std::memcpy(blob + 4, &angle, 8);
    program.restoreViewState(blob, sizeof blob);
    EXPECT_FLOAT_EQ(program.view(0).fAngle, 1.25f);
    blob[3] = 2;
    const double other = 0.5;
    std::memcpy(blob + 4, &other, 8);
    program.restoreViewState(blob, sizeof blob);
    EXPECT_FLOAT_EQ(program.view(0).fAngle, 1.25f);
}

}  // namespace
}  // namespace kmedia::render
