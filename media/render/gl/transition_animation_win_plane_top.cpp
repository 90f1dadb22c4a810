#include "media/render/gl/transition_animation_win_plane_top.h"

#include <cmath>

namespace kmedia::render {

namespace {

constexpr float kPi = 3.1415926f;
constexpr float kTwoPi = 2 * kPi;

float wrap(float a) {
    a = std::fmod(a, kTwoPi);
    return a < 0 ? a + kTwoPi : a;
}

}  // namespace

TransitionAnimationWinPlaneTop::TransitionAnimationWinPlaneTop(float alpha, float beta, float viewPointZ,
                                                               float targetAlpha, float targetBeta,
                                                               float targetViewPointZ, Callback* callback,
                                                               int32_t view)
    : TransitionAnimation(callback, view),
      alpha(alpha),
      beta(beta),
      viewPointZ(viewPointZ),
      targetAlpha(targetAlpha),
      targetBeta(targetBeta),
      targetViewPointZ(targetViewPointZ),
      alphaDirection(alpha <= targetAlpha ? 1 : -1),
      betaDirection(wrap(beta - targetBeta) > wrap(targetBeta - beta) ? 1 : -1),
      viewPointZDirection(viewPointZ <= targetViewPointZ ? 1 : -1) {}

bool TransitionAnimationWinPlaneTop::step(float dt) {
    if (!alphaDone_) {
        alpha += dt * kPi / 2 * alphaDirection;
        if ((alpha - targetAlpha) * alphaDirection >= 0) {
            alpha = targetAlpha;
            alphaDone_ = true;
        }
    }
    if (!betaDone_) {
        beta = wrap(beta + dt * kPi * betaDirection);
        const float e = wrap(beta - targetBeta);
        if (betaDirection == 1 ? e < kPi : e >= kPi) {
            beta = targetBeta;
            betaDone_ = true;
        }
    }
    if (!viewPointZDone_) {
        viewPointZ += (viewPointZDirection == 1 ? 0.75f : 0.5f) * dt * viewPointZDirection;
        if ((viewPointZ - targetViewPointZ) * viewPointZDirection >= 0) {
            viewPointZ = targetViewPointZ;
            viewPointZDone_ = true;
        }
    }
    callback->onWinPlaneStep(viewIndex, alpha, beta, viewPointZ);
    return alphaDone_ && betaDone_ && viewPointZDone_;
}

}  // namespace kmedia::render
