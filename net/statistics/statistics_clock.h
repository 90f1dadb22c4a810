#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace knet::statistics {

// The wall clock of the statistics upload (timer minutes, retry delays) and
// the timed waits on it, so that tests can run hours of schedule at once.
//
// Threads: any; implementations are thread-safe.
class StatisticsClock {
public:
    virtual ~StatisticsClock() = default;

    // Milliseconds since 1970-01-01 UTC.
    virtual int64_t nowMs() const = 0;
    // With `lock` held on entry and on return: waits on `cond` until
    // `woken()` holds or the clock has reached `deadlineMs`. Whoever makes
    // `woken()` true notifies `cond` under the same mutex.
    virtual void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cond,
                           int64_t deadlineMs, const std::function<bool()>& woken) = 0;

    // The system clock, shared by everyone who takes no clock of their own.
    static std::shared_ptr<StatisticsClock> system();

    // now + ms, saturating at the largest value.
    static int64_t deadlineAfter(int64_t nowMs, int64_t ms);
};

}  // namespace knet::statistics
