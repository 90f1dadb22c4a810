/*
 * Collects load-state reports in arrival order under one mutex, so loader threads can append while
 * the test thread waits, counts or copies. The callback holds a raw pointer to its LoadEvents,
 * which must therefore outlive every loader that can still call it.
 */
#pragma once

// What a loader's callbacks report, with the thread each came on, waited on
// with deadlines.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "business/halvo/halvo_device_info_loader.h"

namespace halvo::test::device_load {

class LoadEvents {
public:
    struct Event {
        kbusiness::HalvoBusiness::LoadState state;
        int32_t result;
        std::thread::id thread;
    };

    kbusiness::HalvoBusiness::HalvoDeviceInfoLoader::Callback callback() {
        return [this](kbusiness::HalvoBusiness::LoadState state, int32_t result) {
            std::lock_guard<std::mutex> hold(mutex_);
            events_.push_back({state, result, std::this_thread::get_id()});
            changed_.notify_all();
        };
    }
    size_t count(kbusiness::HalvoBusiness::LoadState state) {
        std::lock_guard<std::mutex> hold(mutex_);
        return countLocked(state);
    }
    // True once `n` events of `state` have come, false after the deadline.
    bool waitFor(kbusiness::HalvoBusiness::LoadState state, size_t n,
                 std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, limit, [&] { return countLocked(state) >= n; });
    }
    std::vector<Event> events() {
        std::lock_guard<std::mutex> hold(mutex_);
        // Returned by value, so a test can walk the list without the lock while later reports
        // still arrive.
        return events_;
    }

private:
    // Expects mutex_ to be held already. The predicate in waitFor runs under that lock, and
    // std::mutex is not recursive, so it could not call count() instead.
    size_t countLocked(kbusiness::HalvoBusiness::LoadState state) const {
        size_t n = 0;
        for (const Event& e : events_) n += e.state == state;
        return n;
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

}  // namespace halvo::test::device_load
