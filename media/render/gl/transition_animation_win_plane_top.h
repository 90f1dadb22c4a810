#pragma once

#include "media/render/gl/transition_animation.h"

namespace kmedia::render {

// Turns, tilts and zooms a window-plane view towards a target; beta goes
// the shorter way round.
class TransitionAnimationWinPlaneTop : public TransitionAnimation {
public:
    TransitionAnimationWinPlaneTop(float alpha, float beta, float viewPointZ, float targetAlpha, float targetBeta,
                                   float targetViewPointZ, Callback* callback, int32_t view);
    bool step(float dt) override;

    float alpha, beta, viewPointZ;
    float targetAlpha, targetBeta, targetViewPointZ;
    int32_t alphaDirection, betaDirection, viewPointZDirection;

private:
    bool alphaDone_ = false, betaDone_ = false, viewPointZDone_ = false;
};

}  // namespace kmedia::render
