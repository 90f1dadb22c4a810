#pragma once

#include <cstdint>

namespace kmedia::render {

// A smooth change of one view, advanced once per drawn frame; every step is
// reported to the callback (the GL program).
//
// Threads: the render thread (GLProgram).
class TransitionAnimation {
public:
    class Callback {
    public:
        virtual ~Callback() = default;
        virtual void onUnfoldStep(int32_t view, float value) = 0;
        virtual void onWinPlaneStep(int32_t view, float alpha, float beta, float viewPointZ) = 0;
        virtual void onViewRect(int32_t view, float x, float y, float w, float h, float contentAspect, float offset,
                                int32_t scaleMode) = 0;
    };

    TransitionAnimation(Callback* callback, int32_t view) : viewIndex(view), callback(callback) {}
    virtual ~TransitionAnimation() = default;
    // Advances by dt seconds; true when finished.
    virtual bool step(float dt) = 0;

    int32_t viewIndex;
    int32_t targetDisplayMode = -1;  // mode switched to when finished; -1 none

protected:
    Callback* callback;  // not owned; the GL program that owns the animation
};

}  // namespace kmedia::render
