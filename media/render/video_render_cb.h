#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kmedia::render {

// What a video render tells its owner about one program, each call with the
// program's render handle first. Made once by the render manager and handed
// to every video render as a plain pointer that outlives them. Empty
// callables are skipped.
//
// Threads: called on the render's "VideoThread"; the callables only post work.
struct VideoRenderCB {
    std::function<void(int64_t handle, int64_t timestamp, int64_t elapsedMs)> onPlayTime;
    std::function<void(int64_t handle, int64_t pts)> onPlayPTS;
    std::function<void(int64_t handle)> onFlushed;
    std::function<void(int64_t handle)> onFinished;
    std::function<void(int64_t handle, bool flag, const std::string& text, int32_t code)> onSnapshotFinished;
};

}  // namespace kmedia::render
