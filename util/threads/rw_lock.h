#pragma once

#include <shared_mutex>

namespace kutil::threads {

// Reader-writer lock: many threads may hold it shared at once, one thread
// exclusively. Used beside data that is read often and replaced rarely.
//
// Not recursive in either mode: a holder must not take it again, and a
// shared hold cannot be turned into an exclusive one. No try-lock, no timed
// wait, no promised order between readers and writers.
//
// The lowercase names make it usable with std::shared_lock (shared) and
// std::unique_lock / std::lock_guard (exclusive).
class RWLock {
public:
    RWLock() = default;
    RWLock(const RWLock&) = delete;
    RWLock& operator=(const RWLock&) = delete;

    // Blocks while a thread holds it exclusively.
    void lockShared();
    void unlockShared();
    // Blocks until no thread holds it in either mode.
    void lock();
    void unlock();

    void lock_shared() { lockShared(); }
    void unlock_shared() { unlockShared(); }

private:
    std::shared_mutex mutex_;
};

}  // namespace kutil::threads
