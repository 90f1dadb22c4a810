/*
 * Maps points between a flat view window and the fisheye picture it is cut from, in both
 * directions, by way of a sphere. Window to picture goes through fishEyeViewToSphere,
 * fishEyeRotate and fishEyeProject; the way back takes fishEyeUnproject, fishEyeRotateBack and
 * fishEyeSphereToView, so a change to one step needs the matching change in its inverse.
 * fishEyeViewToImage repeats the forward steps inline and has to stay equal to them. The only
 * state is a per-thread record of the last angles and sphere size, which saves repeated
 * arithmetic. The strip functions at the end do not involve the sphere.
 */
#include "media/avprocess/panorama/fisheye_mapping.h"

#include <algorithm>
#include <cmath>

#include "media/render/gl/fisheye_constants.h"

namespace kmedia::avprocess::panorama {

namespace {

namespace lens = kmedia::render::fisheye;

constexpr float kTwoOverPi = static_cast<float>(lens::kTwoOverPi);
constexpr float kHalfPi = static_cast<float>(lens::kPi / 2);
// Below this squared radius a point counts as on the axis.
constexpr float kAxisEpsilon = 1e-7f;
// Halving a range of pi / 2 sixty times leaves about 1e-18, finer than a double resolves near most
// angles, so the loop needs no tolerance test.
constexpr int kBisectionSteps = 60;
constexpr int32_t kStripDisplayMode = 4;

// dr/dtheta at the axis.
float axisSlope(int32_t projMode, float coefficient) {
    // Derivatives of radiusOf at theta 0, to be kept in step with its cases: tan(theta / 2) gives
    // 1 / 2, and lens 4 with coefficient 0.3 gives 0.3 x 0.637 + 0.7 x 0.5, about 0.54.
    switch (projMode) {
        case 0: return kTwoOverPi;
        case 1: return 1;
        case 2: return std::sqrt(0.5f);
        case 3: return 0.5f;
        case 4: return coefficient * kTwoOverPi + (1 - coefficient) * 0.5f;
        case 5: return coefficient * kTwoOverPi + (1 - coefficient);
        default: return 0;
    }
}

// The cosines and sines of the last angles this thread turned by: a view
// maps many points with the same angles.
struct Turns {
    // The starting values agree with each other, cos 0 = 1 and sin 0 = 0, so a first call with
    // zero angles can use them uncomputed.
    float alpha = 0, beta = 0;
    float cosAlpha = 1, sinAlpha = 0, cosBeta = 1, sinBeta = 0;
};

__attribute__((noinline)) void turn(Turns& turns, float alpha, float beta) {
    turns.alpha = alpha;
    turns.beta = beta;
    turns.cosAlpha = std::cos(alpha);
    turns.sinAlpha = std::sin(alpha);
    turns.cosBeta = std::cos(beta);
    turns.sinBeta = std::sin(beta);
}

// What this thread mapped with last: the turns, and 1 - 1 / viewPointZ^2
// of the sphere. One record, so a mapping finds it once.
struct Recent {
    Turns turns;
    float viewPointZ = 1;
    float shrink = 0;
};

// The library links into the executables, where the initial-exec model is
// one load from the thread pointer; the default of position-independent
// code would call out for the address at every mapping.
thread_local Recent recentOfThread __attribute__((tls_model("initial-exec")));

inline Recent& recent() { return recentOfThread; }

// The comparison stays in the caller's body; only a change of angles
// leaves it.
inline const Turns& turnsOf(Recent& last, float alpha, float beta) {
    // The comparison is exact because a tolerance would give a slightly different angle the old
    // cosines. The returned reference points into the thread's record and its contents change with
    // the next turn, so callers copy the values out at once.
    if (last.turns.alpha != alpha || last.turns.beta != beta) turn(last.turns, alpha, beta);
    return last.turns;
}

inline const Turns& turnsOf(float alpha, float beta) { return turnsOf(recent(), alpha, beta); }

inline float sphereShrink(Recent& last, float viewPointZ) {
    if (last.viewPointZ != viewPointZ) {
        last.viewPointZ = viewPointZ;
        last.shrink = 1 - 1 / (viewPointZ * viewPointZ);
    }
    return last.shrink;
}

// Each lens is scaled to give 1 at 90 degrees; at 60 degrees lenses 0 to 3 give 0.667, 0.866,
// 0.707 and 0.577. Theta is not checked here, so callers must keep it within [0, pi / 2].
float radiusOf(int32_t projMode, float c, float theta) {
    switch (projMode) {
        case 0: return kTwoOverPi * theta;
        case 1: return std::sin(theta);
        case 2: return std::sqrt(2.0f) * std::sin(theta / 2);
        case 3: return std::tan(theta / 2);
        case 4: return kTwoOverPi * theta * c + std::tan(theta / 2) * (1 - c);
        case 5: return kTwoOverPi * theta * c + std::sin(theta) * (1 - c);
        default: return 0;
    }
}

}  // namespace

bool fishEyeLensRadius(int32_t projMode, float coefficient, float theta, float* radius) {
    // Written as !(theta >= 0) so that NaN is refused too; theta < 0 would let it through.
    if (projMode < 0 || projMode > 5 || !(theta >= 0) || theta > kHalfPi) return false;
    *radius = radiusOf(projMode, coefficient, theta);
    return true;
}

bool fishEyeLensAngle(int32_t projMode, float coefficient, float radius, float* theta) {
    if (projMode < 0 || projMode > 5 || !(radius >= 0)) return false;
    // Every lens grows with theta; past the 90-degree rim there is no picture.
    const float rim = radiusOf(projMode, coefficient, kHalfPi);
    if (radius > rim) return false;
    switch (projMode) {
        case 0: *theta = radius / kTwoOverPi; break;
        // At the rim, rounding may leave the argument slightly above 1, where asin gives NaN; the
        // min prevents that.
        case 1: *theta = std::asin(std::min(radius, 1.0f)); break;
        case 2: *theta = 2 * std::asin(std::min(radius / std::sqrt(2.0f), 1.0f)); break;
        case 3: *theta = 2 * std::atan(radius); break;
        default: {
            // The mixed lenses have no closed inverse.
            double lo = 0;
            double hi = kHalfPi;
            for (int i = 0; i < kBisectionSteps; ++i) {
                const double mid = (lo + hi) / 2;
                const double c = coefficient;
                // Only lenses 4 and 5 get here. The formulas repeat radiusOf in double, since
                // float rounding of r would limit how finely the halving can decide.
                const double r = projMode == 4 ? lens::kTwoOverPi * mid * c + std::tan(mid / 2) * (1 - c)
                                               : lens::kTwoOverPi * mid * c + std::sin(mid) * (1 - c);
                (r < radius ? lo : hi) = mid;
            }
            *theta = static_cast<float>((lo + hi) / 2);
        }
    }
    *theta = std::min(*theta, kHalfPi);
    return true;
}

bool fishEyeBaseOnHeight(const FishEyeView& view) {
    if (view.boxingMode == 1) return true;
    if (view.boxingMode != 0) return false;
    // Equal ratios count as fit on height, and so does a video of 0.75 on a screen of 0.5625.
    return !(view.heightOverWidthOfVideo < view.heightOverWidthOfScreen);
}

bool fishEyeViewToSphere(const FishEyeView& view, float x, float y, SpherePoint* point) {
    const bool onHeight = fishEyeBaseOnHeight(view);
    float x1 = (x - 0.5f) * view.sizeOverPointZ;
    const float y1 = (y - 0.5f) * view.sizeOverPointZ *
                     (onHeight ? view.heightOverWidthOfVideo : view.heightOverWidthOfScreen);
    // Brings x to the scale of y: with video 0.75, screen 0.5625 and size 1, the window's corner
    // gives x1 = 0.5 x 0.75 / 0.5625 = 0.667 and y1 = 0.375, whose ratio is the screen's 0.5625.
    if (onHeight) x1 = x1 * view.heightOverWidthOfVideo / view.heightOverWidthOfScreen;
    const float a = x1 * x1 + y1 * y1 + 1;
    // Putting (t x1, t y1, 1 - t) on the sphere of radius 1 / viewPointZ gives a t^2 - 2 t + 1 - 1
    // / viewPointZ^2 = 0, and delta is a quarter of its discriminant. At viewPointZ 1 delta is 1
    // for any finite ray; at 2 it turns negative, a miss, once a exceeds 4 / 3.
    const float delta = 1 - (1 - 1 / (view.viewPointZ * view.viewPointZ)) * a;
    if (!(delta >= 0)) return false;
    // The far intersection of the ray from (0, 0, 1) along (x1, y1, -1).
    const float t = (1 + std::sqrt(delta)) / a;
    *point = {t * x1, t * y1, 1 - t};
    return true;
}

// Tilt first, then pan; fishEyeRotateBack relies on this order. With alpha pi / 4 and beta 0, the
// point (0, 0, -1) turns to about (0, 0.707, -0.707), which the equidistant lens puts at (0, 0.5).
SpherePoint fishEyeRotate(const FishEyeView& view, SpherePoint p) {
    const Turns& turns = turnsOf(view.alpha, view.beta);
    const float ca = turns.cosAlpha, sa = turns.sinAlpha, cb = turns.cosBeta, sb = turns.sinBeta;
    const SpherePoint tilted{p.x, p.y * ca - p.z * sa, p.y * sa + p.z * ca};
    if (view.wallMount) {
        return {tilted.x * cb - tilted.z * sb, tilted.y, tilted.x * sb + tilted.z * cb};
    }
    return {tilted.x * cb - tilted.y * sb, tilted.x * sb + tilted.y * cb, tilted.z};
}

SpherePoint fishEyeRotateBack(const FishEyeView& view, SpherePoint p) {
    // The transposed turns, pan first.
    const Turns& turns = turnsOf(view.alpha, view.beta);
    const float ca = turns.cosAlpha, sa = turns.sinAlpha, cb = turns.cosBeta, sb = turns.sinBeta;
    SpherePoint panned;
    if (view.wallMount) {
        panned = {p.x * cb + p.z * sb, p.y, -p.x * sb + p.z * cb};
    } else {
        panned = {p.x * cb + p.y * sb, -p.x * sb + p.y * cb, p.z};
    }
    return {panned.x, panned.y * ca + panned.z * sa, -panned.y * sa + panned.z * ca};
}

bool fishEyeProject(const FishEyeView& view, SpherePoint p, float* u, float* v) {
    // Must come before the axis shortcut, which looks only at x and y and would put a point
    // straight behind the lens at the picture's centre.
    if (!(p.z < 0) || view.projMode < 0 || view.projMode > 5) return false;
    const float s = p.x * p.x + p.y * p.y;
    if (s < kAxisEpsilon) {
        // r(theta) / rho tends to the axis slope times viewPointZ.
        const float f = axisSlope(view.projMode, view.coefficient) * view.viewPointZ;
        *u = p.x * f;
        *v = p.y * f;
        return true;
    }
    const float rho = std::sqrt(s);
    // asin(rho viewPointZ) as the shader has it, in the form that keeps its
    // precision near the rim.
    const float theta = std::atan2(rho, -p.z);
    float r = 0;
    if (!fishEyeLensRadius(view.projMode, view.coefficient, theta, &r)) return false;
    *u = r * p.x / rho;
    *v = r * p.y / rho;
    return true;
}

bool fishEyeUnproject(const FishEyeView& view, float u, float v, SpherePoint* point) {
    const float R = 1 / view.viewPointZ;
    const float m2 = u * u + v * v;
    float x4 = 0, y4 = 0;
    if (m2 < kAxisEpsilon) {
        const float slope = axisSlope(view.projMode, view.coefficient) * view.viewPointZ;
        if (slope == 0) return false;
        x4 = u / slope;
        y4 = v / slope;
    } else {
        const float m = std::sqrt(m2);
        float theta = 0;
        if (!fishEyeLensAngle(view.projMode, view.coefficient, m, &theta)) return false;
        // On a sphere of radius R, a point seen at theta lies sin(theta) R from the axis. For lens
        // 0, viewPointZ 1 and (0.5, 0), theta is pi / 4 and the result is about (0.707, 0,
        // -0.707).
        const float offset = std::sin(theta) * R;
        x4 = offset * u / m;
        y4 = offset * v / m;
    }
    const float q = (x4 / R) * (x4 / R) + (y4 / R) * (y4 / R);
    // Rounding near the rim can push q above 1, where the square root below would be NaN; such a
    // point counts as outside.
    if (q > 1) return false;
    *point = {x4, y4, -R * std::sqrt(1 - q)};
    return true;
}

bool fishEyeSphereToView(const FishEyeView& view, SpherePoint p, float* x, float* y) {
    // Distance from the viewer along -z. Dividing by it brings the ray back to the (x1, y1, -1)
    // form that fishEyeViewToSphere builds, whose scalings are then inverted below.
    const float t = 1 - p.z;
    if (!(t >= kAxisEpsilon)) return false;
    const float x1 = p.x / t;
    const float y1 = p.y / t;
    const float S = view.sizeOverPointZ;
    if (fishEyeBaseOnHeight(view)) {
        *x = x1 * view.heightOverWidthOfScreen / (S * view.heightOverWidthOfVideo) + 0.5f;
        *y = y1 / (S * view.heightOverWidthOfVideo) + 0.5f;
    } else {
        *x = x1 / S + 0.5f;
        *y = y1 / (S * view.heightOverWidthOfScreen) + 0.5f;
    }
    return true;
}

namespace {
FishEyeView viewOf(int32_t projMode, float alpha, float beta, bool wallMount, float sizeOverPointZ, float viewPointZ,
                   float heightOverWidthOfVideo, int32_t boxingMode, float heightOverWidthOfScreen, float coefficient) {
    FishEyeView view;
    view.projMode = projMode;
    view.alpha = alpha;
    view.beta = beta;
    view.wallMount = wallMount;
    view.sizeOverPointZ = sizeOverPointZ;
    view.viewPointZ = viewPointZ;
    view.heightOverWidthOfVideo = heightOverWidthOfVideo;
    view.boxingMode = boxingMode;
    view.heightOverWidthOfScreen = heightOverWidthOfScreen;
    view.coefficient = coefficient;
    return view;
}
}  // namespace

bool fishEyeViewToImage(float x, float y, int32_t projMode, float alpha, float beta, bool wallMount,
                        float sizeOverPointZ, float viewPointZ, float heightOverWidthOfVideo, int32_t boxingMode,
                        float heightOverWidthOfScreen, float* u, float* v, float coefficient) {
    // The steps fishEyeViewToSphere, fishEyeRotate and fishEyeProject take,
    // in one body: a view maps every one of its pixels through here, and the
    // calls between them cost as much as their arithmetic. The operations
    // and their order are theirs, so the results are too.
    if (!u || !v) return true;
    Recent& last = recent();
    const bool onHeight = boxingMode == 1 || (boxingMode == 0 && !(heightOverWidthOfVideo < heightOverWidthOfScreen));
    float x1 = (x - 0.5f) * sizeOverPointZ;
    const float y1 = (y - 0.5f) * sizeOverPointZ * (onHeight ? heightOverWidthOfVideo : heightOverWidthOfScreen);
    if (onHeight) x1 = x1 * heightOverWidthOfVideo / heightOverWidthOfScreen;
    const float a = x1 * x1 + y1 * y1 + 1;
    const float delta = 1 - sphereShrink(last, viewPointZ) * a;
    if (!(delta >= 0)) return true;
    const float t = (1 + std::sqrt(delta)) / a;
    const float px = t * x1, py = t * y1, pz = 1 - t;

    const Turns& turns = turnsOf(last, alpha, beta);
    const float ca = turns.cosAlpha, sa = turns.sinAlpha, cb = turns.cosBeta, sb = turns.sinBeta;
    const float ty = py * ca - pz * sa, tz = py * sa + pz * ca;
    float rx, ry, rz;
    if (wallMount) {
        rx = px * cb - tz * sb;
        ry = ty;
        rz = px * sb + tz * cb;
    } else {
        rx = px * cb - ty * sb;
        ry = px * sb + ty * cb;
        rz = tz;
    }

    if (!(rz < 0) || projMode < 0 || projMode > 5) return true;
    const float s = rx * rx + ry * ry;
    if (s < kAxisEpsilon) {
        const float f = axisSlope(projMode, coefficient) * viewPointZ;
        *u = rx * f;
        *v = ry * f;
        return true;
    }
    const float rho = std::sqrt(s);
    const float theta = std::atan2(rho, -rz);
    // The range check of fishEyeLensRadius, needed here because radiusOf is called directly.
    if (!(theta >= 0) || theta > kHalfPi) return true;
    // The equidistant lens, the usual one, without the call.
    const float r = projMode == 0 ? kTwoOverPi * theta : radiusOf(projMode, coefficient, theta);
    *u = r * rx / rho;
    *v = r * ry / rho;
    return true;
}

bool fishEyeImageToView(float u, float v, int32_t projMode, float alpha, float beta, bool wallMount,
                        float sizeOverPointZ, float viewPointZ, float heightOverWidthOfVideo, int32_t boxingMode,
                        float heightOverWidthOfScreen, float* x, float* y, float coefficient) {
    const FishEyeView view = viewOf(projMode, alpha, beta, wallMount, sizeOverPointZ, viewPointZ,
                                    heightOverWidthOfVideo, boxingMode, heightOverWidthOfScreen, coefficient);
    SpherePoint p;
    // The unprojected point is in the lens's frame, so the turns have to be undone before it can
    // be projected onto the window.
    if (!x || !y || !fishEyeUnproject(view, u, v, &p)) return true;
    float px = 0, py = 0;
    if (fishEyeSphereToView(view, fishEyeRotateBack(view, p), &px, &py)) {
        *x = px;
        *y = py;
    }
    return true;
}

bool fishEyeDiscToStrip(int32_t displayMode, float scale, float x, float y, float* outX, float* outY) {
    if (displayMode != kStripDisplayMode) {
        *outX = x;
        *outY = y;
        return true;
    }
    const float d = scale * (y - 0.5f);
    // c is the width of a circle of diameter 1 at this height. With scale 1 and y 0.8, d is 0.3
    // and c is 0.8, so x 0.9, the disc's edge, goes to 0.4 / 0.8 + 0.5 = 1. The max keeps rows
    // beyond the circle from a negative root.
    const float c = 2 * std::sqrt(std::max(0.25f - d * d, 0.0f));
    if (std::fabs(c) < kAxisEpsilon) return false;
    *outX = std::clamp((x - 0.5f) / c + 0.5f, 0.0f, 1.0f);
    *outY = y;
    return true;
}

bool fishEyeStripToDisc(int32_t displayMode, float scale, float x, float y, float* outX, float* outY) {
    if (displayMode != kStripDisplayMode) {
        *outX = x;
        *outY = y;
        return true;
    }
    const float d = scale * (y - 0.5f);
    // The same width as in fishEyeDiscToStrip, now multiplied in: strip x 1 at y 0.8 returns to
    // 0.9. A zero c needs no refusal here, since nothing is divided by it and x lands on 0.5.
    const float c = 2 * std::sqrt(std::max(0.25f - d * d, 0.0f));
    *outX = std::clamp(c * (x - 0.5f) + 0.5f, 0.0f, 1.0f);
    *outY = y;
    return true;
}

}  // namespace kmedia::avprocess::panorama
