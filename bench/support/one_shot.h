#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace halvo::bench {

// A flag that a callback raises once and the benchmark's thread waits for,
// with the code the first raise brought (an end of stream after a connect is
// no failed connect).
//
// The raiser wakes the waiter after letting go of the mutex, so that the woken
// thread does not at once block on a mutex its waker still holds (which adds a
// futex round to every measured wait). The waiter may return, and destroy the
// OneShot, as soon as it sees the flag, before the raiser's notify: the mutex
// and condition live in a state the raise holds a share of until it is done.
class OneShot {
public:
    void raise(int code = 0) {
        const std::shared_ptr<State> state = state_;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            if (state->raised) return;
            state->raised = true;
            state->code = code;
        }
        state->cond.notify_all();
    }
    // False when nothing was raised within `limit`.
    bool wait(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(state_->mutex);
        return state_->cond.wait_for(lock, limit, [this] { return state_->raised; });
    }
    int code() {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->code;
    }

private:
    struct State {
        // Guards raised and code.
        std::mutex mutex;
        std::condition_variable cond;
        bool raised = false;
        int code = 0;
    };
    const std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace halvo::bench
