#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/statistics/log_event.h"

namespace knet::statistics {

// Collects connection and play activities with their events for the log
// server. Producers register an activity, get its id at once and send
// events for it; everything waits in the user queue (720 messages; posts
// past it fail) for the worker that uploads them, which is not part of
// this service yet. Every operation may be called from any thread and
// only does memory work.
class LogService {
public:
    static constexpr size_t kUserQueueCapacity = 720;

    enum : int32_t {
        kOk = 0,
        kFailed = -1,        // queue full, empty argument
        kGivenUp = -2,       // the service takes nothing more
        kMissingArgument = -3,
    };

    static LogService& instance();
    LogService() = default;
    LogService(const LogService&) = delete;
    LogService& operator=(const LogService&) = delete;

    // -2 once given up; -3 when userType, activityType or device.devID is
    // empty; else writes the new id to activityID and returns 0.
    int32_t registerActivity(const std::string& userType, const std::string& activityType,
                             const LogDeviceInfo& device, int64_t& activityID);
    // -2 once given up, -1 for an empty event or a full queue.
    int32_t sendEvent(int64_t activityID, std::shared_ptr<Event> event);

    // After this the service refuses every registration and event.
    void giveUp() { givenUp_ = true; }
    bool givenUp() const { return givenUp_; }

    // What waits in the user queue for one activity: the activity as
    // registered with the events posted for it, in order.
    std::optional<Activity> pendingActivity(int64_t activityID) const;
    size_t queuedCount() const;

private:
    struct Posted {
        std::shared_ptr<Activity> activity;  // a registration, or
        int64_t activityID = 0;              // an event for this activity
        std::shared_ptr<Event> event;
    };
    bool post(Posted message);

    std::atomic<bool> givenUp_{false};
    mutable std::mutex mutex_;
    std::deque<Posted> userQueue_;  // guarded by mutex_
    int64_t lastActivityID_ = 0;    // guarded by mutex_
};

}  // namespace knet::statistics
