#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "net/aio/monotonic_clock.h"
#include "util/error_holder.h"

struct event_base;
struct evdns_base;

namespace knet::aio {

class RunnerPool;

// One thread that owns one event base (with its resolver base) and runs its
// loop until stopped. Every event, timer and callback of the endpoints placed
// on the runner lives on that base and runs on that thread.
//
// Threads: start, stop, stopThread and releaseInstance are called by the pool
// under its mutex (or where no other thread can reach the runner any more);
// the pool's mutex also guards name_, instanceCount_, state_ and idleSince_.
// endThread, base(), dnsBase(), post(), postLate(), pause(), resume() and
// isCurrentThread() may be called from any thread.
class Runner {
public:
    enum State : int32_t {
        kRunning = 0,
        kToStop = 1,  // idle long enough; its thread stops at the next placement
        kStopped = 2,  // also a runner never started
    };

    // How long a stop waits for the runner thread to leave its loop. A thread
    // that does not (a callback that never returns) is left to end on its
    // own; it frees its bases when it does.
    static constexpr int64_t kStopDeadlineMs = 5000;

    Runner();
    ~Runner();
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    // Creates the bases and the thread named `threadName`. kNotSupported when
    // a thread exists already or anything could not be created (then nothing
    // is left behind).
    kutil::ErrorHolder start(const std::string& threadName);
    // Asks the thread to leave its loop (also from a pause); state kToStop.
    void stop();
    // Joins the thread (within kStopDeadlineMs), frees both bases, zeroes the
    // counters; state kStopped. Harmless when nothing runs.
    void stopThread();
    // Asks the thread to leave its loop and waits for it until `deadline`:
    // joined, or (stuck in a callback, or asked from its own thread) left to
    // end by itself. From here on base() and dnsBase() are null and no task
    // is taken, but the bases stay allocated until stopThread, so that
    // whatever still holds events on them can free those first. Harmless
    // when no thread runs.
    void endThread(std::chrono::steady_clock::time_point deadline);
    // One endpoint fewer; when none is left, idleSince := nowMs. Returns the
    // new count.
    int64_t releaseInstance(int64_t nowMs);
    // The same, idle from now on the monotonic clock.
    int64_t releaseInstance() { return releaseInstance(monotonicMs()); }

    // A paused runner serves none of its events until resumed.
    void pause();
    void resume();

    // Queues `task` to run on the runner thread. False when the runner does
    // not run (the task is dropped).
    bool post(std::function<void()> task);
    // As post, but the runner thread holds `task` back for two turns of its
    // loop: what is queued beside it (a connect) and the events that brings
    // (its "connected") come first. For work nobody waits on, such as
    // freeing what a closed endpoint left (a socket's close costs the
    // runner tens of microseconds).
    bool postLate(std::function<void()> task);

    // While one lives on a thread, the posts made on that thread queue their
    // tasks at once (post answers as always) but wake the runners only when
    // the outermost one goes. Made before a lock that the posted tasks take
    // (an endpoint's mutex), it lets that lock go first, so the woken runner
    // does not block on it at once and need a second wake. Posts from other
    // threads and stops still wake the runner at once (and it then runs the
    // held tasks too).
    class WakeLater {
    public:
        WakeLater();
        ~WakeLater();
        WakeLater(const WakeLater&) = delete;
        WakeLater& operator=(const WakeLater&) = delete;

        // Wakes at once the runners this thread's posts left for later: a
        // thread about to wait for a posted task calls it.
        static void wakeNow();
    };
    // True on the runner's own thread.
    bool isCurrentThread() const;

    // Replaces kStopDeadlineMs for this runner.
    void setStopDeadlineMs(int64_t ms) { stopDeadlineMs_.store(ms); }
    int64_t stopDeadlineMs() const { return stopDeadlineMs_.load(); }

    // Null while the runner is stopped.
    event_base* base() const { return base_.load(std::memory_order_acquire); }
    evdns_base* dnsBase() const { return dnsBase_.load(std::memory_order_acquire); }

    // Read under the pool's mutex (see RunnerPool::status).
    const std::string& name() const { return name_; }
    int64_t instanceCount() const { return instanceCount_; }
    int32_t state() const { return state_; }
    int64_t idleSince() const { return idleSince_; }

private:
    friend class RunnerPool;
    struct Loop;

    // The thread body; `self` only names the runner in log lines.
    static void run(std::shared_ptr<Loop> loop, std::string threadName, const void* self);
    // Asks the loop to break out of event_base_loop; works also before the
    // thread has entered it.
    static void breakLoop(const std::shared_ptr<Loop>& loop);

    // Guarded by the pool's mutex.
    std::string name_;
    int64_t instanceCount_ = 0;
    int32_t state_ = kStopped;
    int64_t idleSince_ = 0;

    // Guards loop_ and thread_.
    mutable std::mutex mutex_;
    std::shared_ptr<Loop> loop_;
    std::unique_ptr<std::thread> thread_;

    std::atomic<int64_t> stopDeadlineMs_{kStopDeadlineMs};
    std::atomic<event_base*> base_{nullptr};
    std::atomic<evdns_base*> dnsBase_{nullptr};
};

}  // namespace knet::aio
