#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace halvo::bench {

// A flag that a callback raises once and the benchmark's thread waits for,
// with the code the first raise brought (an end of stream after a connect is
// no failed connect).
class OneShot {
public:
    void raise(int code = 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (raised_) return;
        raised_ = true;
        code_ = code;
        cond_.notify_all();
    }
    // False when nothing was raised within `limit`.
    bool wait(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, limit, [this] { return raised_; });
    }
    int code() {
        std::lock_guard<std::mutex> lock(mutex_);
        return code_;
    }

private:
    // Guards raised_ and code_.
    std::mutex mutex_;
    std::condition_variable cond_;
    bool raised_ = false;
    int code_ = 0;
};

}  // namespace halvo::bench
