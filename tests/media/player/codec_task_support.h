#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "media/player/media_thread_pool.h"
#include "util/threads/semaphore.h"
#include "util/threads/thread_pool.h"
#include "util/threads/thread_pool_task.h"

namespace halvo::test {

constexpr auto kTaskDeadline = std::chrono::seconds(20);

// A latch for tests of pool tasks: waiters block until it is opened (or
// the deadline passes, so a broken test fails instead of hanging).
class Latch {
public:
    void open() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        cond_.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, kTaskDeadline, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool open_ = false;
};

// Occupies every worker of the media pool until released, so tasks posted
// meanwhile stay queued.
class MediaPoolGate {
public:
    MediaPoolGate() {
        auto* pool = kmedia::player::mediaThreadPool();
        for (int i = 0; i < pool->threadCount(); ++i) pool->addTask(std::make_shared<Blocker>(state_));
        std::unique_lock<std::mutex> lock(state_->mutex);
        state_->cond.wait_for(lock, kTaskDeadline, [&] { return state_->started == pool->threadCount(); });
    }
    ~MediaPoolGate() { release(); }
    void release() { state_->latch.open(); }
    // Waits until every task queued before this call has been taken and
    // every task running has ended: one marker per worker, queued behind
    // them, each holding its worker until all markers run at once (so no
    // worker can take two while another is still busy).
    static bool settle() {
        auto* pool = kmedia::player::mediaThreadPool();
        auto done = std::make_shared<Counter>();
        done->needed = pool->threadCount();
        // A test may have filled the queue to its limit just before: a marker
        // refused for a full queue is offered again until the workers have
        // made room, or the deadline has passed.
        const auto deadline = std::chrono::steady_clock::now() + kTaskDeadline;
        for (int i = 0; i < pool->threadCount(); ++i) {
            const auto marker = std::make_shared<Marker>(done);
            while (pool->addTask(marker) == kutil::threads::ThreadPool::kQueueFull) {
                if (std::chrono::steady_clock::now() > deadline) return false;
                std::this_thread::yield();
            }
        }
        std::unique_lock<std::mutex> lock(done->mutex);
        return done->cond.wait_for(lock, kTaskDeadline, [&] { return done->count == pool->threadCount(); });
    }

private:
    struct Counter {
        std::mutex mutex;
        std::condition_variable cond;
        int count = 0;
        int needed = 0;
    };
    // Shared with the blockers, which may still be returning from their
    // wait when the gate is gone.
    struct State {
        std::mutex mutex;
        std::condition_variable cond;
        int started = 0;
        Latch latch;
    };
    struct Blocker : kutil::threads::ThreadPoolTask {
        explicit Blocker(std::shared_ptr<State> state) : state(std::move(state)) {}
        int32_t run() override {
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                ++state->started;
            }
            state->cond.notify_all();
            state->latch.wait();
            return 0;
        }
        std::shared_ptr<State> state;
    };
    struct Marker : kutil::threads::ThreadPoolTask {
        explicit Marker(std::shared_ptr<Counter> done) : done(std::move(done)) {}
        int32_t run() override {
            std::unique_lock<std::mutex> lock(done->mutex);
            ++done->count;
            done->cond.notify_all();
            done->cond.wait_for(lock, kTaskDeadline, [&] { return done->count >= done->needed; });
            return 0;
        }
        std::shared_ptr<Counter> done;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Calls `step` on this thread until it answers true, waiting on the wake
// event between calls; false when the deadline passes.
inline bool pumpUntil(const std::shared_ptr<kutil::threads::Semaphore>& wake, const std::function<bool()>& step) {
    const auto deadline = std::chrono::steady_clock::now() + kTaskDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
        if (step()) return true;
        std::unique_lock<std::mutex> lock(wake->mutex);
        wake->cond.wait_for(lock, std::chrono::milliseconds(20));
    }
    return step();
}

}  // namespace halvo::test
