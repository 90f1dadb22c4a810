/*
 * Draws frames of four coloured quadrants with GLProgramI420 on a small offscreen GL surface and
 * compares the pixels read back, the view figures, saved view state and snapshots with expected
 * values. The fixture owns the GL context, and its helpers carry a program from viewport and scale
 * mode through buildProgram and uploadFrame to draw and readback. Tests that need another size or
 * lens make the same calls themselves, in the same order. Lens data and callbacks are set before
 * the build, so that they are in place for the first upload. Snapshots are checked by running
 * ffprobe and ffmpeg on the written files.
 */
#include "media/render/gl/gl_program_i420.h"

#include <clocale>
#include <cstring>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "media/render/gl/gl_box_model.h"
#include "tests/media/render/gl/gl_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace kmedia::render {
namespace {

using halvo::test::render::expectedRgb;
using halvo::test::render::kYuvQuadrants;
using halvo::test::render::Offscreen;
using halvo::test::render::quadrantFrame;
using halvo::test::render::Yuv;

const DisplayOptions kPlain{};

// Holds the GL context for the length of one test. Programs are locals of the test bodies, so they
// are destroyed while the context member still exists.
class GLProgramTest : public ::testing::Test {
protected:
    static constexpr int kSize = 64;
    void SetUp() override {
        // A skip raised in SetUp also keeps the test body from running, so no test issues GL calls
        // without a context.
        if (!gl_.ok()) GTEST_SKIP() << "no surfaceless EGL";
    }
    // Draws and then reads back the whole surface as RGBA bytes. glReadPixels returns the bottom
    // row first, so callers go through at() instead of indexing the result. A row is 64 * 4 = 256
    // bytes, a multiple of four, so the default pack alignment adds no padding.
    std::vector<uint8_t> drawn(GLProgram& program) {
        program.draw();
        std::vector<uint8_t> pixels(kSize * kSize * 4);
        glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }
    // The pixel at (x, y) of the surface, y downwards.
    static std::array<int, 3> at(const std::vector<uint8_t>& pixels, int x, int y) {
        // Turns the downward y into the bottom-up row order of the readback: for (16, 16) the row
        // is 64 - 1 - 16 = 47 and the byte offset (47 * 64 + 16) * 4 = 12096.
        const uint8_t* p = &pixels[((kSize - 1 - y) * kSize + x) * 4];
        return {p[0], p[1], p[2]};
    }
    // Brings a program to the point where it can draw, with a picture as large as the surface. A
    // stride above kSize adds padding to the right of each row. The ASSERT returns from this
    // helper only, not from the test that called it.
    void setUp(GLProgram& program, const DisplayOptions& options, int stride = kSize) {
        program.setViewport(0, 0, kSize, kSize);
        program.setScaleMode(0, 0, 0);
        Frame frame = quadrantFrame(kSize, kSize, stride, kYuvQuadrants);
        ASSERT_EQ(program.buildProgram(&options, nullptr, 0), 0);
        program.uploadFrame(kSize, kSize, stride, &frame);
    }
    // Declared ahead of gl_, so it is constructed before the context and destroyed after it.
    halvo::test::LogCapture log_;
    Offscreen gl_{kSize, kSize};
};

// Allows each channel to be off by 2 out of 255, which leaves room for rounding in the conversion
// from YUV to RGB. Alpha is not compared.
void expectNear(const std::array<int, 3>& got, const std::array<int, 3>& want, const std::string& what) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 2) << what << " channel " << c;
}

TEST_F(GLProgramTest, EveryModeCompilesAndLinksUnderADecimalCommaLocale) {
    // In this locale printf-style formatting writes 0.5 as "0,5", which GLSL does not accept as a
    // number. Shader source built from formatted floats would then fail to compile. setlocale
    // returns null when the locale is not installed, hence the skip.
    const char* previous = std::setlocale(LC_ALL, "de_DE.UTF-8");
    if (!previous) GTEST_SKIP() << "de_DE.UTF-8 missing";
    for (int mode = 0; mode <= 10; ++mode) {
        // Variant 0 is plain, 1 and 2 flip, 3 and 4 are the two quarter turns, and 5 turns on mask
        // and dewarp together. With eleven modes that makes 66 programs.
        for (int variant = 0; variant < 6; ++variant) {
            DisplayOptions o{};
            o.displayMode = mode;
            o.verticalFlip = variant == 1;
            o.horizontalFlip = variant == 2;
            o.rotation = variant == 3 ? 1 : variant == 4 ? 3 : 0;
            o.maskEnabled = variant == 5;
            o.dewarpEnabled = variant == 5;
            // Fractional lens values, so that a decimal comma would show if they were printed.
            o.k[0] = 0.5f;
            o.focal1[0] = o.focal1[1] = o.focal2[0] = o.focal2[1] = 1.5f;
            GLProgramI420 program;
            program.setViewport(0, 0, kSize, kSize);
            EXPECT_EQ(program.buildProgram(&o, nullptr, 0), 0) << "mode " << mode << " variant " << variant;
            // Mode 2 has two views and mode 6 has four; the other modes have a single one.
            EXPECT_EQ(program.viewCount(), mode == 2 ? 2 : mode == 6 ? 4 : 1);
        }
    }
    // The locale belongs to the whole process, so it is put back before the log is examined. The
    // loop uses only EXPECT, which does not return early, so this line is reached even after a
    // failed build.
    std::setlocale(LC_ALL, "C");
    const std::string lines = log_.take();
    EXPECT_EQ(lines.find("Could not compile"), std::string::npos) << lines.substr(0, 4000);
    EXPECT_EQ(lines.find("Could not link"), std::string::npos);
}

// Rotation 1 is a quarter turn counter-clockwise: the source rows 0 1 / 2 3 appear as 1 3 / 0 2.
// Rotation 3 is the clockwise turn, 2 0 / 3 1, and rotation 2 gives 3 2 / 1 0, the same as both
// flips together.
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
        // The stride of 80 for a 64 wide picture makes the transforms run with row padding
        // present, so a flip or turn that took the padding for picture would shift the quadrants.
        setUp(program, o, kSize + 16);
        const auto pixels = drawn(program);
        // Quadrant centres in the order top left, top right, bottom left, bottom right. They lie
        // 16 pixels from any colour border, where filtering does not mix neighbours.
        const int centres[4][2] = {{16, 16}, {48, 16}, {16, 48}, {48, 48}};
        for (int q = 0; q < 4; ++q) {
            expectNear(at(pixels, centres[q][0], centres[q][1]), expectedRgb(kYuvQuadrants[c.shownAt[q]]),
                       std::string(c.name) + " quadrant " + std::to_string(q));
        }
    }
}

TEST_F(GLProgramTest, PicturesBeyondTheTextureLimitAreHalved) {
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    // Just 16 pixels over what one texture can hold, while the height is far below the limit. Both
    // dimensions are expected to halve, so the proportions stay.
    const int width = maxSize + 16, height = 16;
    GLProgramI420 program;
    program.setViewport(0, 0, kSize, kSize);
    program.setScaleMode(0, 0, 0);
    ASSERT_EQ(program.buildProgram(&kPlain, nullptr, 0), 0);
    Frame frame = quadrantFrame(width, height, width, kYuvQuadrants);
    EXPECT_EQ(program.uploadFrame(width, height, width, &frame), 0);
    // Clearing the lowest bit keeps the halved stride even. With a limit of 16384, for example,
    // the width is 16400 and the stride becomes 8200.
    EXPECT_EQ(program.videoStride(), (width / 2) & ~1);
    EXPECT_EQ(program.videoHeight(), 8);
    const auto pixels = drawn(program);
    for (int q = 0; q < 4; ++q) {
        const int x = q % 2 ? 48 : 16, y = q / 2 ? 48 : 16;
        expectNear(at(pixels, x, y), expectedRgb(kYuvQuadrants[q]), "quadrant " + std::to_string(q));
    }
}

TEST_F(GLProgramTest, QuarterTurnsFitTheTurnedPictureAtEveryLayout) {
    // A 2:1 picture turned on its side in a square surface is 1:2: half as
    // wide as the surface, every time the layout runs.
    DisplayOptions o{};
    o.rotation = 1;
    GLProgramI420 program;
    program.setViewport(0, 0, kSize, kSize);
    program.setScaleMode(1, 0, 0);
    ASSERT_EQ(program.buildProgram(&o, nullptr, 0), 0);
    Frame frame = quadrantFrame(64, 32, 64, kYuvQuadrants);
    program.uploadFrame(64, 32, 64, &frame);
    // The first pass checks the layout made by the upload, the later ones those made by viewport
    // changes. View sizes are in clip units, where 2 spans the surface, so the 32 by 64 turned
    // picture is 1 wide and 2 high.
    for (int layout = 0; layout < 3; ++layout) {
        EXPECT_FLOAT_EQ(program.view(0).width, 1.0f) << layout;
        EXPECT_FLOAT_EQ(program.view(0).height, 2.0f) << layout;
        // The height differs on each pass (63, 62, 61), so going back to 64 is a real change of
        // size. A layout that swapped the sides in stored state would alternate between 1 by 2 and
        // 2 by 1.
        program.setViewport(0, 0, kSize, kSize - layout - 1);
        program.setViewport(0, 0, kSize, kSize);
    }
}

TEST_F(GLProgramTest, FitWithoutAnAspectKeepsTheWholePicture) {
    GLProgramI420 program;
    setUp(program, kPlain);
    // Mode 2 gets zeros for its other two figures. Dividing by such a zero would give an infinite
    // or undefined quad; the expected one runs from -1 with extent 2 on both axes, which is the
    // full surface.
    program.setScaleMode(2, 0, 0);
    auto expectWhole = [&](const char* step) {
        const auto& z = program.view(0);
        EXPECT_FLOAT_EQ(z.x, -1.0f) << step;
        EXPECT_FLOAT_EQ(z.y, -1.0f) << step;
        EXPECT_FLOAT_EQ(z.width, 2.0f) << step;
        EXPECT_FLOAT_EQ(z.height, 2.0f) << step;
    };
    expectWhole("layout");
    // A reset computes the view afresh and must arrive at the same full quad as the layout did.
    program.resetView(0, 0);
    expectWhole("reset");
}

// Callbacks given with a context hear each upload with that context: the
// quad of every mode, the window-plane figures only in the window-plane modes.
TEST_F(GLProgramTest, ContextCallbacksHearTheUploadsWithTheirContext) {
    struct Case {
        const char* name;
        int32_t mode;
        bool winPlane;
    };
    const Case cases[] = {{"plain", Normal, false}, {"window plane top", WinPlaneTop, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The lambdas below capture nothing, so the context pointer is their only way to this
        // record. It is declared before the program and therefore outlives it.
        struct Heard {
            std::vector<std::array<float, 4>> quads, planes;
            std::vector<void*> contexts;
        } heard;
        GLProgramI420 program;
        program.setQuadCallback(
            [](float x, float y, float w, float h, void* context) {
                auto* into = static_cast<Heard*>(context);
                into->quads.push_back({x, y, w, h});
                into->contexts.push_back(context);
            },
            &heard);
        program.setWinPlaneCallback(
            [](float alpha, float beta, float size, float pointZ, void* context) {
                auto* into = static_cast<Heard*>(context);
                into->planes.push_back({alpha, beta, size, pointZ});
                into->contexts.push_back(context);
            },
            &heard);
        DisplayOptions o{};
        o.displayMode = c.mode;
        setUp(program, o);
        program.draw();
        ASSERT_FALSE(heard.quads.empty());
        const auto& z = program.view(0);
        // Several uploads may be heard, so only the latest is compared with the current view. The
        // comparison is exact: the callback must pass the very floats the view holds.
        EXPECT_EQ(heard.quads.back(), (std::array<float, 4>{z.x, z.y, z.width, z.height}));
        if (c.winPlane) {
            ASSERT_FALSE(heard.planes.empty());
            EXPECT_EQ(heard.planes.back(), (std::array<float, 4>{z.alpha, z.beta, z.sizeOverPointZ, z.viewPointZ}));
        } else {
            EXPECT_TRUE(heard.planes.empty());
        }
        for (void* context : heard.contexts) EXPECT_EQ(context, &heard);
    }
}

TEST_F(GLProgramTest, FittingTheVideoAspectFollowsANewPictureSize) {
    // A 2:1 picture, then a 1:2 one, fitted into a square surface.
    GLProgramI420 program;
    program.setViewport(0, 0, kSize, kSize);
    program.setScaleMode(1, 0, 0);
    ASSERT_EQ(program.buildProgram(&kPlain, nullptr, 0), 0);
    Frame wide = quadrantFrame(64, 32, 64, kYuvQuadrants);
    program.uploadFrame(64, 32, 64, &wide);
    EXPECT_FLOAT_EQ(program.view(0).height, 1.0f);
    Frame tall = quadrantFrame(32, 64, 32, kYuvQuadrants);
    program.uploadFrame(32, 64, 32, &tall);
    // The content aspect is height over width: 64 / 32 = 2. The quad turns from 1 high to 1 wide
    // without a new setScaleMode or setViewport call.
    EXPECT_FLOAT_EQ(program.contentAspect(), 2.0f);
    EXPECT_FLOAT_EQ(program.view(0).width, 1.0f);
    EXPECT_FLOAT_EQ(program.view(0).height, 2.0f);
}

TEST_F(GLProgramTest, StridePaddingNeverShows) {
    GLProgramI420 program;
    setUp(program, DisplayOptions{}, kSize + 16);
    const auto pixels = drawn(program);
    // Column 63 is the last one of the picture and borders the padding, so filtering across that
    // edge would tint it. Rows 2 and 30 both lie in the top right quadrant.
    for (int y : {2, 30}) expectNear(at(pixels, kSize - 1, y), expectedRgb(kYuvQuadrants[1]), "right edge");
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
    Frame frame = quadrantFrame(1000, 1000, 1000, kYuvQuadrants);
    program.uploadFrame(1000, 1000, 1000, &frame);
    const auto crop = program.crop();
    // The crop is a start and an extent for one axis, then the same for the other. A ratio of 0.1
    // is taken off both ends, leaving 1 - 2 * 0.1 = 0.8, or 800 of 1000 pixels.
    EXPECT_FLOAT_EQ(crop[0], 0.1f);
    EXPECT_FLOAT_EQ(crop[1], 0.8f);
    EXPECT_FLOAT_EQ(crop[2], 0.1f);
    EXPECT_FLOAT_EQ(crop[3], 0.8f);
}

TEST_F(GLProgramTest, LensFiguresOutsideThePictureCropNothing) {
    // The lens figures come from the device as shares of the picture. Those
    // that cannot describe a circle of this picture must neither reach the
    // pixel arithmetic nor leave an empty or mirrored crop: the whole picture
    // is shown. A circle wider than the picture is a real lens and stays.
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // Calibrated rows vary only the invalid ratio; the others leave it at 0 and vary centre and
    // radius.
    struct Case {
        const char* name;
        bool calibrated, circle;
        float ratio, centreX, centreY, radius;
        std::array<float, 4> crop;
    };
    const std::array<float, 4> whole = {0, 1, 0, 1};
    // A ratio of 0.5 would leave an extent of 1 - 2 * 0.5 = 0, and 0.6 one of -0.2, which is
    // mirrored. The last row is the one that keeps its crop: centre 0.5 less radius 0.6 starts at
    // -0.1, and twice the radius gives 1.2.
    const Case cases[] = {
        {"ratio infinite", true, true, inf, 0, 0, 0, whole},
        {"ratio not a number", true, true, nan, 0, 0, 0, whole},
        {"ratio huge", true, false, 1e30f, 0, 0, 0, whole},
        {"ratio negative", true, true, -0.2f, 0, 0, 0, whole},
        {"ratio beyond half", true, false, 0.6f, 0, 0, 0, whole},
        {"ratio one half", true, false, 0.5f, 0, 0, 0, whole},
        {"centre infinite", false, true, 0, inf, 0.5f, 0.4f, whole},
        {"centre negative", false, false, 0, -0.5f, 0.5f, 0.5f, whole},
        {"radius huge", false, true, 0, 0.5f, 0.5f, 1e30f, whole},
        {"radius not a number", false, false, 0, 0.5f, 0.5f, nan, whole},
        {"radius zero", false, true, 0, 0.5f, 0.5f, 0, whole},
        {"centre at the bottom edge", false, false, 0, 0.5f, 1.0f, 0.4f, whole},
        {"circle wider than the picture", false, false, 0, 0.5f, 0.5f, 0.6f, {-0.1f, 1.2f, 0, 1}},
    };
    Frame frame = quadrantFrame(1000, 1000, 1000, kYuvQuadrants);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GLProgramI420 program;
        auto info = std::make_shared<FishEyeDisplayInfo>();
        info->bCenterCalibration = c.calibrated;
        info->bCircle = c.circle;
        info->fInvalidPixelRatio = c.ratio;
        info->fCenterX = c.centreX;
        info->fCenterY = c.centreY;
        info->fRadius = c.radius;
        program.setDisplayInfo(info);
        program.setViewport(0, 0, kSize, kSize);
        ASSERT_EQ(program.buildProgram(&kPlain, nullptr, 0), 0);
        program.uploadFrame(1000, 1000, 1000, &frame);
        const auto crop = program.crop();
        for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(crop[i], c.crop[i]) << "crop " << i;
        // Checked apart from the crop because a bad figure could also reach the aspect, and
        // through it the layout, while the crop looks right.
        EXPECT_TRUE(std::isfinite(program.heightOverWidthOfVideo()) && program.heightOverWidthOfVideo() > 0);
        const auto pixels = drawn(program);
        expectNear(at(pixels, 16, 24), expectedRgb(kYuvQuadrants[0]), "top left of the picture");
    }
}

TEST_F(GLProgramTest, ViewStateSizesPerModeAndShortBuffers) {
    // Bytes of saved state, indexed by display mode. The largest is 132, so the 256 byte buffer
    // below holds any of them.
    const int sizes[11] = {52, 60, 20, 12, 52, 4, 132, 36, 36, 52, 4};
    for (int mode = 0; mode <= 10; ++mode) {
        GLProgramI420 program;
        DisplayOptions o{};
        o.displayMode = mode;
        ASSERT_EQ(program.buildProgram(&o, nullptr, 0), 0);
        EXPECT_EQ(program.viewStateSize(), sizes[mode]) << "mode " << mode;
        std::vector<uint8_t> buffer(256, 0xAA);
        // One byte too few must be refused as a whole, with -1 and the buffer left at its 0xAA
        // fill, not answered with a partial write.
        EXPECT_EQ(program.saveViewState(sizes[mode] - 1, buffer.data()), -1);
        EXPECT_EQ(buffer[0], 0xAA) << "nothing written";
        EXPECT_EQ(program.saveViewState(256, buffer.data()), sizes[mode]);
        // The state opens with the mode in four bytes, most significant first, so a mode up to 10
        // sits in the fourth byte. Where the size is 4, the cut below leaves a single byte, less
        // than this header.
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
    // Four bytes of mode, here 3, followed by the angle as an eight byte double. The angle is
    // copied in with memcpy because offset 4 need not be aligned for a double.
    uint8_t blob[12] = {0, 0, 0, 3};
    const double angle = 1.25;
    std::memcpy(blob + 4, &angle, 8);
    program.restoreViewState(blob, sizeof blob);
    EXPECT_FLOAT_EQ(program.view(0).fAngle, 1.25f);
    // Now the header names mode 2 while the program is still in Cylinder mode, so the angle of 0.5
    // must be ignored and 1.25 stay.
    blob[3] = 2;
    const double other = 0.5;
    std::memcpy(blob + 4, &other, 8);
    program.restoreViewState(blob, sizeof blob);
    EXPECT_FLOAT_EQ(program.view(0).fAngle, 1.25f);
}

TEST_F(GLProgramTest, SnapshotsAreJpegFilesOfTheAskedSize) {
    GLProgramI420 program_;
    setUp(program_, DisplayOptions{});
    program_.draw();
    halvo::test::TempDir dir;
    struct Case {
        const char* name;
        bool offScreen, videoSize;
        int width, height;
    };
    for (const Case c : {Case{"surface", false, false, 0, 0}, Case{"offscreen video size", true, true, 0, 0},
                         Case{"offscreen area", true, false, 32, 16}}) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path() + "/" + c.name + ".jpg";
        ASSERT_TRUE(program_.snapshot(0, 0, c.width, c.height, path, c.offScreen, c.videoSize));
        const auto probe = halvo::test::runCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                                    "stream=codec_name,width,height", "-of", "csv=p=0", path});
        // Zero width and height ask for the natural size, which is 64 by 64 for surface and video
        // alike. Only the start of the output is compared, so a trailing newline does not matter.
        const std::string want = c.width ? "mjpeg,32,16" : "mjpeg,64,64";
        EXPECT_EQ(probe.out.substr(0, want.size()), want) << probe.out;
    }
}

TEST_F(GLProgramTest, ALostContextIsRebuiltWithPictureOverlaysAndSnapshots) {
    GLProgramI420 program;
    setUp(program, kPlain);
    DrawRect box;
    // Overlay coordinates have their origin at the centre, with y upwards and the height running
    // down from y. This box covers the top right quarter, and pixel (48, 16) lies in its middle.
    box.x = 0;
    box.y = 1;
    box.w = 1;
    box.h = 1;
    box.kind = 1;
    box.color = {0, 1, 0, 1};
    program.setDrawRectsInfo({box});
    halvo::test::TempDir dir;
    // The surface, and a snapshot of the picture at its own size, as seen.
    auto expectShown = [&](const std::string& when) {
        const auto pixels = drawn(program);
        expectNear(at(pixels, 16, 16), expectedRgb(kYuvQuadrants[0]), when + ": picture");
        expectNear(at(pixels, 16, 48), expectedRgb(kYuvQuadrants[2]), when + ": picture");
        expectNear(at(pixels, 48, 16), {0, 255, 0}, when + ": overlay");
        const std::string path = dir.path() + "/shot.jpg";
        ASSERT_TRUE(program.snapshot(0, 0, 0, 0, path, true, true));
        // Decodes the JPEG to raw RGB and keeps a 2 by 2 patch at (48, 48), in the bottom right
        // quadrant, which the overlay does not touch.
        const auto decoded = halvo::test::runCommand({"ffmpeg", "-v", "error", "-i", path, "-vf",
                                                      "format=rgb24,crop=2:2:48:48", "-frames:v", "1", "-f",
                                                      "rawvideo", "-pix_fmt", "rgb24", "-"});
        ASSERT_GE(decoded.out.size(), 3u) << when;
        // The output is held as char, which may be signed, so without the casts values above 127
        // would turn negative.
        const std::array<int, 3> shot = {uint8_t(decoded.out[0]), uint8_t(decoded.out[1]), uint8_t(decoded.out[2])};
        // JPEG is lossy: near, not equal.
        const auto want = expectedRgb(kYuvQuadrants[3]);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(shot[c], want[c], 24) << when << ": snapshot channel " << c;
    };
    expectShown("before");
    ASSERT_TRUE(gl_.loseContext());
    // Null options rebuild with those the program already has. The overlay is not set again here,
    // yet expectShown looks for it, so the program must carry it over the loss. The picture is
    // uploaded anew, since textures go with the context.
    ASSERT_EQ(program.buildProgram(nullptr, nullptr, 0), 0);
    Frame frame = quadrantFrame(kSize, kSize, kSize, kYuvQuadrants);
    program.uploadFrame(kSize, kSize, kSize, &frame);
    expectShown("after the loss");
    // A rebuild with explicit options while the context is intact; this time both the picture and
    // the box are supplied again before checking.
    ASSERT_EQ(program.buildProgram(&kPlain, nullptr, 0), 0);
    program.uploadFrame(kSize, kSize, kSize, &frame);
    program.setDrawRectsInfo({box});
    expectShown("after a rebuild");
}

}  // namespace
}  // namespace kmedia::render
