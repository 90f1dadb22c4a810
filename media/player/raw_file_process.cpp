#include "media/player/raw_file_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "media/codec/disk_full_error.h"
#include "util/threads/thread_name.h"

namespace kmedia::player {

namespace {

constexpr std::chrono::milliseconds kLongestWait{86400000};

// All of `size` bytes, or the system error of the write that failed.
int writeAll(int fd, const uint8_t* data, int32_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        data += n;
        size -= static_cast<int32_t>(n);
    }
    return 0;
}

}  // namespace

RawFileProcess::~RawFileProcess() {
    param_.reset();
    if (wake_) wake_->notifyOne();
    if (worker_.joinable()) worker_.join();
}

int RawFileProcess::start(const Param& param) {
    if (param_) return 0;
    if (!param.source || param.path.empty()) return -3;
    param_ = std::make_shared<Param>(param);
    wake_ = kutil::threads::Semaphore::create();
    param.source->setReadEvent(wake_);
    worker_ = std::thread(run, param, std::weak_ptr<Param>(param_), wake_);
    return 0;
}

void RawFileProcess::run(Param param, std::weak_ptr<Param> alive, std::shared_ptr<kutil::threads::Semaphore> wake) {
    kutil::threads::setThreadName("RawFileProcess");
    auto fail = [&](Error e) {
        if (param.onError) param.onError(e);
    };
    const int fd = ::open(param.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        fail(kWriteFailed);
        return;
    }
    FrameQueue& queue = *param.source;
    int64_t start = -1;
    int64_t reported = -1;
    while (!alive.expired()) {
        if (queue.size() == 0) {
            std::unique_lock<std::mutex> lock(wake->mutex);
            wake->cond.wait_for(lock, kLongestWait, [&] { return alive.expired() || queue.size() > 0; });
            continue;
        }
        FrameQueue::Slot* frame = queue.front();
        const AVFrame* av = frame ? frame->avFrame() : nullptr;
        if (av && frame->clockRate >= 1 && av->data[0] && frame->bufferSize >= 1) {
            // One write straight to the file: nothing stays buffered in the process.
            const int error = writeAll(fd, av->data[0], frame->bufferSize);
            if (error != 0) {
                fail(codec::isDiskFullError(error) ? kDiskFull : kWriteFailed);
                break;
            }
            const int64_t pts = av->pts;
            if (start < 0) start = reported = pts;
            if (pts - reported >= frame->clockRate) {
                reported = pts;
                if (param.onProgress) param.onProgress((pts - start) * 1000 / frame->clockRate, frame->clockRate);
            }
        }
        queue.pop();
    }
    ::close(fd);
}

}  // namespace kmedia::player
