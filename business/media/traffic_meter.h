#pragma once

#include <atomic>
#include <cstdint>

namespace kbusiness::media {

// Counts the media bytes every play-window controller's players receive,
// with the network mode they play under. In the metered mode (3) the bytes
// are counted apart as well, and passing the limit moves the state from
// counting to "limit reached"; the controllers then pause play.
//
// Threads: add() on the players' engine threads, everything else on the GUI
// thread; every field is an atomic of its own.
class TrafficMeter {
public:
    // Modes.
    static constexpr int32_t kModeNotSet = 0;
    static constexpr int32_t kModeMetered = 3;
    // States.
    static constexpr int32_t kCounting = 0;
    static constexpr int32_t kPausedElsewhere = 2;  // treated as paused; never set here
    static constexpr int32_t kLimitReached = 3;
    static constexpr int32_t kPaused = 4;
    static constexpr int32_t kLimitLifted = 5;

    static constexpr int64_t kDefaultLimitMiB = 5;
    static constexpr int64_t kBytesPerMiB = 1048576;

    // The meter of the process.
    static TrafficMeter& instance();

    int32_t mode() const { return mode_.load(); }
    void setMode(int32_t mode) { mode_.store(mode); }
    int32_t state() const { return state_.load(); }
    void setState(int32_t state) { state_.store(state); }
    // Sets `desired` only when the state is `expected`; true when it did.
    bool changeState(int32_t expected, int32_t desired) { return state_.compare_exchange_strong(expected, desired); }
    bool isMetered() const { return mode_.load() == kModeMetered; }
    // State 2 or 4.
    bool isPaused() const;
    int64_t totalBytes() const { return totalBytes_.load(); }
    int64_t meteredBytes() const { return meteredBytes_.load(); }
    int64_t limitBytes() const { return limitMiB_.load() * kBytesPerMiB; }

    // Counts bytes; in the metered mode, passing the limit while counting
    // sets the state to kLimitReached. Negative counts are ignored.
    void add(int64_t bytes);

private:
    std::atomic<int32_t> mode_{kModeNotSet};
    std::atomic<int32_t> state_{kCounting};
    std::atomic<int64_t> totalBytes_{0};
    std::atomic<int64_t> meteredBytes_{0};
    std::atomic<int64_t> limitMiB_{kDefaultLimitMiB};
};

}  // namespace kbusiness::media
