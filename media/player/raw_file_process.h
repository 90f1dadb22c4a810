#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "media/common/frame_queue.h"

namespace kmedia::player {

// Writes decoded raw frames from a frame queue straight into a file on a
// worker thread of its own ("RawFileProcess"), with a progress report about
// once a second of media time.
//
// Threads: start and destruction run on the owner's thread; the worker
// consumes the source queue, which another thread fills, and calls both
// callbacks; the owner posts from them. Destruction wakes the worker and
// joins it, so no callback runs once the object is gone.
class RawFileProcess {
public:
    enum Error : int {
        kDiskFull = -2,
        kWriteFailed = -4,  // the file could not be opened or written
    };

    struct Param {
        std::shared_ptr<FrameQueue> source;
        std::string path;
        std::function<void(Error)> onError;
        // Milliseconds of media written since the first frame, and the clock rate.
        std::function<void(int64_t, int)> onProgress;
    };

    RawFileProcess() = default;
    ~RawFileProcess();
    RawFileProcess(const RawFileProcess&) = delete;
    RawFileProcess& operator=(const RawFileProcess&) = delete;

    // 0 when started or already running; -3 without a source or a path.
    int start(const Param& param);

private:
    static void run(Param param, std::weak_ptr<Param> alive, std::shared_ptr<kutil::threads::Semaphore> wake);

    // The worker runs while this lives; it keeps its own copy.
    std::shared_ptr<Param> param_;
    std::shared_ptr<kutil::threads::Semaphore> wake_;
    std::thread worker_;
};

}  // namespace kmedia::player
