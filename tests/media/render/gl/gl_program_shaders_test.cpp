/*
 * Checks where each display mode's shader samples the picture. The test picture codes its own
 * coordinates in colour, so a pixel read back from the 256 x 256 surface tells which picture
 * position it shows. The same mappings are written here as plain functions in double precision,
 * and the fixture compares the two over a grid of pixels. A test builds a mode with draw(), may
 * change the view state with redraw(), and then calls compare() with the expected mapping;
 * compare() looks at the pixels of the last draw.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "media/render/gl/gl_program_i420.h"
#include "tests/media/render/gl/gl_test_support.h"
#include "tests/support/log_capture.h"

namespace kmedia::render {
namespace {

using halvo::test::render::Offscreen;

constexpr double kPi = 3.1415926;
constexpr int kSurface = 256;
constexpr int kPicture = 240;   // chroma planes of 120 texels
constexpr int kChroma = kPicture / 2;
constexpr int kRampStart = 67;  // U and V levels 67..186 keep R and B inside 0..1
constexpr double kLuma = 128;

// A picture whose U level codes the column and V the row, with flat luma.
Frame rampFrame() {
    // Format and size must be set before av_frame_get_buffer, which allocates from them. It may
    // pad the rows, so they are addressed through linesize and not through the width.
    Frame frame;
    AVFrame* f = frame.avFrame();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = kPicture;
    f->height = kPicture;
    av_frame_get_buffer(f, 0);
    for (int r = 0; r < kPicture; ++r) std::memset(f->data[0] + r * f->linesize[0], static_cast<int>(kLuma), kPicture);
    for (int r = 0; r < kChroma; ++r) {
        for (int c = 0; c < kChroma; ++c) {
            // One level per chroma texel: column 0 holds 67 and column 119 holds 186. Neighbouring
            // texels thus differ by exactly one level, which sets how finely a position can be
            // decoded.
            f->data[1][r * f->linesize[1] + c] = static_cast<uint8_t>(kRampStart + c);
            f->data[2][r * f->linesize[2] + c] = static_cast<uint8_t>(kRampStart + r);
        }
    }
    return frame;
}

struct Point {
    double x, y;
};

// The picture position a drawn pixel shows, decoded from its colour through
// the inverse of the shader's matrix; none for the background.
std::optional<Point> decode(const uint8_t* rgba) {
    // The background is black. The ramp never gets that dark: its lowest red is 128 / 255 - 0.2373
    // * 1.13983 = 0.23, about 59 levels.
    if (rgba[0] + rgba[1] + rgba[2] < 6) return std::nullopt;
    const double y = kLuma / 255;
    // Blue depends on luma and U alone and red on luma and V alone, so with the luma known each
    // gives one coordinate and green is not needed.
    const double u = (rgba[2] / 255.0 - y) / 2.03211, v = (rgba[0] / 255.0 - y) / 1.13983;
    const double uLevel = (u + 0.5) * 255, vLevel = (v + 0.5) * 255;
    // The half texel turns a texel index into the position of its centre: level 67 is texel 0 at
    // 0.5 / 120, level 127 is texel 60 at 60.5 / 120 = 0.504.
    return Point{(uLevel - kRampStart + 0.5) / kChroma, (vLevel - kRampStart + 0.5) / kChroma};
}

// The mappings, written from their formulas in double precision.
Point ring(Point p, double phi) {
    // The top of the view lies on the circle's rim, radius 0.5, and the bottom on an inner ring of
    // radius (1 - 0.8) / 2 = 0.1. The caller chooses how the angle phi follows p.x.
    const double rho = (1.0 - 0.8 * p.y) / 2.0;
    return {0.5 + rho * std::cos(phi), 0.5 + rho * std::sin(phi)};
}

Point lens(Point p) {
    const double factor = 1.2, fx = 0.331095, cxo = 0.538893, fy = 0.331699, cyo = 0.476102;
    const double k1 = -0.00712683, k2 = -0.00954012, k3 = 0.00416203, k4 = -0.00246566;
    const double cx = (p.x - cxo) / fx, cy = (p.y - cyo) / fy;
    const double r2 = cx * cx + cy * cy;
    // Near the centre r goes to 0 and the division by it below breaks down. There td / r is
    // practically 1, so plain scaling gives the same result.
    if (r2 < 0.0001) return {factor * (p.x - cxo) + cxo, factor * (p.y - cyo) + cyo};
    const double r = std::sqrt(r2), t = std::atan(r);
    const double td = t + k1 * std::pow(t, 3) + k2 * std::pow(t, 5) + k3 * std::pow(t, 7) + k4 * std::pow(t, 9);
    return {td * cx / r * fx * factor + cxo, td * cy / r * fy * factor + cyo};
}

std::optional<Point> cylinder(Point p, double angle, double u, double s) {
    std::optional<Point> result;
    // u runs from 1 (folded) to 2 (unfolded). On the way inc, the bend of the rims, falls from
    // 0.18 to 0, and w, the share of the view's width that the strip takes, grows from s to 3.2 s.
    const double inc = 0.18 * (2.0 - u), w = s * u * (0.6 * u + 0.4);
    const double x1 = (p.x - (1.0 - w) / 2.0) / w, y1 = 1.0 - p.y;
    // q is half an ellipse over the strip, 0 at both sides and 0.5 in the middle, so the rims are
    // shifted by up to inc. The max keeps the root real for points beside the strip.
    const double q = std::sqrt(std::max(x1 - x1 * x1, 0.0));
    const double e = 1.0 / u - 0.5;
    auto onRing = [&](double x3, double y3) {
        return Point{(1 + (0.8 * y3 + 0.2) * std::cos(2 * kPi * x3 + angle)) / 2,
                     (1 + (0.8 * y3 + 0.2) * std::sin(2 * kPi * x3 + angle)) / 2};
    };
    if (y1 >= inc + 2 * inc * q && y1 <= 1 - inc + 2 * inc * q &&
        ((x1 >= 0 && x1 <= e) || (x1 >= 1.5 - 1 / u && x1 <= 1))) {
        const double y3 = (y1 - 2 * inc * q - inc) / (1 - 2 * inc);
        // asin times 0.63662, which is 2 / pi, runs over -1 to 1. Folded, with u = 1 and e = 0.5,
        // the left part of the back wall goes from x3 = 0.25 to 0 and the right part from 1 to
        // 0.75, the two quarters that the front wall leaves.
        const double x3 = x1 < e ? -(std::asin((x1 - e) / e) * 0.63662) * (1 - 0.5 * u) / 2
                                 : 1 - (std::asin((x1 - (1.5 - 1 / u)) / e) * 0.63662) * (1 - 0.5 * u) / 2;
        result = onRing(x3, y3);
    }
    // The front wall comes second so that it overwrites the back wall where both cover a point.
    if (y1 >= inc - 2 * inc * q && y1 <= 1 - inc - 2 * inc * q && x1 >= 0 && x1 <= 1) {
        const double y3 = (y1 + 2 * inc * q - inc) / (1 - 2 * inc);
        // Blends the arc with a straight strip: at u = 1 x3 runs from 0.25 to 0.75 along the arc,
        // at u = 2 the first term is 0 and x3 is simply x1.
        const double x3 = (std::asin((x1 - 0.5) / 0.5) * 0.63662 * 0.25 * u + 0.5) * (2 - u) + x1 * (u - 1);
        result = onRing(x3, y3);
    }
    return result;
}

// The fields stand in the order in which the tests write them into the saved view state.
struct WinPlane {
    double alpha, beta, size, distance;
};

// The fisheye lens model of the window plane: projection mode and blend.
struct LensModel {
    int32_t mode;
    double coefficient;
};

// Gives the distance from the circle's centre for a ray theta away from the axis. Each model
// reaches 1, the rim, at 90 degrees, for instance sqrt(2) * sin(45°) = 1 and tan(45°) = 1, so the
// blends do too. The coefficient weighs the equidistance part.
double lensRadius(double theta, const LensModel& lens) {
    const double equiDistance = 0.63662 * theta, c = lens.coefficient;
    switch (lens.mode) {
        case Orthographic: return std::sin(theta);
        case EquiSolidAngle: return std::sqrt(2.0) * std::sin(theta / 2);
        case StereoGraphic: return std::tan(theta / 2);
        case EquiDistanceAndStereoGraphic: return equiDistance * c + std::tan(theta / 2) * (1 - c);
        case EquiDistanceAndOrthographic: return equiDistance * c + std::sin(theta) * (1 - c);
        default: return equiDistance;
    }
}

// Follows a ray from an eye at (0, 0, 1) through the window in the plane z = 0 to a sphere round
// the origin, tilts the hit point by alpha, turns it by beta, and finds its place in the fisheye
// picture through the lens model. No result means background.
std::optional<Point> winplane(Point p, const WinPlane& w, double hs, double hv, bool zAxis,
                              const LensModel& lens = {EquiDistance, 1.0}) {
    double x1, y1;
    // Both branches keep the window's height over width at hs; when the screen is flatter than the
    // picture, the second one enlarges the window by hv / hs. They agree at hs = hv.
    if (hs > hv) {
        x1 = (p.x - 0.5) * w.size;
        y1 = (p.y - 0.5) * w.size * hs;
    } else {
        x1 = (p.x - 0.5) * w.size * hv / hs;
        y1 = (p.y - 0.5) * w.size * hv;
    }
    // The sphere has radius 1 / distance, and t solves a * t * t - 2 * t + c = 0. A negative delta
    // means that the ray misses the sphere. The larger root is the far side: with distance 1 the
    // window's centre has a = 1, c = 0, t = 2 and lands on z = -1.
    const double a = x1 * x1 + y1 * y1 + 1, c = 1 - 1 / (w.distance * w.distance), delta = 1 - a * c;
    if (delta < 0) return std::nullopt;
    const double t = (1 + std::sqrt(delta)) / a;
    const double p2[3] = {t * x1, t * y1, 1 - t};
    double p3[3] = {p2[0], p2[1] * std::cos(w.alpha) - p2[2] * std::sin(w.alpha),
                    p2[1] * std::sin(w.alpha) + p2[2] * std::cos(w.alpha)};
    // A rotation keeps a vector's length, so this scales the result back to the length it had
    // before and removes the rounding error.
    auto correct = [](const double* from, double* to) {
        const double r = std::sqrt(to[0] * to[0] + to[1] * to[1] + to[2] * to[2]);
        if (r > 0.9999) {
            const double f = std::sqrt(from[0] * from[0] + from[1] * from[1] + from[2] * from[2]) / r;
            for (int i = 0; i < 3; ++i) to[i] *= f;
        }
    };
    correct(p2, p3);
    const double cb = std::cos(w.beta), sb = std::sin(w.beta);
    double p4[3];
    if (zAxis) {
        p4[0] = p3[0] * cb - p3[1] * sb;
        p4[1] = p3[0] * sb + p3[1] * cb;
        p4[2] = p3[2];
    } else {
        p4[0] = p3[0] * cb - p3[2] * sb;
        p4[1] = p3[1];
        p4[2] = p3[0] * sb + p3[2] * cb;
    }
    correct(p3, p4);
    // The fisheye covers the half sphere below z = 0; anything on or above it has no picture.
    if (p4[2] >= 0) return std::nullopt;
    const double s = std::hypot(p4[0], p4[1]);
    // s is the distance from the axis on a sphere of radius 1 / distance, so s * distance is the
    // sine of theta. The min keeps rounding from pushing asin out of its range.
    const double theta = std::asin(std::min(s * w.distance, 1.0));
    const double r = lensRadius(theta, lens);
    Point out{(r * p4[0] / s + 1) / 2, (r * p4[1] / s + 1) / 2};
    // The picture holds just the middle band of the circle's square, hv high. With hv = 0.5625 the
    // rows 0.21875 to 0.78125 are kept and spread over 0 to 1.
    if (out.y < 0.5 - 0.5 * hv || out.y > 0.5 + 0.5 * hv) return std::nullopt;
    out.y = (out.y - 0.5 + 0.5 * hv) / hv;
    return out;
}

// The panorama stretches: a row (longitude) or column (latitude) of the
// view is stretched over the fisheye circle, then seen through the wall
// window plane. Points whose row lies beyond the circle are left out.
std::optional<Point> panorama(Point p, bool longitude, double hv, double u, const LensModel& lens) {
    // k fades the stretch in: at u = 0 it is 0, the root below is 0.5 and the point stays where it
    // is; at u = 1 it is 1 and the row takes the full chord of the circle.
    const double k = 1 + (u - 1) * (u - 1) * (u - 1);
    Point o;
    if (longitude) {
        // Trims both ends of the view in proportion to u. For hv = 1 and u = 1 the cut is 0.5 -
        // 0.28125 = 0.21875, which leaves 9 / 16 of the height.
        const double cut = u * (hv > 0.75 ? 0.5 - 0.5 * 9.0 / 16.0 / hv : 0.05 / hv);
        const double y = ((1 - 2 * cut) * p.y + cut) * hv + 0.5 - 0.5 * hv;
        const double radicand = 0.25 - (y - 0.5) * (y - 0.5) * k;
        if (radicand < 0) return std::nullopt;
        o = {0.5 + (p.x - 0.5) * std::sqrt(radicand) / 0.5, (y - 0.5 + 0.5 * hv) / hv};
    } else {
        const double cut = u * (hv < 1.33 ? 0.5 - 0.5 * 9.0 / 16.0 * hv : 0.05 * hv);
        const double x = ((1 - 2 * cut) * p.x + cut) / hv + 0.5 - 0.5 / hv;
        const double radicand = 0.25 - (x - 0.5) * (x - 0.5) * k;
        if (radicand < 0) return std::nullopt;
        o = {(x - 0.5 + 0.5 / hv) * hv, 0.5 + (p.y - 0.5) * std::sqrt(radicand) / 0.5};
    }
    // With size 2 and distance 1 the window just spans the half sphere: at its side x1 = 1, a = 2
    // and t = 1, which is the rim at z = 0.
    return winplane(o, {0, 0, 2, 1}, hv, hv, false, lens);
}

// The Kannala-Brandt correction inserted before the projection.
Point dewarp(Point p, const DisplayOptions& o) {
    // The second centre and focal lengths take the point out of the view, the first ones put the
    // corrected point into the picture; swapping the pairs would correct the wrong way round.
    const double x = (p.x - o.center2[0]) / o.focal2[0], y = (p.y - o.center2[1]) / o.focal2[1];
    const double r = std::hypot(x, y), t = std::atan(r), t2 = t * t;
    const double td = t * (1 + o.k[0] * t2 + o.k[1] * t2 * t2 + o.k[2] * t2 * t2 * t2 + o.k[3] * t2 * t2 * t2 * t2);
    const double scale = r > 0.0001 ? td / r : 1.0;
    return {scale * o.focal1[0] * x + o.center1[0], scale * o.focal1[1] * y + o.center1[1]};
}

class ShaderMapping : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gl_.ok()) GTEST_SKIP() << "no surfaceless EGL";
    }
    // Builds the mode, lets `adjust` edit the saved view state, draws the ramp.
    void draw(int32_t mode, const std::function<void(std::vector<double>&)>& adjust = {}) {
        DisplayOptions o{};
        o.displayMode = mode;
        draw(o, adjust);
    }
    void draw(const DisplayOptions& o, const std::function<void(std::vector<double>&)>& adjust = {}) {
        program_.setViewport(0, 0, kSurface, kSurface);
        program_.setScaleMode(0, 0, 0);
        ASSERT_EQ(program_.buildProgram(&o, nullptr, 0), 0);
        Frame frame = rampFrame();
        program_.uploadFrame(kPicture, kPicture, frame.lineSize(0), &frame);
        redraw(adjust);
    }
    // Edits the view state of the built program and draws again.
    void redraw(const std::function<void(std::vector<double>&)>& adjust) {
        if (adjust) {
            std::vector<uint8_t> blob(256);
            const int32_t size = program_.saveViewState(256, blob.data());
            // The saved state is four bytes followed by doubles, so two values make 20 bytes. The
            // head goes back untouched and the size is not recomputed, so adjust must keep the
            // number of values. The copies go through memcpy because the doubles start at an
            // offset of four.
            std::vector<double> values((size - 4) / 8);
            std::memcpy(values.data(), blob.data() + 4, values.size() * 8);
            adjust(values);
            std::memcpy(blob.data() + 4, values.data(), values.size() * 8);
            program_.restoreViewState(blob.data(), size);
        }
        program_.draw();
        pixels_.assign(kSurface * kSurface * 4, 0);
        glReadPixels(0, 0, kSurface, kSurface, GL_RGBA, GL_UNSIGNED_BYTE, pixels_.data());
    }
    // Compares a grid of pixel centres in view v with the expected mapping of
    // their texture coordinates; answers how many points were compared.
    int compare(int32_t view, const std::function<std::optional<Point>(Point)>& expected) {
        const auto& z = program_.view(view);
        int compared = 0;
        for (int gy = 4; gy < kSurface; gy += 9) {
            for (int gx = 4; gx < kSurface; gx += 9) {
                const double ndcX = (gx + 0.5) / kSurface * 2 - 1, ndcY = 1 - (gy + 0.5) / kSurface * 2;
                // Moves the pixel centre from surface coordinates into the view, whose x and y are
                // its lower left corner; the result counts y from the top, as the mappings do.
                const Point tc{(ndcX - z.x) / z.width, 1 - (ndcY - z.y) / z.height};
                if (tc.x < 0.01 || tc.x > 0.99 || tc.y < 0.01 || tc.y > 0.99) continue;
                const auto want = expected(tc);
                const uint8_t* p = &pixels_[((kSurface - 1 - gy) * kSurface + gx) * 4];
                const auto got = decode(p);
                if (!want || want->x < 0 || want->y < 0 || want->x > 1 || want->y > 1) {
                    continue;  // background, or the edge of the picture
                }
                if (want->x < 0.02 || want->x > 0.98 || want->y < 0.02 || want->y > 0.98) continue;
                ++compared;
                if (!got) {
                    ADD_FAILURE() << "background at " << gx << "," << gy;
                    continue;
                }
                // One and a half chroma texels, 0.0125 of the picture. A rounding step of one
                // level in red already shifts the decoded row by 1 / 1.13983 = 0.88 texel.
                const double tolerance = 1.5 / kChroma;
                EXPECT_NEAR(got->x, want->x, tolerance) << "pixel " << gx << "," << gy;
                EXPECT_NEAR(got->y, want->y, tolerance) << "pixel " << gx << "," << gy;
            }
        }
        return compared;
    }

    halvo::test::LogCapture log_;
    Offscreen gl_{kSurface, kSurface};
    GLProgramI420 program_;
    std::vector<uint8_t> pixels_;
};

TEST_F(ShaderMapping, PlainPictureIsTheIdentity) {
    draw(Normal);
    EXPECT_GT(compare(0, [](Point p) { return std::optional<Point>(p); }), 500);
}

TEST_F(ShaderMapping, RingsUnwrapTheCircle) {
    const double angle = 0.3;
    draw(Ring360, [&](std::vector<double>& v) { v.back() = angle; });
    EXPECT_GT(compare(0, [&](Point p) { return std::optional<Point>(ring(p, 2 * kPi * p.x + angle)); }), 100);
}

TEST_F(ShaderMapping, TheHalfRingsShareTheTurn) {
    const double angle = 0.5;
    draw(Panorama180, [&](std::vector<double>& v) { v = {angle, angle}; });
    EXPECT_GT(compare(0, [&](Point p) { return std::optional<Point>(ring(p, kPi * p.x + angle)); }), 100);
    // The second view continues where the first one ends, half a turn further: its angle runs from
    // pi to 2 pi before the common turn is added.
    EXPECT_GT(compare(1, [&](Point p) { return std::optional<Point>(ring(p, 2 * kPi * (p.x / 2 + 0.5) + angle)); }), 100);
}

// Folded (unfoldPara 0), half and fully unfolded: the walls' widths and
// the front wall's blend of arc and straight strip all follow unfoldPara.
TEST_F(ShaderMapping, TheCylinderBendsTheStrip) {
    const double angle = 1.0;
    for (float unfold : {0.0f, 0.5f, 1.0f}) {
        SCOPED_TRACE(unfold);
        draw(Cylinder, [&](std::vector<double>& v) { v = {angle}; });
        // Takes a difference, not a target. The expectation 1.0 + unfold below therefore counts on
        // a folded strip after the build.
        program_.adjustUnfold(0, unfold);
        redraw({});
        const double screen = program_.view(0).heightOverWidthOfScreen;
        EXPECT_GT(compare(0, [&](Point p) { return cylinder(p, angle, 1.0 + unfold, screen); }), 100);
    }
}

TEST_F(ShaderMapping, TheLensCorrectionFollowsItsModel) {
    draw(LensCorrected);
    EXPECT_GT(compare(0, [](Point p) { return std::optional<Point>(lens(p)); }), 300);
}

TEST_F(ShaderMapping, WindowPlanesLookIntoTheFisheye) {
    const WinPlane w{-0.5, 0.7, 1.6, 0.8};
    for (int32_t mode : {WinPlaneTop, WinPlaneWall}) {
        SCOPED_TRACE(mode);
        draw(mode, [&](std::vector<double>& v) { v = {w.alpha, w.beta, w.size, w.distance}; });
        const double hs = program_.view(0).heightOverWidthOfScreen, hv = program_.heightOverWidthOfVideo();
        EXPECT_GT(compare(0, [&](Point p) { return winplane(p, w, hs, hv, mode == WinPlaneTop); }), 100);
    }
}

// The window-plane mapping is kept between frames: a new view of the same
// program must show, not the mapping of the first.
TEST_F(ShaderMapping, WindowPlanesFollowAViewChange) {
    // The two views differ in all four values. redraw() does not build again, so the second
    // picture comes from the same program with whatever it kept from the first.
    const WinPlane first{-0.5, 0.7, 1.6, 0.8}, second{-0.9, 2.1, 1.2, 0.9};
    draw(WinPlaneTop, [&](std::vector<double>& v) { v = {first.alpha, first.beta, first.size, first.distance}; });
    redraw([&](std::vector<double>& v) { v = {second.alpha, second.beta, second.size, second.distance}; });
    const double hs = program_.view(0).heightOverWidthOfScreen, hv = program_.heightOverWidthOfVideo();
    EXPECT_GT(compare(0, [&](Point p) { return winplane(p, second, hs, hv, true); }), 100);
}

// Rows: stretch, how far it is unfolded, and the lens model the stream's
// fisheye information selects (a full circle: equidistance; a cut circle:
// the equidistance and stereographic blend, its weight moved by the user).
TEST_F(ShaderMapping, PanoramaStretchesFollowUnfoldAndLensModel) {
    struct Row {
        int32_t mode;
        float unfoldDelta;
        bool circle;
        float coefficientDelta;
    };
    const Row rows[] = {
        {Longitude, 0.0f, true, 0.0f},  {Longitude, -0.5f, true, 0.0f},  {Longitude, -1.0f, true, 0.0f},
        {Longitude, 0.0f, false, 0.0f}, {Longitude, -0.3f, false, -0.5f},
        {Latitude, 0.0f, true, 0.0f},   {Latitude, -0.5f, true, 0.0f},   {Latitude, -1.0f, true, 0.0f},
        {Latitude, 0.0f, false, 0.0f},  {Latitude, -0.3f, false, 0.5f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << row.mode << " unfold " << 1 + row.unfoldDelta << " circle "
                                        << row.circle << " coefficient delta " << row.coefficientDelta);
        auto info = std::make_shared<FishEyeDisplayInfo>();
        info->bCircle = row.circle;
        program_.setDisplayInfo(info);
        draw(row.mode);
        program_.adjustUnfold(0, row.unfoldDelta);
        program_.adjustCoefficient(0, row.coefficientDelta);
        redraw({});
        // The blend starts at 0.5: a delta of -0.5 leaves pure stereographic projection, +0.5 pure
        // equidistance.
        const LensModel lens = row.circle ? LensModel{EquiDistance, 1.0}
                                          : LensModel{EquiDistanceAndStereoGraphic, 0.5 + row.coefficientDelta};
        const double hv = program_.heightOverWidthOfVideo(), u = 1.0 + row.unfoldDelta;
        EXPECT_GT(compare(0, [&](Point p) { return panorama(p, row.mode == Longitude, hv, u, lens); }), 100);
    }
}

TEST_F(ShaderMapping, DewarpCorrectsBeforeTheProjection) {
    DisplayOptions o{};
    o.dewarpEnabled = true;
    const float k[4] = {-0.2f, 0.1f, -0.05f, 0.02f};
    std::copy(k, k + 4, o.k);
    o.center1[0] = 0.5f, o.center1[1] = 0.48f;
    o.focal1[0] = 0.6f, o.focal1[1] = 0.55f;
    o.center2[0] = 0.52f, o.center2[1] = 0.5f;
    o.focal2[0] = 0.5f, o.focal2[1] = 0.45f;
    for (int32_t mode : {Normal, Ring360}) {
        SCOPED_TRACE(mode);
        o.displayMode = mode;
        draw(o);
        EXPECT_GT(compare(0,
                          [&](Point p) {
                              const Point d = dewarp(p, o);
                              // The ring is taken from the corrected point, its angle included;
                              // using p.x for the angle would describe a correction applied only
                              // in part.
                              return std::optional<Point>(mode == Normal ? d : ring(d, 2 * kPi * d.x));
                          }),
                  100);
    }
}

TEST_F(ShaderMapping, SplitVerticalStacksTheHalves) {
    draw(SplitVertical);
    EXPECT_GT(compare(0, [](Point p) {
                  // The upper half of the view shows the picture's left half and the lower half
                  // its right: (0.4, 0.25) comes from (0.2, 0.5) and (0.4, 0.75) from (0.7, 0.5).
                  return std::optional<Point>(p.y <= 0.5 ? Point{p.x / 2, 2 * p.y} : Point{0.5 + p.x / 2, (p.y - 0.5) * 2});
              }),
              100);
}

}  // namespace
}  // namespace kmedia::render
