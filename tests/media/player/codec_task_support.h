#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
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

// The scripts and the call record of a scripted codec, for the wrapper
// tests: each call takes the next answer of its script, or else a default.
// An accepted input waits as its pts until a receive gives it out; after
// an accepted drain and the last output a receive answers 1. The wrapper's
// task calls in on a pool thread while the test reads on its own.
class CodecScript {
public:
    // A drain: scripted, else 0; recorded as "drain<answer>".
    int answerDrain() {
        std::lock_guard<std::mutex> lock(mutex);
        const int answer = next(drainAnswers, 0);
        calls.push_back("drain" + std::to_string(answer));
        if (answer == 0) drained = true;
        return answer;
    }
    // An input stamped `pts`: scripted, else 0; recorded as call(answer).
    int answerSend(int64_t pts, const std::function<std::string(int answer)>& call) {
        std::lock_guard<std::mutex> lock(mutex);
        const int answer = next(sendAnswers, 0);
        calls.push_back(call(answer));
        if (answer == 0) pending.push_back(pts);
        return answer;
    }
    // A receive: scripted, else 0 while inputs wait, 1 once drained, -3
    // otherwise; an answer of 0 with an input waiting hands its pts to
    // `deliver`.
    int answerReceive(const std::function<void(int64_t pts)>& deliver) {
        std::lock_guard<std::mutex> lock(mutex);
        int answer = next(receiveAnswers, kUnscripted);
        if (answer == kUnscripted) answer = !pending.empty() ? 0 : (drained ? 1 : -3);
        if (answer == 0 && !pending.empty()) {
            deliver(pending.front());
            pending.pop_front();
        }
        return answer;
    }
    std::vector<std::string> takeCalls() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }

    std::mutex mutex;  // guards every field below
    std::deque<int> sendAnswers;
    std::deque<int> receiveAnswers;
    std::deque<int> drainAnswers;
    std::vector<std::string> calls;
    std::deque<int64_t> pending;
    bool drained = false;

private:
    static constexpr int kUnscripted = 1000;  // no codec answers this
    static int next(std::deque<int>& script, int otherwise) {
        if (script.empty()) return otherwise;
        const int answer = script.front();
        script.pop_front();
        return answer;
    }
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
