#pragma once

#include <mutex>

namespace kutil::threads {

// A lock guard that locks only when enabled, so that containers built
// thread-safe or not share one code path. Used by one thread, in one scope.
class ScopedLock {
public:
    ScopedLock(std::mutex* mutex, bool enabled) : mutex_(mutex), enabled_(enabled && mutex) {
        if (enabled_) {
            mutex_->lock();
            locked_ = true;
        }
    }
    ~ScopedLock() {
        if (enabled_ && locked_) mutex_->unlock();
    }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

    void lock() {
        if (enabled_ && !locked_) {
            mutex_->lock();
            locked_ = true;
        }
    }
    void unlock() {
        if (enabled_ && locked_) {
            mutex_->unlock();
            locked_ = false;
        }
    }
    bool locked() const { return locked_; }

private:
    std::mutex* mutex_;  // not owned
    bool enabled_;
    bool locked_ = false;
};

}  // namespace kutil::threads
