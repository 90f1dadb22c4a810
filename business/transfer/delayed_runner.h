#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kbusiness::transfer {

// Runs one task after a delay on a thread of its own, started on first use
// and named at its start. A new runAfter replaces a task still waiting.
// The task should only hand work on (post it): it runs on the runner's
// thread, which the destructor joins.
//
// Threads: every operation may be called from any thread but the runner's
// own; mutex_ guards the fields below it.
class DelayedRunner {
public:
    explicit DelayedRunner(std::string threadName);
    // cancel(), then ends and joins the thread.
    ~DelayedRunner();
    DelayedRunner(const DelayedRunner&) = delete;
    DelayedRunner& operator=(const DelayedRunner&) = delete;

    // False when the thread cannot be started (the task is then dropped).
    bool runAfter(int64_t delayMs, std::function<void()> task);
    // Drops the waiting task, if any; one already running completes.
    void cancel();

private:
    void run();

    const std::string threadName_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void()> task_;
    std::chrono::steady_clock::time_point dueAt_;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace kbusiness::transfer
