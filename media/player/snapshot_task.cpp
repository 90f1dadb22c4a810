#include "media/player/snapshot_task.h"

#include <utility>

#include "media/codec/image_writer.h"

namespace kmedia::player {

SnapshotTask::SnapshotTask(Callback callback, const SnapshotRequest& request)
    : imageFormat(request.imageFormat), quality(request.quality), callback_(std::move(callback)) {
    result.status = 0;
    result.error = 0;
    result.kind = request.type;
    result.path = request.path;
}

int32_t SnapshotTask::run() {
    ran_ = true;
    if (!frame || result.path.empty()) {
        result.error = codec::image::kErrorMissing;
    } else {
        result.error = codec::saveFrameAs(imageFormat, frame.get(), result.path, quality);
    }
    return 0;
}

void SnapshotTask::onFinished() {
    // Cancelled before a worker took it: no file was written, and the
    // untouched result would read as a success.
    if (!ran_) result.error = codec::image::kErrorMissing;
    // The lock orders this report against clearCallback(): a task of a
    // deleted series either reported already or reports nothing. The call
    // itself runs unlocked, as it may end the engine that owns the series.
    Callback callback;
    {
        std::lock_guard<std::mutex> lock(callbackLock_);
        if (!callback_) return;
        callback = callback_;
        calling_ = true;
        caller_ = std::this_thread::get_id();
    }
    callback(result, id.load());
    callback = nullptr;
    {
        std::lock_guard<std::mutex> lock(callbackLock_);
        calling_ = false;
        caller_ = std::thread::id();
    }
    callDone_.notify_all();
}

void SnapshotTask::clearCallback() {
    std::unique_lock<std::mutex> lock(callbackLock_);
    callback_ = nullptr;
    // From inside the call (the callback released the series' owner) there
    // is nothing to wait for: the call is this thread's own.
    if (calling_ && caller_ == std::this_thread::get_id()) return;
    callDone_.wait(lock, [this] { return !calling_; });
}

CaptureFrameTask::CaptureFrameTask(Callback callback_, std::shared_ptr<kmedia::Frame> target)
    : callback(std::move(callback_)) {
    result.frame = std::move(target);
}

int32_t CaptureFrameTask::run() {
    if (source && result.frame) {
        result.error = codec::convertPixelFormat(source.get(), result.frame.get());
    } else {
        result.error = codec::image::kErrorMissing;
    }
    if (callback) callback(result, id.load());
    return 0;
}

}  // namespace kmedia::player
