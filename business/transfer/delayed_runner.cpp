/*
 * A worker thread serves a single task slot: runAfter fills it and sets the due time, cancel
 * empties it, and run takes the task out once it is due.
 */
#include "business/transfer/delayed_runner.h"

#include <system_error>

#include "util/threads/thread_name.h"

namespace kbusiness::transfer {

DelayedRunner::DelayedRunner(std::string threadName) : threadName_(std::move(threadName)) {}

DelayedRunner::~DelayedRunner() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
        task_ = nullptr;
    }
    wake_.notify_all();
    // Joined without the mutex, which run needs in order to see ending_ and leave.
    if (thread_.joinable()) thread_.join();
}

bool DelayedRunner::runAfter(int64_t delayMs, std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ending_) return false;
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            return false;
        }
    }
    task_ = std::move(task);
    dueAt_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs < 0 ? 0 : delayMs);
    wake_.notify_all();
    return true;
}

void DelayedRunner::cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    // No wake-up is needed: the worker finds the slot empty at the old due time and goes back to
    // waiting.
    task_ = nullptr;
}

void DelayedRunner::run() {
    kutil::threads::setThreadName(threadName_.c_str());
    std::unique_lock<std::mutex> lock(mutex_);
    while (!ending_) {
        if (!task_) {
            wake_.wait(lock);
            continue;
        }
        if (wake_.wait_until(lock, dueAt_) != std::cv_status::timeout && std::chrono::steady_clock::now() < dueAt_) {
            continue;  // woken early: replaced, cancelled or ending
        }
        if (!task_ || std::chrono::steady_clock::now() < dueAt_) continue;
        std::function<void()> task = std::move(task_);
        // A moved-from std::function has an unspecified value, so the slot is emptied explicitly.
        task_ = nullptr;
        // Unlocked so that other threads can queue or cancel meanwhile; a task queued now waits in
        // the slot.
        lock.unlock();
        task();
        lock.lock();
    }
}

}  // namespace kbusiness::transfer
