#include "util/threads/semaphore.h"

namespace kutil::threads {

std::unique_ptr<Semaphore> Semaphore::create() { return std::make_unique<Semaphore>(); }

// Taking and releasing the mutex is what orders the notification after a
// consumer's predicate test; the signal itself goes out after the unlock, so
// the woken thread does not run straight into the mutex the notifier holds.
void Semaphore::notifyOne() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++signals;
    }
    cond.notify_one();
}

void Semaphore::notifyAll() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++signals;
    }
    cond.notify_all();
}

uint64_t Semaphore::signalCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return signals;
}

void Semaphore::waitForSignalAfter(uint64_t seen, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex);
    cond.wait_until(lock, deadline, [&] { return signals != seen; });
}

void Semaphore::wait() {
    std::unique_lock<std::mutex> lock(mutex);
    cond.wait(lock);
}

void Semaphore::waitWhile(const std::function<bool()>& predicate) {
    std::unique_lock<std::mutex> lock(mutex);
    if (!predicate) return;
    while (predicate()) cond.wait(lock);
}

}  // namespace kutil::threads
