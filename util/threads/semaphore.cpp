#include "util/threads/semaphore.h"

namespace kutil::threads {

std::unique_ptr<Semaphore> Semaphore::create() { return std::make_unique<Semaphore>(); }

// Taking and releasing the mutex is what orders the notification after a
// consumer's predicate test; the signal itself goes out after the unlock, so
// the woken thread does not run straight into the mutex the notifier holds.
namespace {

// One notification of `s`, counted as forwarded or not.
void signal(Semaphore& s, bool all, bool forwarded) {
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        ++s.notified;
        if (forwarded) ++s.forwarded;
    }
    if (all) {
        s.cond.notify_all();
    } else {
        s.cond.notify_one();
    }
    // After this semaphore's own count: a waiter on the second that wakes
    // for the forward finds this one's count already moved.
    if (s.forward) signal(*s.forward, all, true);
}

}  // namespace

void Semaphore::notifyOne() { signal(*this, false, false); }

void Semaphore::notifyAll() { signal(*this, true, false); }

uint64_t Semaphore::signalCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return notified;
}

uint64_t Semaphore::directSignalCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return notified - forwarded;
}

void Semaphore::waitForSignalAfter(uint64_t seen, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex);
    cond.wait_until(lock, deadline, [&] { return notified != seen; });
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
