#include "media/render/gl/transition_animation_unfold.h"

namespace kmedia::render {

namespace {
constexpr float kUnitsPerSecond = 2.0f;
}

TransitionAnimationUnfold::TransitionAnimationUnfold(float start, float end, float aspectFrom, float aspectTo,
                                                     Callback* callback, int32_t view)
    : TransitionAnimation(callback, view),
      current(start),
      start(start),
      end(end),
      direction(start <= end ? 1 : -1),
      aspectFrom(aspectFrom),
      aspectTo(aspectTo) {}

bool TransitionAnimationUnfold::step(float dt) {
    if (end == start) return true;
    current += kUnitsPerSecond * dt * direction;
    bool finished = false;
    if ((current - end) * direction >= 0) {
        current = end;
        finished = true;
    }
    callback->onUnfoldStep(viewIndex, current);
    const float aspect = aspectFrom + (aspectTo - aspectFrom) * (current - start) / (end - start);
    callback->onViewRect(viewIndex, -1, -1, 2, 2, aspect, 0, 1);
    return finished;
}

}  // namespace kmedia::render
