#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "media/common/frame_queue.h"
#include "util/log/log.h"
#include "util/threads/semaphore.h"
#include "util/threads/thread_name.h"

namespace kmedia::render {

// One named thread that drives a set of per-program renders in passes: each
// pass lets every render take one step (Render::process), then the thread
// sleeps until the earliest moment a render needs it again, or until a frame
// arrives in an input queue, a command is posted to a render, or stop().
//
// Render provides: process(), isFinished(), canWait(), nextWaitTime() (ms)
// and setWakeEvent(shared_ptr<Semaphore>).
//
// Threads: the worker runs the renders and the finished callback; owners
// call start, stop, addRender, removeRender, the queries and wake from any
// other thread. Lock order: the wake event's mutex, then programsLock_, then
// a render's own locks. Nothing takes the wake event's mutex while holding
// programsLock_ (addRender and removeRender leave the wake to the caller).
// stop() must not run on the worker itself (it joins it).
template <typename Render>
class RenderThread {
public:
    using FinishedCallback = std::function<void(int64_t handle)>;
    using Table = std::unordered_map<int64_t, std::shared_ptr<Render>>;

    static constexpr int64_t kNoDeadlineMs = 2147483647;
    static constexpr int64_t kLongestWaitMs = 86400000;  // one day

    explicit RenderThread(std::string name) : name_(std::move(name)), wakeEvent_(kutil::threads::Semaphore::create()) {
        programs_.rehash(8);
        programs_.max_load_factor(1.0f);
        workingCopy_.rehash(8);
        workingCopy_.max_load_factor(1.0f);
    }

    // The owner stops the thread before the last reference goes.
    virtual ~RenderThread() = default;
    RenderThread(const RenderThread&) = delete;
    RenderThread& operator=(const RenderThread&) = delete;

    void start() {
        std::lock_guard<std::mutex> lock(startStopLock_);
        if (thread_) {
            kutil::Log::print(kutil::Log::Debug, name_, "%s already running", name_.c_str());
            return;
        }
        running_ = true;
        thread_ = std::make_unique<std::thread>([this] { run(); });
    }

    void stop() {
        std::lock_guard<std::mutex> lock(startStopLock_);
        if (!thread_) {
            kutil::Log::print(kutil::Log::Debug, name_, "%s already stopped", name_.c_str());
            return;
        }
        running_ = false;
        wake();
        thread_->join();
        thread_.reset();
        kutil::Log::print(kutil::Log::Debug, name_, "%s stopped", name_.c_str());
    }

    bool isRunning() const {
        std::lock_guard<std::mutex> lock(startStopLock_);
        return thread_ != nullptr;
    }

    // Adds nothing without a queue or a render. A present handle keeps a
    // render that still plays; one that finished gives its place to the new
    // render at once: a window whose program stopped is played into again
    // (a grid's cell reopened) before the remover has taken the old one
    // away, and the new program must not be left out.
    void addRender(int64_t handle, std::shared_ptr<FrameQueue> inputQueue, std::shared_ptr<Render> render) {
        if (!inputQueue || !render) return;
        std::lock_guard<std::mutex> lock(programsLock_);
        auto it = programs_.find(handle);
        if (it != programs_.end() && it->second && !it->second->isFinished()) return;
        programs_[handle] = render;
        programsChanged_ = true;
        render->setWakeEvent(wakeEvent_);
        inputQueue->setReadEvent(wakeEvent_);
    }

    // Removes the handle's render, finished or not; a removal of an absent
    // handle still counts as a change.
    void removeRender(int64_t handle) { remove(handle, false); }
    // Removes the handle's render only when it has finished, so that the
    // removal of a finished render never takes away the new render that
    // took its place; true when one was removed.
    bool removeFinishedRender(int64_t handle) { return remove(handle, true); }

    std::shared_ptr<Render> findRender(int64_t handle) const {
        std::lock_guard<std::mutex> lock(programsLock_);
        auto it = programs_.find(handle);
        return it == programs_.end() ? nullptr : it->second;
    }

    int renderCount() const {
        std::lock_guard<std::mutex> lock(programsLock_);
        return static_cast<int>(programs_.size());
    }

    bool canWait() const {
        std::lock_guard<std::mutex> lock(programsLock_);
        for (const auto& entry : programs_) {
            if (entry.second && !entry.second->canWait()) return false;
        }
        return true;
    }

    int64_t nextWaitTime() const {
        std::lock_guard<std::mutex> lock(programsLock_);
        int64_t wait = kNoDeadlineMs;
        for (const auto& entry : programs_) {
            if (!entry.second) continue;
            const int64_t w = entry.second->nextWaitTime();
            if (w < wait) wait = w;
        }
        return wait;
    }

    void wake() { wakeEvent_->notifyOne(); }

    void bindInputQueue(const std::shared_ptr<FrameQueue>& queue) {
        if (queue) queue->setReadEvent(wakeEvent_);
    }

    // Set before start(); the worker calls it.
    void setFinishedCallback(FinishedCallback callback) {
        std::lock_guard<std::mutex> lock(programsLock_);
        finishedCallback_ = std::move(callback);
        programsChanged_ = true;  // the worker takes its copy with the table's
    }

    const std::string& name() const { return name_; }

private:
    bool remove(int64_t handle, bool onlyFinished) {
        std::lock_guard<std::mutex> lock(programsLock_);
        auto it = programs_.find(handle);
        if (it == programs_.end() || (onlyFinished && it->second && !it->second->isFinished())) {
            if (!onlyFinished) programsChanged_ = true;
            return false;
        }
        programs_.erase(it);
        programsChanged_ = true;
        return true;
    }

    void run() {
        kutil::threads::setThreadName(name_.c_str());
        while (running_) {
            renderOnce();
            bool waited = false;
            {
                // The decision to wait is taken under the wake event's mutex,
                // which every signal takes too, so no signal is lost between
                // the decision and the wait.
                std::unique_lock<std::mutex> lock(wakeEvent_->mutex);
                const bool waitAllowed = running_ && canWait();
                int64_t wait = nextWaitTime();
                if (wait > kLongestWaitMs) wait = kLongestWaitMs;
                if (waitAllowed && wait > 0) {
                    // One wait: a signal or the deadline ends it, and a
                    // spurious wake-up only starts the next pass early.
                    wakeEvent_->cond.wait_for(lock, std::chrono::milliseconds(wait));
                    waited = true;
                }
            }
            // Bounds a busy thread to about one pass per millisecond. A
            // thread that slept is woken only by a frame, a command or a
            // render's deadline, each of which wants the pass at once: a
            // pause there cost every frame of a live stream two more
            // context switches.
            if (!waited) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void renderOnce() {
        {
            std::lock_guard<std::mutex> lock(programsLock_);
            if (programsChanged_) {
                workingCopy_ = programs_;
                workingCallback_ = finishedCallback_;
                programsChanged_ = false;
            }
        }
        for (const auto& entry : workingCopy_) {
            const std::shared_ptr<Render> render = entry.second;
            if (!render || render->isFinished()) continue;
            render->process();
            if (render->isFinished() && workingCallback_) workingCallback_(entry.first);
        }
    }

    const std::string name_;

    // Serialises start and stop.
    mutable std::mutex startStopLock_;
    std::unique_ptr<std::thread> thread_;  // null while stopped

    std::atomic<bool> running_{false};
    // Shared with every render of the thread and with every input queue.
    const std::shared_ptr<kutil::threads::Semaphore> wakeEvent_;

    // Guards programs_, programsChanged_ and finishedCallback_.
    mutable std::mutex programsLock_;
    Table programs_;
    bool programsChanged_ = false;
    FinishedCallback finishedCallback_;

    // The worker's own copies, refreshed when programsChanged_; touched only by the worker.
    Table workingCopy_;
    FinishedCallback workingCallback_;
};

}  // namespace kmedia::render
