#pragma once

#include "media/render/gl/transition_animation.h"

namespace kmedia::render {

// Folds or unfolds a panorama stretch: the unfold value runs from start to
// end in half a second per unit while the view's fitted aspect follows.
class TransitionAnimationUnfold : public TransitionAnimation {
public:
    TransitionAnimationUnfold(float start, float end, float aspectFrom, float aspectTo, Callback* callback,
                              int32_t view);
    bool step(float dt) override;

    float current;
    float start;
    float end;
    int32_t direction;
    float aspectFrom;
    float aspectTo;
};

}  // namespace kmedia::render
