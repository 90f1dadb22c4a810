#pragma once

#include <cstdint>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "media/common/frame.h"
#include "media/player/media_id.h"
#include "media/player/status_reports.h"
#include "util/threads/thread_pool_task.h"

namespace kmedia::player {

// A snapshot request (message 24). `type` is the SnapshotType: 0 and 4 now,
// 1 at the end, 2 from the first decoded frame, 3 an image of a sequence,
// 8 by the render. `imageFormat`: 0 JPEG, 1 raw, 2 BMP, 3 PNG, 4 TIFF, any
// other value JPEG.
struct SnapshotRequest {
    int32_t type = 0;
    int32_t imageFormat = 0;
    int32_t quality = 0;  // quality level of the JPEG and PNG writers
    std::string path;
};

// One still image of a player written on the media pool: the engine picks
// the frame and the file, the task converts, encodes and writes it, and
// its completion callback carries the result back.
//
// Threads: set up on the engine thread before submit; run() and
// onFinished() on a pool worker. clearCallback() may come from the engine
// thread at any time: afterwards the task reports nothing. The callback
// runs outside the lock, so it may drop the last owner of whatever clears
// it (an engine released on the worker) without deadlocking; a clear from
// another thread waits until a call under way has returned.
class SnapshotTask : public kutil::threads::ThreadPoolTask {
public:
    using Callback = std::function<void(const SnapshotStatus& result, uint32_t taskId)>;

    SnapshotTask(Callback callback, const SnapshotRequest& request);

    // Writes the frame with the writer of the image type; the writer's code
    // becomes the result's. No frame or no file name: -600801.
    int32_t run() override;
    // Reports the result through the callback, if one is still set; a task
    // cancelled before it ran reports -600801.
    void onFinished() override;

    void clearCallback();

    SnapshotStatus result;
    MediaID ids;
    int32_t imageFormat;
    int32_t quality;
    std::shared_ptr<kmedia::Frame> frame;

private:
    bool ran_ = false;  // run() and onFinished() come on the same worker
    // callbackLock_ guards callback_, calling_ and caller_.
    std::mutex callbackLock_;
    std::condition_variable callDone_;
    Callback callback_;
    bool calling_ = false;
    std::thread::id caller_;
};

// A frame capture: the source converted into the caller's target frame,
// whose format code names the wanted format. A cancelled capture reports
// nothing.
class CaptureFrameTask : public kutil::threads::ThreadPoolTask {
public:
    using Callback = std::function<void(const CaptureStatus& result, uint32_t taskId)>;

    CaptureFrameTask(Callback callback, std::shared_ptr<kmedia::Frame> target);

    int32_t run() override;

    CaptureStatus result;
    std::shared_ptr<kmedia::Frame> source;
    Callback callback;
};

}  // namespace kmedia::player
