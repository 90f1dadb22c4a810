#pragma once

#include <cstdint>
#include <functional>

namespace kmedia::render {

// Play statistics of one program, each call with its render handle first.
// Made once by the render manager and given to every AVSync as a plain
// pointer that outlives them. Empty callables are skipped.
//
// onStatus codes: 0 the frame rate of the last 10 s is abnormal, 1 that of
// the last 8 s is (once per program), 2 no frame taken for over 30 s.
//
// Threads: called on the program's "VideoThread" (codes 0 and 1 while the
// AVSync's history lock is held: the callables must not call back into it).
struct StatisticsCB {
    std::function<void(int64_t handle, int32_t code)> onStatus;
    std::function<void(int64_t handle, int32_t framesPerSecond)> onFrameRate;
    std::function<void(int64_t handle, double ratio)> onAbnormalRatio;
};

}  // namespace kmedia::render
