#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "media/player/play_params.h"
#include "media/render/audio_render_thread.h"
#include "media/render/av_sync.h"
#include "media/render/display/display.h"
#include "media/render/display/display_records.h"
#include "media/render/prepare_info.h"
#include "media/render/render_callbacks.h"
#include "media/render/render_program.h"
#include "media/render/video_render_manager.h"

namespace kmedia::player {

// Where a program's renders stand, as getRenderPosition reports it.
struct RenderPosition {
    int64_t lastVideoPTS = -1;
    int64_t audioPTS = -1;
    int32_t videoClockRate = 1;
    int32_t audioClockRate = 1;
    int32_t audioLatencyMs = 0;
};

// The one interface through which the engines and the players drive every
// render. A program is named by its render handle (0 is none); each
// operation for a handle without a program, or without the render it
// needs, does nothing and answers the documented absent value. The three
// callback registries are the inherited RenderCallbackRegistry.
//
// Threads: every operation may be called from any thread but a render
// thread; the registries dispatch on the render threads.
class RenderManager : public RenderCallbackRegistry {
public:
    virtual ~RenderManager() = default;

    virtual void addProgram(const render::RenderProgram& program) = 0;
    virtual void updateProgram(const render::RenderProgram& program) = 0;
    virtual void removeProgram(int64_t handle) = 0;
    // -2 when mode 4 or 5 reached a render (it reports onFinished later), else 0.
    virtual int32_t setRenderMode(int64_t handle, int32_t mode) = 0;
    virtual void setSyncMode(int64_t handle, int32_t mode, int64_t masterHandle) = 0;
    virtual void setFirstPlayPTS(int64_t handle, int64_t pts) = 0;
    virtual void setSpeed(int64_t handle, float speed) = 0;
    virtual void reserved8(int64_t handle, bool flag) = 0;
    virtual void reserved9(int64_t handle, bool first, bool second) = 0;
    virtual void reserved10(int64_t handle, bool flag) = 0;
    virtual void reserved11(int64_t handle, int64_t value) = 0;
    virtual void setCruise(int64_t handle, int32_t value) = 0;
    virtual int32_t zoom(int64_t handle, const render::ZoomRect& rect) = 0;
    virtual void cancelZoom(int64_t handle) = 0;
    virtual int32_t getRenderState(int64_t handle, int32_t what) = 0;
    virtual int32_t mouseEvent(int64_t handle, const render::MouseEventInfo& info) = 0;
    virtual void setScaleMode(int64_t handle, int32_t mode, double ratio) = 0;
    virtual void setTransformType(int64_t handle, int32_t type) = 0;
    virtual void setDisplayType(int64_t handle, int32_t type) = 0;
    virtual void onPaint(int64_t handle) = 0;
    virtual void onSize(int64_t handle) = 0;
    virtual std::shared_ptr<render::Display> getDisplay(int64_t handle) = 0;
    virtual void setPlayRateRule(int64_t handle, const PlayRateRule& rule) = 0;
    virtual void enableStatistics(int64_t handle, bool on) = 0;
    virtual void reportStatistics(int64_t handle) = 0;
    virtual void setDisplayInfo(int64_t handle, std::shared_ptr<render::DisplayInfo> info) = 0;
    virtual void setDisplayParam(int64_t handle, std::shared_ptr<render::DisplayParam> param) = 0;
    virtual void reserved28(int64_t handle) = 0;
    virtual void setVolume(int64_t handle, float volume) = 0;
    // Always -2: the end of the flush is reported through onFlushed.
    virtual int32_t flush(int64_t handle) = 0;
    virtual void snapshot(int64_t handle, const std::string& path, int32_t value) = 0;
    virtual void resetBufferState(int64_t handle) = 0;
    virtual void setPendingPTS(int64_t handle, bool isAudio, int64_t pts) = 0;
    virtual void setStreamEnd(int64_t handle, bool isAudio) = 0;
    // Each state 2 (overflow), 0 (shortage) or -1 (unchanged).
    virtual void setBufferState(int64_t handle, int32_t video, int32_t audio) = 0;
    virtual void getDisplayParam(int64_t handle, render::DisplayParam& out) = 0;
    virtual int32_t getAudioLatency(int64_t handle) = 0;
    virtual int64_t getAudioStartTime(int64_t handle) = 0;
    virtual float getFrameRate(int64_t /*handle*/) { return -1.0f; }
    virtual void getRenderPosition(int64_t handle, RenderPosition& out) = 0;
    virtual int64_t windowToVideoPoint(int64_t /*handle*/, int64_t /*point*/) { return 0; }
    virtual bool setDrawRectsInfo(int64_t /*handle*/, const std::vector<render::DrawRectInfo>& /*rects*/) {
        return false;
    }
    // Whether a render of the handle is still held; a finished render has
    // reported its end when it is let go.
    virtual bool holdsRenders(int64_t /*handle*/) const { return false; }
    // Whether an audio render of the handle is still held, finished or not:
    // until it is let go it may still be reading the program's audio queue.
    virtual bool holdsAudioRender(int64_t /*handle*/) const { return false; }

    // Also forgets the display settings waiting for the handle's video
    // render, so that a handle that is never played again leaves nothing.
    void unregisterStatusCallback(int64_t handle) {
        RenderCallbackRegistry::unregisterStatusCallback(handle);
        forgetPrepareInfo(handle);
    }

protected:
    virtual void forgetPrepareInfo(int64_t /*handle*/) {}
};

}  // namespace kmedia::player

namespace kmedia::render {

// The process-wide render manager: one AVSync per program, its video on the
// VideoRenderManager and its audio on the AudioRenderManager (each made for
// the first program that needs it), display settings that arrive before the
// video render kept in a PrepareInfo, and the callback bundles made once.
//
// Threads: as RenderManager. programsLock_ guards programs_ and every call
// into an AVSync; prepareLock_ guards prepareInfos_; setupLock_ the one-time
// creation of the managers and bundles. No two of them are held together,
// and the video render manager is called with none held.
class RenderManagerWindows : public player::RenderManager {
public:
    static RenderManagerWindows& instance();

    // `clock` times every program's AVSync; tests pass their own.
    explicit RenderManagerWindows(AVSync::Clock clock = monotonicMs);
    ~RenderManagerWindows() override;
    RenderManagerWindows(const RenderManagerWindows&) = delete;
    RenderManagerWindows& operator=(const RenderManagerWindows&) = delete;

    void addProgram(const RenderProgram& program) override;
    void updateProgram(const RenderProgram& program) override;
    void removeProgram(int64_t handle) override;
    int32_t setRenderMode(int64_t handle, int32_t mode) override;
    void setSyncMode(int64_t handle, int32_t mode, int64_t masterHandle) override;
    void setFirstPlayPTS(int64_t handle, int64_t pts) override;
    void setSpeed(int64_t handle, float speed) override;
    void reserved8(int64_t handle, bool flag) override;
    void reserved9(int64_t handle, bool first, bool second) override;
    void reserved10(int64_t handle, bool flag) override;
    void reserved11(int64_t handle, int64_t value) override;
    void setCruise(int64_t handle, int32_t value) override;
    int32_t zoom(int64_t handle, const ZoomRect& rect) override;
    void cancelZoom(int64_t handle) override;
    int32_t getRenderState(int64_t, int32_t) override { return -1; }
    int32_t mouseEvent(int64_t handle, const MouseEventInfo& info) override;
    void setScaleMode(int64_t handle, int32_t mode, double ratio) override;
    void setTransformType(int64_t handle, int32_t type) override;
    void setDisplayType(int64_t handle, int32_t type) override;
    void onPaint(int64_t handle) override;
    void onSize(int64_t handle) override;
    std::shared_ptr<Display> getDisplay(int64_t handle) override;
    void setPlayRateRule(int64_t handle, const player::PlayRateRule& rule) override;
    void enableStatistics(int64_t handle, bool on) override;
    void reportStatistics(int64_t handle) override;
    void setDisplayInfo(int64_t handle, std::shared_ptr<DisplayInfo> info) override;
    void setDisplayParam(int64_t handle, std::shared_ptr<DisplayParam> param) override;
    void reserved28(int64_t handle) override;
    void setVolume(int64_t handle, float volume) override;
    int32_t flush(int64_t handle) override;
    void snapshot(int64_t handle, const std::string& path, int32_t value) override;
    void resetBufferState(int64_t handle) override;
    void setPendingPTS(int64_t handle, bool isAudio, int64_t pts) override;
    void setStreamEnd(int64_t handle, bool isAudio) override;
    void setBufferState(int64_t handle, int32_t video, int32_t audio) override;
    void getDisplayParam(int64_t handle, DisplayParam& out) override;
    int32_t getAudioLatency(int64_t handle) override;
    int64_t getAudioStartTime(int64_t handle) override;
    float getFrameRate(int64_t handle) override;
    void getRenderPosition(int64_t handle, player::RenderPosition& out) override;
    int64_t windowToVideoPoint(int64_t handle, int64_t point) override;
    bool setDrawRectsInfo(int64_t handle, const std::vector<DrawRectInfo>& rects) override;

    bool holdsRenders(int64_t handle) const override;
    bool holdsAudioRender(int64_t handle) const override;

    // For tests and queries.
    bool hasProgram(int64_t handle) const;
    bool hasPrepareInfo(int64_t handle) const;
    std::shared_ptr<VideoRenderManager> videoManager() const;
    std::shared_ptr<AudioRenderManager> audioManager() const;

protected:
    void forgetPrepareInfo(int64_t handle) override;

private:
    std::shared_ptr<AVSync> newAVSync(int64_t handle);
    std::shared_ptr<PrepareInfo> takePrepareInfo(int64_t handle);
    // Runs `change` on the handle's PrepareInfo, made with the defaults when missing.
    template <typename Change>
    void prepare(int64_t handle, Change change);
    // The managers, made on first need (under setupLock_).
    std::shared_ptr<VideoRenderManager> ensureVideoManager();
    std::shared_ptr<AudioRenderManager> ensureAudioManager();
    template <typename Op>
    void withAVSync(int64_t handle, Op op);
    void oweFlushReport(int64_t handle);

    const AVSync::Clock clock_;
    // Guards the one-time creation of the managers and the bundles.
    mutable std::mutex setupLock_;
    std::shared_ptr<AudioRenderManager> audioRenderManager_;
    std::shared_ptr<VideoRenderManager> videoRenderManager_;
    // Made once in the constructor; handed on as plain pointers.
    ProgramRenderState renderState_;
    VideoRenderCB videoRenderCB_;
    AudioRenderCB audioRenderCB_;
    StatisticsCB statisticsCB_;

    mutable std::mutex programsLock_;
    std::unordered_map<int64_t, std::shared_ptr<AVSync>> programs_;

    mutable std::mutex prepareLock_;
    std::unordered_map<int64_t, std::shared_ptr<PrepareInfo>> prepareInfos_;

    // The handles whose flush was asked for and is not reported yet.
    std::mutex flushReportsLock_;
    std::unordered_set<int64_t> flushReportsOwed_;
};

}  // namespace kmedia::render
