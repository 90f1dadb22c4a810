#include "net/statistics/statistics_clock.h"

#include <chrono>
#include <limits>

namespace knet::statistics {

namespace {

class SystemClock : public StatisticsClock {
public:
    int64_t nowMs() const override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    }
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cond, int64_t deadlineMs,
                   const std::function<bool()>& woken) override {
        // Waited on the steady clock, so that a wall-clock step neither
        // cuts a wait short nor stretches it.
        // A wait longer than a day is cut to one (callers wait again), so the
        // conversion to the steady clock's ticks cannot overflow.
        constexpr int64_t kLongestWaitMs = 86400000;
        const int64_t now = nowMs();
        if (deadlineMs <= now) return;
        const int64_t remainingMs = deadlineMs - now < kLongestWaitMs ? deadlineMs - now : kLongestWaitMs;
        cond.wait_for(lock, std::chrono::milliseconds(remainingMs), woken);
    }
};

}  // namespace

std::shared_ptr<StatisticsClock> StatisticsClock::system() {
    static const std::shared_ptr<StatisticsClock> clock = std::make_shared<SystemClock>();
    return clock;
}

int64_t StatisticsClock::deadlineAfter(int64_t nowMs, int64_t ms) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    if (ms > 0 && nowMs > kMax - ms) return kMax;
    return nowMs + ms;
}

}  // namespace knet::statistics
