// View navigation of the GL program: drags, wheel and double-click zoom,
// cruise and inertia. Coordinates are normalised device coordinates.
#include <algorithm>
#include <cmath>

#include "media/render/gl/gl_program.h"
#include "media/render/gl/transition_animation_win_plane_top.h"
#include "util/log/log.h"

namespace kmedia::render {

namespace {

const char kTag[] = "GLProgram";
constexpr float kPi = 3.1415926f;
constexpr float kTwoPi = 2 * kPi;
constexpr float kMaxZoom = 5.0f;
constexpr float kCruiseRadiansPerSecond = 0.10471976f;  // 6 degrees
constexpr float kWheelIn = 1.1f, kWheelOut = 0.9f;
constexpr float kInertiaDeceleration = 8.0f;  // rad/s^2
constexpr float kInertiaLongestSeconds = 2.0f;
// Stops 0.05 rad short of a quarter turn; the lower bound of alpha while a tilted view is dragged.
constexpr float kMaxTilt = -1.5207964f;

// Brings an angle into one turn from 0 up to 2 pi. fmod keeps the sign of its input, hence the
// second step: -1 becomes 5.283.
float wrapAngle(float a) {
    a = std::fmod(a, kTwoPi);
    if (a < 0) a += kTwoPi;
    return a;
}

}  // namespace

// Picks the view under a point. A view shown alone takes every point; -1 stands for all views
// together, which singleTouch and turnRing honour. In the four-cell mode the index is column plus
// twice the row from the top, so (0.5, -0.5) gives 1 + 2 = 3, the lower right cell, as in
// gridCell.
int32_t GLProgram::viewAt(float x, float y) const {
    if (singleView_ >= 0) return singleView_;
    switch (options_.displayMode) {
        case Panorama180: return -1;
        case WinPlaneNew: return (x < 0 ? 0 : 1) + (y >= 0 ? 0 : 2);
        default: return 0;
    }
}

int32_t GLProgram::viewStatus(int32_t view) const {
    if (view < 0 || view >= viewCount_ || options_.displayMode == Panorama180) return 0;
    const GLZoom& z = pGLZoome_[view];
    switch (options_.displayMode) {
        case WinPlaneTop:
        case WinPlaneWall: return (std::fabs(z.alpha) > 1e-6f || std::fabs(z.viewPointZ - 1) > 1e-6f) ? 1 : 0;
        case WinPlaneNew: return 1;
        default:
            // For quads, 0 means not enlarged, 2 that the left edge is in sight, 3 that the right
            // edge is, 1 that both lie outside. With base width 2 and width 4, x = -1 gives 2, x =
            // -3 gives 3 (right edge at 1) and x = -2 gives 1.
            if (z.width <= z.baseWidth) return 0;
            if (z.x >= -1) return 2;
            if (z.x + z.width <= 1) return 3;
            return 1;
    }
}

int32_t GLProgram::mouseEvent(int32_t kind, float x, float y, int32_t wheelDirection) {
    const int32_t target = viewAt(x, y);
    switch (kind) {
        case 0:
        case 1:
        // Mouse drags record no samples, so releasing the button starts no inertia.
        case 2: return singleTouch(kind, x, y, -1, false);
        case 3:
            // The same point is passed as source and target, so the picture under the pointer
            // stays where it is until clampView has to move the quad.
            if (target >= 0) zoomView(target, wheelDirection == 1 ? kWheelIn : kWheelOut, x, y, x, y);
            break;
        case 4: resetView(x, y); break;
        default: break;
    }
    return viewStatus(target);
}

int32_t GLProgram::zoomByPower(float x, float y, float steps) {
    const int32_t target = viewAt(x, y);
    if (target < 0) return 0;
    // Whole steps are exact products (1.21 for two).
    float factor = 1;
    const int whole = static_cast<int>(steps);
    if (static_cast<float>(whole) == steps) {
        for (int i = 0; i < std::abs(whole); ++i) factor *= kWheelIn;
        // Negative steps invert the product: -2 gives 1 / 1.21, about 0.826, so two steps in and
        // two out cancel, short of the zoom limits.
        if (whole < 0) factor = 1 / factor;
    } else {
        factor = std::pow(kWheelIn, steps);
    }
    zoomView(target, factor, 0, 0, 0, 0);
    return viewStatus(target);
}

// Handles one pointer: action 0 is down, 1 is move, 2 is up. touchStatus_ goes 0, 3 on down, 4
// once moved and back to 0; 1 and 2 belong to pinch. When recordSamples is set, moves are sampled
// and the release hands their sum to advanceInertia.
int32_t GLProgram::singleTouch(int32_t action, float x, float y, int64_t touchTimeMs, bool recordSamples) {
    kutil::Log::print(kutil::Log::Verbose, kTag, "[%p] SingleTouch: iTouchAction = %d, fX = %f, fY = %f, touchTime = %lld\n",
                      static_cast<void*>(this), action, x, y, static_cast<long long>(touchTimeMs));
    // The view is fixed on down and kept for the whole drag, so a pointer that wanders into
    // another cell still moves the first one. -2 means that no view is held.
    if (action == 0) iProgramInTouch_ = viewAt(x, y);
    const int32_t touched = iProgramInTouch_;
    if (touched < -1 || touched >= viewCount_) {
        touchStatus_ = 0;
        return 0;
    }
    // A running transition owns alpha, beta and viewPointZ, so the view takes no touch until it
    // has ended.
    if (touched >= 0 && pGLZoome_[touched].animation) return -1;
    if (recordSamples && touchTimeMs < 0) touchTimeMs = clock_();
    auto forTouched = [&](auto&& f) {
        for (int32_t i = 0; i < viewCount_; ++i) {
            if (touched == -1 || touched == i) f(pGLZoome_[i], i);
        }
    };
    if (action == 0) {
        touchStatus_ = 3;
        lastTouchX_ = x;
        lastTouchY_ = y;
        if (recordSamples) lastTouchTime_ = touchTimeMs;
        forTouched([&](GLZoom& z, int32_t) {
            // Touching a coasting view stops it; a negative start time means no inertia.
            if (z.StartTimeOfInertia >= 0) z.StartTimeOfInertia = -1;
            // Equal indices mean an empty ring, so samples of an earlier drag can't add to this
            // one.
            if (recordSamples) z.sampleRead = z.sampleWrite = 0;
        });
    } else if (action == 1) {
        if (touchStatus_ == 3 || touchStatus_ == 4) {
            // Must come before the sampling below: the drag writes the fAngleIncrementForInertia
            // that the sample stores.
            dragView(touched, lastTouchX_, lastTouchY_, x, y);
            touchStatus_ = 4;
            lastTouchX_ = x;
            lastTouchY_ = y;
            if (recordSamples) {
                forTouched([&](GLZoom& z, int32_t) {
                    z.llTimeIncrementForInertia = touchTimeMs - lastTouchTime_;
                    const int32_t next = (z.sampleWrite + 1) % 4;
                    // One of the four slots stays free to tell a full ring from an empty one, so
                    // the last three moves are kept. With read 0 and write 3, next is 0, so read
                    // moves on to 1 and the oldest sample is lost.
                    if (next == z.sampleRead) z.sampleRead = (z.sampleRead + 1) % 4;
                    z.samples[z.sampleWrite] = {z.llTimeIncrementForInertia, z.fAngleIncrementForInertia};
                    z.sampleWrite = next;
                });
                lastTouchTime_ = touchTimeMs;
            }
        } else {
            // A move without a down, or in the middle of a pinch, ends the gesture; later moves do
            // nothing until a new down or pinch start.
            touchStatus_ = 0;
        }
    } else if (action == 2) {
        if (touchStatus_ == 4 && recordSamples) {
            forTouched([&](GLZoom& z, int32_t i) {
                z.llTimeIncrementForInertia = 0;
                z.fAngleIncrementForInertia = 0;
                // Drains the ring into totals of time and angle. Three moves of 10 ms and 0.02 rad
                // give 30 ms and 0.06 rad, which advanceInertia reads as 2 rad/s.
                for (; z.sampleRead != z.sampleWrite; z.sampleRead = (z.sampleRead + 1) % 4) {
                    z.llTimeIncrementForInertia += z.samples[z.sampleRead].ms;
                    z.fAngleIncrementForInertia += z.samples[z.sampleRead].radians;
                }
                // The total is a divisor in advanceInertia, so moves that all bear the same time
                // start no coasting.
                if (z.llTimeIncrementForInertia != 0) {
                    // Taken from clock_() and not from the touch time, which may come from another
                    // clock and is used here just for differences.
                    z.StartTimeOfInertia = clock_();
                } else {
                    kutil::Log::print(kutil::Log::Error, kTag, "[%p] llTimeIncrementForInertia is zero\n",
                                      static_cast<void*>(this));
                }
                kutil::Log::print(kutil::Log::Debug, kTag,
                                  "[%p] ProgramIndex = %d, StartTimeOfInertia = %lld, llTimeIncrementForInertia = "
                                  "%lld, fAngleIncrementForInertia = %f\n",
                                  static_cast<void*>(this), i, static_cast<long long>(z.StartTimeOfInertia),
                                  static_cast<long long>(z.llTimeIncrementForInertia), z.fAngleIncrementForInertia);
            });
        }
        touchStatus_ = 0;
        iProgramInTouch_ = -2;
    }
    return viewStatus(viewAt(x, y));
}

// Turns one ring, or every ring for view -1. The quad's width stands for the whole span, so the
// picture follows the pointer at any zoom: at width 2 in a full ring, a drag of 0.5 turns 2 pi / 2
// * 0.5, a quarter turn. Moving right lowers the angle.
void GLProgram::turnRing(int32_t view, float lastX, float x) {
    for (int32_t i = 0; i < viewCount_; ++i) {
        if (view != -1 && view != i) continue;
        GLZoom& z = pGLZoome_[i];
        if (z.width <= 0) continue;
        const float span = options_.displayMode == Panorama180 ? kPi : kTwoPi;
        const float increment = span / z.width * (lastX - x);
        z.fAngle = wrapAngle(z.fAngle + increment);
        z.fAngleIncrementForInertia = increment;
        viewHandles_[i].angleDirty = true;
        kutil::Log::print(kutil::Log::Verbose, kTag, "[%p] ProgramIndex = %d, fAngleIncrementForInertia = %f\n",
                          static_cast<void*>(this), i, increment);
    }
}

void GLProgram::dragView(int32_t view, float lastX, float lastY, float x, float y) {
    switch (options_.displayMode) {
        case Normal:
        case Longitude:
        case Latitude:
            if (view < 0) return;
            // A factor of 1 makes the zoom a plain pan from the last point to the new one, with
            // the clamping that goes with it.
            zoomView(view, 1, lastX, lastY, x, y);
            break;
        case Cylinder:
            if (view < 0) return;
            if (viewStatus(view) != 0) {
                // An enlarged cylinder pans vertically here; lastX is passed twice because
                // horizontal movement turns the ring below instead.
                zoomView(view, 1, lastX, lastY, lastX, y);
            } else {
                GLZoom& z = pGLZoome_[view];
                // At base size the vertical drag unrolls the cylinder: 0 is rolled up, 1 is flat,
                // and moving up by 1, half the screen's height, covers the full range.
                z.unfoldPara = std::clamp(z.unfoldPara + (y - lastY), 0.0f, 1.0f);
                viewHandles_[view].unfoldDirty = true;
            }
            turnRing(view, lastX, x);
            break;
        case Ring360:
        case Panorama180: turnRing(view, lastX, x); break;
        case WinPlaneNew:
        case WinPlaneTop:
        case WinPlaneWall:
            if (view >= 0) dragWinPlane(view, lastX, lastY, x, y);
            break;
        default: break;
    }
}

void GLProgram::dragWinPlane(int32_t view, float lastX, float lastY, float x, float y) {
    GLZoom& z = pGLZoome_[view];
    const int32_t mode = options_.displayMode;
    const float V = z.viewPointZ;
    const float dx = x - lastX, dy = y - lastY;
    // Angles scale with the viewpoint distance, so a zoomed-in view, whose V is smaller, moves
    // less for the same drag.
    z.alpha += V * kPi / 2 * dy;
    if (mode == WinPlaneWall) {
        // The tilt range widens on zooming in: 0.44 at V = 1, but 0.44 / 0.56 = 0.786 at V = 0.56.
        z.alpha = std::clamp(z.alpha, -0.44f / V, 0.44f / V);
        z.beta = std::clamp(z.beta - V * kPi / 2 * dx, -kPi / 2, kPi / 2);
    } else {
        z.alpha = std::clamp(z.alpha, kMaxTilt, 0.0f);
        // Finds where the rotation axis falls on the screen at the new tilt. At alpha 0, py is 0.5
        // and the axis sits in the middle of the view; tilting moves it vertically. A view that
        // fills the screen maps it to -1..1, a grid cell maps it into its own quad.
        const float u = V / (V + std::cos(-z.alpha));
        const float py = std::sin(-z.alpha) * u / z.sizeOverPointZ + 0.5f;
        const float px = 0.5f;
        float axisX, axisY;
        if (mode == WinPlaneTop || singleView_ >= 0) {
            axisX = 2 * px - 1;
            axisY = (1 - py) * 2 - 1;
        } else {
            axisX = px * z.baseWidth + z.x;
            axisY = (1 - py) * z.baseHeight + z.y;
        }
        // The sign is that of the cross product of the arm from the axis and the movement:
        // counterclockwise about the axis raises beta. The amount comes from dx alone. With the
        // axis at (0, 0), V = 1 and a pointer at (0.5, 0) moving by (0.02, 0.1), the product is
        // 0.05, so beta grows by 0.02 * pi / 2 = 0.031.
        const float side = (lastX - axisX) * dy - (lastY - axisY) * dx > 0 ? 1.0f : -1.0f;
        const float increment = std::fabs(dx) * side * V * kPi / 2;
        z.beta = wrapAngle(z.beta + increment);
        z.fAngleIncrementForInertia = increment;
        kutil::Log::print(kutil::Log::Verbose, kTag, "[%p] ProgramIndex = %d, fAngleIncrementForInertia = %f\n",
                          static_cast<void*>(this), view, increment);
    }
    viewHandles_[view].winPlaneDirty = true;
}

// Scales a view by f. For quads, the picture point at (cx, cy) ends up at (tx, ty), before
// clamping; the plane views ignore both points and just move the viewpoint. A quad at x = -1 of
// width 2, doubled about 0.5, gets x = -1.5 * 2 + 0.5 = -2.5 and width 4.
void GLProgram::zoomView(int32_t view, float f, float cx, float cy, float tx, float ty) {
    if (view < 0 || view >= viewCount_) return;
    GLZoom& z = pGLZoome_[view];
    switch (options_.displayMode) {
        case Cylinder:
            // A cylinder can be scaled only once it is flat, and it never shifts sideways, since
            // its horizontal movement is the ring angle.
            if (z.unfoldPara < 1) return;
            tx = cx;
            [[fallthrough]];
        case Normal:
        case Ring360:
        case Longitude:
        case Latitude:
            // Trims the factor instead of the size, so that position and size stay in step: base
            // 2, width 9.5 and f 1.1 would give 10.45, so f becomes 10 / 9.5.
            if (z.width * f > kMaxZoom * z.baseWidth && z.width > 0) f = kMaxZoom * z.baseWidth / z.width;
            z.width *= f;
            z.height *= f;
            z.x = (z.x - cx) * f + tx;
            z.y = (z.y - cy) * f + ty;
            clampView(view);
            break;
        case WinPlaneNew:
        case WinPlaneTop:
        case WinPlaneWall: {
            const float upper = options_.displayMode == WinPlaneNew ? 0.61f : 1.0f;
            // Zooming in shortens the distance, hence the division: 1 / 1.1 = 0.909.
            // sizeOverPointZ must stay twice viewPointZ, the ratio that the resets and zoomToPoint
            // also set.
            z.viewPointZ = std::clamp(z.viewPointZ / f, 0.35f, upper);
            z.sizeOverPointZ = 2 * z.viewPointZ;
            kutil::Log::print(kutil::Log::Debug, kTag, "[%p] fMultiple = %f, viewPointZ = %f, sizeOverPointZ = %f\n",
                              static_cast<void*>(this), f, z.viewPointZ, z.sizeOverPointZ);
            viewHandles_[view].winPlaneDirty = true;
            break;
        }
        default: break;
    }
}

void GLProgram::restoreBaseQuad(int32_t view) {
    GLZoom& z = pGLZoome_[view];
    z.width = z.baseWidth;
    z.height = z.baseHeight;
    z.x = -z.baseWidth / 2;
    z.y = verticalOffset_ - z.baseHeight / 2;
    buildQuad(view);
}

// Keeps the quad covering the screen where it is large enough, then rebuilds it. A quad narrower
// than its base snaps back to the base and gives 0; otherwise the result is 1.
int32_t GLProgram::clampView(int32_t view) {
    GLZoom& z = pGLZoome_[view];
    if (z.width < z.baseWidth) {
        restoreBaseQuad(view);
        return 0;
    }
    auto coverX = [&] {
        if (z.x > -1) {
            z.x = -1;
        } else if (z.x + z.width < 1) {
            z.x = 1 - z.width;
        }
    };
    auto coverY = [&] {
        if (z.y > -1) {
            z.y = -1;
        } else if (z.y + z.height < 1) {
            z.y = 1 - z.height;
        }
    };
    if (z.baseWidth >= z.baseHeight) {
        coverX();
        if (z.height < 2) {
            // While bars remain above and below, the centre glides from verticalOffset_ at base
            // height to 0 at height 2, so no jump occurs when coverY takes over. With base height
            // 1, offset 0.4 and height 1.5, the centre is 0.5 * 0.4 / 1 = 0.2 and y is -0.55. A
            // base height of 2 would divide by zero, hence the separate case.
            z.y = z.baseHeight == 2 ? -z.height / 2 : (2 - z.height) * verticalOffset_ / (2 - z.baseHeight) - z.height / 2;
        } else {
            coverY();
        }
    } else if (scaleMode_ != 4) {
        coverY();
        if (z.width <= 2) {
            z.x = -z.width / 2;
        } else {
            coverX();
        }
    }
    buildQuad(view);
    return 1;
}

// The double-click action: an enlarged view returns to its base and gives 0, one at its base zooms
// in and gives 1. In the four-cell mode it switches between one cell filling the screen and the
// grid. -1 means no single view was hit or a transition is running.
int32_t GLProgram::resetView(float x, float y) {
    const int32_t view = viewAt(x, y);
    if (view < 0 || view >= viewCount_) return -1;
    GLZoom& z = pGLZoome_[view];
    if (z.animation) return -1;
    z.StartTimeOfInertia = -1;
    const int32_t mode = options_.displayMode;
    if (mode > Latitude) return 1;
    if (mode == Panorama180 || mode == LensCorrected || (mode == Cylinder && z.unfoldPara < 1)) return 1;
    if (mode == WinPlaneNew) {
        if (singleView_ == -1) {
            singleView_ = view;
            placeView(view, -1, -1, 2, 2, heightOverWidthOfScreen_, contentAspect_, verticalOffset_, scaleMode_);
        } else {
            singleView_ = -1;
            layoutViews();
        }
        return 1;
    }
    if (viewStatus(view) != 0) {
        if (mode == WinPlaneTop) {
            // Beta is both start and target, so the view levels out and backs off to distance 1
            // without spinning.
            z.animation = std::make_unique<TransitionAnimationWinPlaneTop>(z.alpha, z.beta, z.viewPointZ, 0.0f, z.beta,
                                                                           1.0f, this, view);
            lastDrawTime_ = -1;
        } else if (mode == WinPlaneWall) {
            z.alpha = 0;
            z.sizeOverPointZ = 2;
            z.viewPointZ = 1;
            viewHandles_[view].winPlaneDirty = true;
        } else {
            restoreBaseQuad(view);
        }
        return 0;
    }
    zoomToPoint(view, x, y, 0);
    return 1;
}

void GLProgram::zoomToPoint(int32_t view, float x, float y, int32_t kind) {
    if (view < 0 || view >= viewCount_) return;
    GLZoom& z = pGLZoome_[view];
    const int32_t mode = options_.displayMode;
    if (mode == Normal || mode == Ring360 || mode == Cylinder || mode == Longitude || mode == Latitude) {
        if (z.width <= 0 || z.height <= 0) return;
        // The default is the largest zoom. Kind 2 makes the height 2, kind 3 the width 2, and kind
        // 0 in the ring mode makes the height 1.
        float f = kMaxZoom * z.baseWidth / z.width;
        if (kind == 2) f = 2 / z.height;
        if (kind == 3) f = 2 / z.width;
        if (kind == 0 && mode == Ring360) f = 1 / z.height;
        if (kind == 0 && (scaleMode_ == 2 || scaleMode_ == 3)) {
            // Without both aspects there is nothing to cover with: the quad
            // stays as laid out instead of turning infinite.
            const float s = heightOverWidthOfScreen_, c = contentAspect_;
            if (s > 0 && c > 0) {
                // Covers the screen by the tighter side. With s = 0.5625 and c = 0.75, the width
                // is 2 and the height 2.667, so y = -1.667 puts the top edge at 1 and the excess
                // falls below.
                if (s < c) {
                    z.width = 2;
                    z.height = 2 * c / s;
                } else {
                    z.width = 2 * s / c;
                    z.height = 2;
                }
                z.x = -1;
                z.y = 1 - z.height;
            }
            f = 1;
        }
        // The size may have just changed, so the limit is worked out again from the present width;
        // kinds 2 and 3 are held to it too.
        f = std::min(f, kMaxZoom * z.baseWidth / z.width);
        z.x *= f;
        z.y *= f;
        z.width *= f;
        z.height *= f;
        buildQuad(view);
    } else if (mode == WinPlaneTop) {
        const float S = z.sizeOverPointZ, V = z.viewPointZ, hv = heightOverWidthOfVideo_;
        const float hs = z.heightOverWidthOfScreen > 0 ? z.heightOverWidthOfScreen : heightOverWidthOfScreen_;
        // Turns the clicked point into plane coordinates: b reduces to -y * hv / 2 * S and a to x
        // / 2 * S / hs, both 0 in the middle of the screen.
        const float b = ((1 - (y * 0.5f + 0.5f)) * hv + 0.5f - hv * 0.5f - 0.5f) * S;
        const float a = (x * 0.5f + 0.5f - 0.5f) * S / hs;
        const float e = a * a + b * b + 1;
        // This is the discriminant of the ray meeting the sphere. If it is negative the point
        // misses, and the transition just zooms with the angles kept.
        float f = 1 - (1 - 1 / (V * V)) * e;
        float targetAlpha = z.alpha, targetBeta = z.beta;
        if (f >= 0) {
            f = (std::sqrt(f) + 1) / e;
            // The clamp keeps rounding from pushing acos out of its domain. With V = 1, alpha = 0,
            // a = 0 and b = 0.5, e is 1.25 and f is 1.6, so the target tilt is -acos(0.6) =
            // -0.927; a click in the middle gives 0.
            targetAlpha = -std::acos(std::clamp(-V * (f * b * std::sin(z.alpha) + (1 - f) * std::cos(z.alpha)), -1.0f, 1.0f));
            const float b2 = f * b * std::cos(z.alpha) - (1 - f) * std::sin(z.alpha);
            targetBeta = std::atan2(-(f * a * std::cos(z.beta) - std::sin(z.beta) * b2),
                                    f * a * std::sin(z.beta) + b2 * std::cos(z.beta)) + kPi;
        }
        kutil::Log::print(kutil::Log::Debug, kTag,
                          "[%p] Alpha = %f, Beta = %f, ViewPointZ = %f, TargetAlpha = %f, TargetBeta = %f, "
                          "TargetViewPointZ = %f\n",
                          static_cast<void*>(this), z.alpha, z.beta, z.viewPointZ, targetAlpha, targetBeta, 0.5);
        z.animation = std::make_unique<TransitionAnimationWinPlaneTop>(z.alpha, z.beta, z.viewPointZ, targetAlpha,
                                                                       wrapAngle(targetBeta), 0.5f, this, view);
        lastDrawTime_ = -1;
    } else if (mode == WinPlaneWall) {
        z.viewPointZ = 0.56f;
        z.sizeOverPointZ = 1.12f;
        viewHandles_[view].winPlaneDirty = true;
    }
}

void GLProgram::handleCruise(int32_t view, float dt) {
    kutil::Log::print(kutil::Log::Verbose, kTag,
                      "[%p] HandleCruise, programIndex = %d, iProgramInTouch = %d, touchStatus_ = %d\n",
                      static_cast<void*>(this), view, iProgramInTouch_, touchStatus_);
    // A view under the pointer doesn't cruise, and a touch on all views (-1) holds every one; the
    // other cells of a grid go on.
    if (touchStatus_ != 0 && (iProgramInTouch_ == view || iProgramInTouch_ == -1)) return;
    kutil::Log::print(kutil::Log::Verbose, kTag, "[%p] handleCruise, programIndex = %d, do cruise\n",
                      static_cast<void*>(this), view);
    GLZoom& z = pGLZoome_[view];
    const float step = kCruiseRadiansPerSecond * dt;
    switch (options_.displayMode) {
        case Ring360:
        case Panorama180:
        case Cylinder:
            z.fAngle = wrapAngle(z.fAngle - cruiseDirection_ * step);
            viewHandles_[view].angleDirty = true;
            break;
        case WinPlaneNew:
        case WinPlaneTop:
            z.beta = wrapAngle(z.beta - cruiseDirection_ * step);
            viewHandles_[view].winPlaneDirty = true;
            break;
        case WinPlaneWall: {
            float s = step;
            // The wall view swings between -pi/2 and pi/2. A step of pi is one full sweep, which
            // ends at the mirrored angle going the other way, so long gaps between frames are
            // folded first.
            while (s > kPi) {
                s -= kPi;
                cruiseDirection_ = -cruiseDirection_;
                z.beta = -z.beta;
            }
            z.beta += cruiseDirection_ * s;
            if (z.beta > kPi / 2) {
                // Reflects the overshoot: 1.5 + 0.2 = 1.7 passes 1.571, so beta becomes 1.442 and
                // the direction turns. The direction is a member shared by the views.
                z.beta = kPi - z.beta;
                cruiseDirection_ = -cruiseDirection_;
            } else if (z.beta < -kPi / 2) {
                z.beta = -kPi - z.beta;
                cruiseDirection_ = -cruiseDirection_;
            }
            viewHandles_[view].winPlaneDirty = true;
            break;
        }
        default: break;
    }
}

// Coasts a released view. The mean speed of the last samples falls evenly to zero from
// StartTimeOfInertia on, and each call adds the present speed times dt to the angle that the mode
// uses.
void GLProgram::advanceInertia(int32_t view, int64_t now, float dt) {
    GLZoom& z = pGLZoome_[view];
    if (z.llTimeIncrementForInertia == 0) {
        z.StartTimeOfInertia = -1;
        return;
    }
    const float w0 = z.fAngleIncrementForInertia * 1000.0f / static_cast<float>(z.llTimeIncrementForInertia);
    float a = w0 > 0 ? -kInertiaDeceleration : kInertiaDeceleration;
    // Fast flicks brake harder, to end within 2 seconds: 24 rad/s would need 3 s at 8 rad/s^2, so
    // a becomes -12, while 8 rad/s stops after 1 s.
    if (-w0 / a > kInertiaLongestSeconds) a = -w0 / kInertiaLongestSeconds;
    const float w = w0 + a * static_cast<float>(now - z.StartTimeOfInertia) / 1000.0f;
    // A zero or flipped sign means the stopping time has passed; a starting speed of 0 ends here
    // at once.
    if (w * w0 <= 0) {
        z.StartTimeOfInertia = -1;
        return;
    }
    const int32_t mode = options_.displayMode;
    if (mode == Ring360 || mode == Panorama180 || mode == Cylinder) {
        z.fAngle = wrapAngle(z.fAngle + w * dt);
        viewHandles_[view].angleDirty = true;
    } else if (mode == WinPlaneNew || mode == WinPlaneTop) {
        z.beta = wrapAngle(z.beta + w * dt);
        viewHandles_[view].winPlaneDirty = true;
    }
}

bool GLProgram::hitTest(float x, float y) const {
    for (const GLZoom& z : pGLZoome_) {
        if (x >= z.x && x <= z.x + z.width && y >= z.y && y <= z.y + z.height) return true;
    }
    return false;
}

float GLProgram::zoomRatio(float x, float y) const {
    const int32_t mode = options_.displayMode;
    if (mode == Panorama180 || (mode >= WinPlaneNew && mode <= WinPlaneWall)) return 1.0f;
    const int32_t view = viewAt(x, y);
    if (view < 0 || view >= viewCount_ || pGLZoome_[view].baseWidth <= 0) return 1.0f;
    return pGLZoome_[view].width / pGLZoome_[view].baseWidth;
}

std::array<float, 4> GLProgram::viewRect() const {
    if (viewCount_ == 0) return {};
    const GLZoom& z = pGLZoome_[0];
    // The order is left, top, right, bottom of the first view; y points up, so the top is y plus
    // the height.
    return {z.x, z.y + z.height, z.x + z.width, z.y};
}

std::array<float, 4> GLProgram::gridCell(int32_t quadrant) const {
    // The gap is scaled by the screen's aspect so that it is as many pixels wide as the 0.01
    // between the rows is high. For 0.5625, g is 0.005625 and each cell 0.9972 wide. The result is
    // x, y, width, height.
    const float g = heightOverWidthOfScreen_ * 0.01f, w = (2 - g) / 2, h = 0.995f;
    const float cells[4][2] = {{-1, 0.005f}, {g / 2, 0.005f}, {-1, -1}, {g / 2, -1}};
    const int32_t q = std::clamp(quadrant, 0, 3);
    return {cells[q][0], cells[q][1], w, h};
}

int32_t GLProgram::pinch(int32_t kind, float x1, float y1, float x2, float y2) {
    if (kind == 0) {
        pinchPoints_ = {x1, y1, x2, y2};
        const int32_t first = viewAt(x1, y1);
        // Both fingers must start in the same view; otherwise none is held, and the moves zoom
        // nothing.
        iProgramInTouch_ = first == viewAt(x2, y2) ? first : -2;
        for (int32_t i = 0; i < viewCount_; ++i) {
            if (iProgramInTouch_ == -1 || iProgramInTouch_ == i) pGLZoome_[i].StartTimeOfInertia = -1;
        }
        touchStatus_ = 1;
    } else if (kind == 1 && (touchStatus_ == 1 || touchStatus_ == 2)) {
        const float before = std::hypot(pinchPoints_[2] - pinchPoints_[0], pinchPoints_[3] - pinchPoints_[1]);
        const float after = std::hypot(x2 - x1, y2 - y1);
        if (before > 0 && iProgramInTouch_ >= 0) {
            // Scales by the ratio of finger distances and carries the old midpoint to the new one,
            // so a pinch also pans a quad. 0.5 to 0.6 apart gives 1.2.
            zoomView(iProgramInTouch_, after / before, (pinchPoints_[0] + pinchPoints_[2]) / 2,
                     (pinchPoints_[1] + pinchPoints_[3]) / 2, (x1 + x2) / 2, (y1 + y2) / 2);
        }
        // Each move is measured from the one before; keeping the starting points would apply the
        // whole zoom again every time.
        pinchPoints_ = {x1, y1, x2, y2};
        touchStatus_ = 2;
    } else if (kind == 2) {
        touchStatus_ = 0;
        iProgramInTouch_ = -2;
    }
    return viewStatus(viewAt(x1, y1));
}

void GLProgram::rotateView(int32_t view, float speed, float seconds) {
    if (view < 0 || view >= viewCount_) return;
    GLZoom& z = pGLZoome_[view];
    const int32_t mode = options_.displayMode;
    if (mode >= Ring360 && mode <= Cylinder) {
        z.fAngle = wrapAngle(z.fAngle + speed * seconds);
        viewHandles_[view].angleDirty = true;
    } else if (mode == WinPlaneNew || mode == WinPlaneTop) {
        z.beta = wrapAngle(z.beta + speed * seconds);
        viewHandles_[view].winPlaneDirty = true;
    }
}

void GLProgram::adjustUnfold(int32_t view, float delta) {
    if (view < 0 || view >= viewCount_) return;
    pGLZoome_[view].unfoldPara = std::clamp(pGLZoome_[view].unfoldPara + delta, 0.0f, 1.0f);
    viewHandles_[view].unfoldDirty = true;
}

void GLProgram::adjustCoefficient(int32_t view, float delta) {
    if (view < 0 || view >= viewCount_) return;
    pGLZoome_[view].coefficient = std::clamp(pGLZoome_[view].coefficient + delta, 0.0f, 1.0f);
    viewHandles_[view].winPlaneDirty = true;
}

void GLProgram::resetViewParameters(int32_t view) {
    if (view < 0 || view >= viewCount_) return;
    GLZoom& z = pGLZoome_[view];
    switch (options_.displayMode) {
        case WinPlaneNew: {
            auto* fisheyeInfo = dynamic_cast<FishEyeDisplayInfo*>(displayInfo_.get());
            const bool noCircle = displayInfo_ && displayInfo_->type == 1 && fisheyeInfo && !fisheyeInfo->bCircle;
            // Without a circle the view starts less tilted. Beta is left alone in each of these
            // resets.
            z.alpha = noCircle ? -0.5f : -0.9f;
            z.sizeOverPointZ = 0.8f;
            z.viewPointZ = 0.4f;
            viewHandles_[view].winPlaneDirty = true;
            break;
        }
        case WinPlaneTop:
        case WinPlaneWall:
            z.alpha = 0;
            z.sizeOverPointZ = 2;
            z.viewPointZ = 1;
            viewHandles_[view].winPlaneDirty = true;
            break;
        default: restoreBaseQuad(view); break;
    }
}

bool GLProgram::zoomWinPlane(int32_t view, float factor) {
    if (view < 0 || view >= viewCount_) return false;
    const int32_t mode = options_.displayMode;
    if (mode < WinPlaneNew || mode > WinPlaneWall) return false;
    zoomView(view, factor, 0, 0, 0, 0);
    const float upper = mode == WinPlaneNew ? 0.61f : 1.0f;
    // Tells whether the view is still zoomed in. clamp returns the limit itself, so a view fully
    // zoomed out compares equal and gives false.
    return pGLZoome_[view].viewPointZ < upper;
}

// Maps a point of the view, 0 to 1 on both axes, to a sphere of radius 1 / V. The ray runs from
// (0, 0, 1) through (x1, y1, 0), and the farther hit is taken. The middle at V = 0.5 gives a = 1,
// c = -3, delta = 4, t = 3 and so (0, 0, -2). A miss gives nullopt.
std::optional<std::array<float, 3>> GLProgram::unprojectToSphere(int32_t view, float x, float y) const {
    if (view < 0 || view >= viewCount_) return std::nullopt;
    const GLZoom& z = pGLZoome_[view];
    const float S = z.sizeOverPointZ, V = z.viewPointZ, hv = heightOverWidthOfVideo_;
    const float hs = z.heightOverWidthOfScreen > 0 ? z.heightOverWidthOfScreen : heightOverWidthOfScreen_;
    if (V <= 0 || hs <= 0) return std::nullopt;
    float x1, y1;
    if (hs > hv) {
        x1 = (x - 0.5f) * S;
        y1 = (y - 0.5f) * S * hs;
    } else {
        x1 = (x - 0.5f) * S * hv / hs;
        y1 = (y - 0.5f) * S * hv;
    }
    const float a = x1 * x1 + y1 * y1 + 1, c = 1 - 1 / (V * V), delta = 1 - a * c;
    if (delta < 0) return std::nullopt;
    const float t = (1 + std::sqrt(delta)) / a;
    return std::array<float, 3>{t * x1, t * y1, 1 - t};
}

// Tilts about the x axis first, then turns about z or y; the order matters. (0, 0, -1) with alpha
// = pi/2 becomes (0, 1, 0), and beta = pi/2 about z then gives (-1, 0, 0).
std::array<float, 3> GLProgram::rotateVector(const std::array<float, 3>& v, float alpha, float beta, bool zAxis) {
    const std::array<float, 3> tilted = {v[0], v[1] * std::cos(alpha) - v[2] * std::sin(alpha),
                                         v[1] * std::sin(alpha) + v[2] * std::cos(alpha)};
    const float cb = std::cos(beta), sb = std::sin(beta);
    if (zAxis) return {tilted[0] * cb - tilted[1] * sb, tilted[0] * sb + tilted[1] * cb, tilted[2]};
    return {tilted[0] * cb - tilted[2] * sb, tilted[1], tilted[0] * sb + tilted[2] * cb};
}

}  // namespace kmedia::render
