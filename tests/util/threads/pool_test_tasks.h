#pragma once

// Helpers shared by the thread-pool tests: a one-shot gate to hold a
// worker busy, a task that counts its calls, and a pool that shows its
// numbering and stop flag.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "util/threads/thread_pool.h"
#include "util/threads/thread_pool_task.h"

namespace halvo::test {

// Opens once; every wait() returns after that. The waiter may destroy the
// gate as soon as its wait returns, so open() notifies under the lock: the
// opener's last touch is then the unlock.
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        cond_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        cond_.wait(lock, [this] { return open_; });
    }
    bool isOpen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return open_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool open_ = false;  // guarded by mutex_
};

// Counts run() and onFinished() calls. `body` gets the 0-based pass number
// and gives run()'s result (0 when unset); `finished` runs in onFinished().
class CountingTask : public kutil::threads::ThreadPoolTask {
public:
    CountingTask() = default;
    explicit CountingTask(std::function<int32_t(int pass)> b) : body(std::move(b)) {}

    int32_t run() override {
        const int pass = runs.fetch_add(1);
        return body ? body(pass) : 0;
    }
    void onFinished() override {
        finishes.fetch_add(1);
        if (finished) finished();
    }

    std::function<int32_t(int pass)> body;
    std::function<void()> finished;
    std::atomic<int> runs{0};
    std::atomic<int> finishes{0};
};

// A pool whose id sequence and stop flag a test can reach.
class InspectablePool : public kutil::threads::ThreadPool {
public:
    using ThreadPool::ThreadPool;
    using ThreadPool::idGenerator;
    using ThreadPool::isStopped;

    // Draws ids until the next one handed out is `nextId`.
    void advanceIdsTo(uint32_t nextId) {
        kutil::IdGenerator& ids = idGenerator();
        for (;;) {
            if (((ids.next() + 1) & 0xFFFFFFu) == (nextId & 0xFFFFFFu)) return;
        }
    }

    // Returns once stop has set the flag (stop itself runs elsewhere).
    void waitUntilStopped() const {
        while (!isStopped()) std::this_thread::yield();
    }
};

}  // namespace halvo::test
