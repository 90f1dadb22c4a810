#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/common/frame_queue.h"
#include "media/render/av_sync.h"
#include "media/render/display/display.h"
#include "media/render/video_render_cb.h"
#include "util/container/callback_message.h"
#include "util/container/link_queue.h"
#include "util/threads/semaphore.h"

namespace kmedia::render {

// Shows the decoded video of one program in one window: takes frames from
// the program's queue when its AVSync says they are due, hands them to its
// Display (chosen in the order: configured type, GL when the display mode
// needs it, XVideo, shared memory, plain X11), reports play time and PTS
// through VideoRenderCB, and runs the requests of other threads as commands.
//
// Render modes: 0 idle, 1 play, 2 pause, 3 take frames without drawing, 4
// stop now, 5 play out the queue, then stop.
//
// Threads: process, canWait, nextWaitTime and isFinished run on the
// program's "VideoThread"; the commands, isFlushing, getDisplay,
// getDisplayParam and windowToVideoPoint come from any thread. The commands
// queue has its own lock; the display pointer is swapped atomically;
// displayParam is guarded by paramLock_ for getDisplayParam.
class VideoRender {
public:
    static constexpr int kCommandCapacity = 32;
    static constexpr int64_t kNoWaitMs = 2147483647;
    static constexpr int64_t kReportStepMs = 500;

    VideoRender(int64_t handle, NativeWindow window, std::shared_ptr<AVSync> avSync);
    virtual ~VideoRender();
    VideoRender(const VideoRender&) = delete;
    VideoRender& operator=(const VideoRender&) = delete;

    // Render thread.
    void process();
    bool isFinished() const { return finished_; }
    bool canWait();
    int64_t nextWaitTime() const;
    void setWakeEvent(std::shared_ptr<kutil::threads::Semaphore> event);

    // Before the render is bound to a thread.
    void setCallbacks(const VideoRenderCB* callbacks) { callbacks_ = callbacks; }
    void setDisplayType(int32_t type) { displayType_ = type; }

    // Commands: true when queued; false (and logged) when the queue is full.
    bool setRenderMode(int32_t mode);
    bool setInputQueue(std::shared_ptr<FrameQueue> queue);
    bool setFirstPlayPTS(int64_t pts);
    bool setDisplayParam(std::shared_ptr<DisplayParam> param);
    bool setDisplayInfo(std::shared_ptr<DisplayInfo> info);
    bool setScaleMode(int32_t mode, double ratio);
    bool setTransformType(int32_t type);
    bool setCruise(int32_t value);
    bool zoom(const ZoomRect& rect);
    bool cancelZoom();
    bool mouseEvent(const MouseEventInfo& info);
    bool onPaint();
    bool onSize();
    bool setDrawRectsInfo(const std::vector<DrawRectInfo>& rects);
    // A refused flush still ends the flushing and reports onFlushed at once,
    // so whoever waits for the flush is not left waiting.
    bool flush();

    // Any thread.
    bool isFlushing() const { return flushing_; }
    std::shared_ptr<Display> getDisplay() const { return std::atomic_load(&display_); }
    std::shared_ptr<DisplayParam> getDisplayParam() const;
    // Point packed as x in the low and y in the high 32 bits, both ways; 0
    // without a display.
    int64_t windowToVideoPoint(int64_t point) const;
    void reserved8(bool) {}
    void reserved9(bool, bool) {}
    void reserved10(bool) {}
    void reserved11(int64_t) {}
    // Writes the picture shown last to `path` as a JPEG on the render
    // thread and reports onSnapshotFinished(handle, written, path, value)
    // once for every request: failed when nothing was shown yet, when the
    // writer fails, or when the render finishes or goes before the turn of
    // the request.
    void snapshot(const std::string& path, int32_t value);

    int64_t handle() const { return handle_; }
    int32_t renderMode() const { return renderMode_; }

private:
    using Command = std::function<void()>;
    bool post(const char* failureText, Command command);

    int32_t initDisplay();
    void createDisplay(int32_t type);
    void releaseDisplay();
    void replaceDisplay(std::shared_ptr<Display> display);
    Frame* refresh();
    bool drained();
    void finish();
    // What the listeners are told of a frame shown, kept from it before it
    // leaves the queue.
    struct ShownFrame {
        int64_t pts = 0;
        int32_t clockRate = 0;
        int64_t sideValue = 0;
    };
    // The sync's record of a frame about to be drawn.
    ShownFrame noteShown(Frame* frame);
    // Tells the listeners, once the frame is drawn and taken.
    void reportShown(const ShownFrame& shown);
    void applyDisplayParam(std::shared_ptr<DisplayParam> param);
    std::shared_ptr<DisplayParam> displayParam() const;
    struct SnapshotRequest {
        std::string path;
        int32_t value;
    };
    // Answers the waiting snapshot requests, from the held frame when
    // `write`, else as failed; `close` refuses every later request.
    void answerSnapshots(bool write, bool close);
    void reportSnapshot(const SnapshotRequest& request, bool written);

    std::atomic<int32_t> renderMode_{0};
    std::shared_ptr<Display> display_;  // swapped with the atomic shared_ptr functions
    const VideoRenderCB* callbacks_ = nullptr;  // not owned; outlives the render
    const int64_t handle_;
    const NativeWindow window_;
    std::shared_ptr<FrameQueue> inputQueue_;  // render thread only
    const std::shared_ptr<AVSync> avSync_;

    // Guards displayParam_, written on the render thread, read by getDisplayParam.
    mutable std::mutex paramLock_;
    std::shared_ptr<DisplayParam> displayParam_;

    kutil::container::LinkQueue<std::shared_ptr<kutil::container::CallbackMessage>> commands_{kCommandCapacity, true};
    std::shared_ptr<kutil::threads::Semaphore> wakeEvent_;

    // Render thread only.
    int64_t firstPTS_ = -1;
    int64_t lastReportedElapsed_ = 0;
    int64_t lastReportedTimestamp_ = -1;
    int32_t lastDisplayResult_ = -1;
    int32_t displayType_ = 0;
    std::atomic<int64_t> waitMs_{kNoWaitMs};
    // The head frame whose decision was a wait: canWait sleeps on that
    // decision instead of asking the AVSync again (asking takes the frame).
    const Frame* waitingFrame_ = nullptr;
    int64_t waitingPts_ = -1;

    std::atomic<bool> flushing_{false};
    std::atomic<bool> finished_{false};

    // Guards snapshots_ and snapshotsClosed_, filled by any thread and
    // answered on the render thread (or by the destructor).
    std::mutex snapshotLock_;
    std::vector<SnapshotRequest> snapshots_;
    bool snapshotsClosed_ = false;
    std::atomic<bool> snapshotsWaiting_{false};
};

}  // namespace kmedia::render
