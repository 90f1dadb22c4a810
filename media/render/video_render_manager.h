#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "media/render/av_sync.h"
#include "media/render/prepare_info.h"
#include "media/render/render_program.h"
#include "media/render/video_render.h"
#include "media/render/video_render_cb.h"
#include "media/render/video_render_thread.h"

namespace kmedia::render {

// Owns the video render of every program with video and the threads that
// drive them: one VideoRender per program, spread over "VideoThread"s of at
// most 8 programs each. Operations name the program by its render handle,
// post the command to its render and wake its thread; they answer -1 (or the
// absent value) for a handle without a render.
//
// A finished render leaves its thread on the manager's one remover thread
// ("VideoRemover"), which also stops a thread whose last program left; the
// remover is joined when the manager goes, and so are the render threads.
// A new program on a handle whose render has finished takes that render's
// place on its thread at once, even before the remover has come to it.
//
// Threads: the operations come from the engine, player and GUI threads; the
// render threads call onRenderFinished and, through the render callbacks,
// the queries. Lock order: lock_, then a thread's start/stop or program
// lock. No render operation runs and no thread is stopped (joined) while
// lock_ is held.
class VideoRenderManager {
public:
    static constexpr int kProgramsPerThread = 8;

    VideoRenderManager();
    ~VideoRenderManager();
    VideoRenderManager(const VideoRenderManager&) = delete;
    VideoRenderManager& operator=(const VideoRenderManager&) = delete;

    void addProgram(const RenderProgram& program, std::shared_ptr<AVSync> avSync, std::shared_ptr<PrepareInfo> prepare,
                    const VideoRenderCB* callbacks);
    void updateProgram(const RenderProgram& program, std::shared_ptr<AVSync> avSync,
                       std::shared_ptr<PrepareInfo> prepare, const VideoRenderCB* callbacks);

    int32_t cancelZoom(int64_t handle);
    int32_t flush(int64_t handle);
    int32_t mouseEvent(int64_t handle, const MouseEventInfo& info);
    int32_t onPaint(int64_t handle);
    int32_t onSize(int64_t handle);
    int32_t setCruise(int64_t handle, int32_t value);
    int32_t setDisplayInfo(int64_t handle, std::shared_ptr<DisplayInfo> info);
    int32_t setDisplayParam(int64_t handle, std::shared_ptr<DisplayParam> param);
    int32_t setFirstPlayPTS(int64_t handle, int64_t pts);
    int32_t setRenderMode(int64_t handle, int32_t mode);
    int32_t setScaleMode(int64_t handle, int32_t mode, double ratio);
    int32_t setTransformType(int64_t handle, int32_t type);
    int32_t zoom(int64_t handle, const ZoomRect& rect);
    int32_t reserved8(int64_t handle, bool flag);
    int32_t reserved9(int64_t handle, bool first, bool second);
    int32_t reserved10(int64_t handle, bool flag);
    int32_t reserved11(int64_t handle, int64_t value);
    int32_t snapshot(int64_t handle, const std::string& path, int32_t value);

    bool setDrawRectsInfo(int64_t handle, const std::vector<DrawRectInfo>& rects);
    bool isFlushing(int64_t handle);
    bool isFinished(int64_t handle);
    std::shared_ptr<Display> getDisplay(int64_t handle);
    // 0 / -1; `out` keeps its value when the display gives no parameters.
    int32_t getDisplayParam(int64_t handle, DisplayParam& out);
    int64_t windowToVideoPoint(int64_t handle, int64_t point);

    // Whether a thread still holds the handle's render, finished or not.
    bool holdsRender(int64_t handle) const;
    // Distinct render threads that hold programs or wait to be stopped.
    int threadCount() const;

private:
    std::shared_ptr<VideoRenderThread> findThread(int64_t handle) const;
    // Runs `operation` on the handle's render; wakes its thread when asked.
    int32_t onRender(int64_t handle, bool wake, const std::function<void(VideoRender&)>& operation);
    // As onRender for the settings a caller keeps for the next render when
    // the handle has none: a finished render counts as none (-1).
    int32_t onLiveRender(int64_t handle, const std::function<void(VideoRender&)>& operation);
    void bindToThread(int64_t handle, const std::shared_ptr<FrameQueue>& queue,
                      const std::shared_ptr<VideoRender>& render);
    void onRenderFinished(int64_t handle);
    void removeFinishedProgram(int64_t handle);
    void runRemover();

    // Guards threadsByHandle_ and the choice of a thread while a program is bound.
    mutable std::mutex lock_;
    std::unordered_map<int64_t, std::shared_ptr<VideoRenderThread>> threadsByHandle_;

    // Guards removals_ and stopping_; removerWake_ signals a change of either.
    std::mutex removerLock_;
    std::condition_variable removerWake_;
    std::deque<int64_t> removals_;
    bool stopping_ = false;
    std::thread remover_;
};

}  // namespace kmedia::render
