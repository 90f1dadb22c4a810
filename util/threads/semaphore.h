#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace kutil::threads {

// A wake-up signal between threads: a mutex with a condition variable. It
// keeps no count, so a signal that finds no waiter is lost. It is safe
// because every notification takes `mutex` first and every consumer tests
// its predicate with `mutex` held: a producer changes the shared state, then
// notifies, and cannot slip between a consumer's test and its wait.
//
// The signal itself goes out after `mutex` is released, when a waiter may
// already have seen the new state and returned: a notifier keeps the
// Semaphore alive through the call (it holds a std::shared_ptr to it, as the
// queues and buffers do), never a bare reference to one its waiter owns.
//
// Both fields are public: consumers make their own timed waits on `cond`.
//
// A consumer whose test takes other locks (an owner's mutex that is held
// while that owner notifies) must not run it under `mutex`, or the two
// orders meet and deadlock. It reads `signalCount()` first, runs its test
// unlocked, then sleeps with `waitForSignalAfter`: a notification that came
// after the count was read ends the wait at once.
//
// A semaphore may pass every notification on to another (`forward`): one
// thread then sleeps on the second for many producers' semaphores and tells
// by their counts which of them were signalled, and by `forwarded` whether
// any notification came to the second directly.
struct Semaphore {
    std::mutex mutex;
    std::condition_variable cond;
    uint64_t notified = 0;   // notifications so far; guarded by `mutex`
    uint64_t forwarded = 0;  // those of them passed on by other semaphores; guarded by `mutex`
    // Also notified by every notification of this one; set once, before the
    // semaphore is shared.
    std::shared_ptr<Semaphore> forward;

    static std::unique_ptr<Semaphore> create();

    void notifyOne();
    void notifyAll();
    // Waits once; returns after any wake-up, spurious ones included.
    void wait();
    // Waits while the predicate (run with `mutex` held) returns true. An
    // empty predicate returns at once.
    void waitWhile(const std::function<bool()>& predicate);

    uint64_t signalCount();
    // The notifications that did not come from another semaphore's forward.
    uint64_t directSignalCount();
    // Sleeps until a notification later than the count `seen`, or until
    // the deadline; returns at once when one has already come.
    void waitForSignalAfter(uint64_t seen, std::chrono::steady_clock::time_point deadline);
};

}  // namespace kutil::threads
