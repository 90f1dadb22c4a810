/*
 * Keeps registrations and events together in one bounded queue. registerActivity makes an id from
 * the steady clock and sendEvent posts under such an id; both go through post, which refuses when
 * the queue is full. pendingActivity rebuilds an activity by walking the queue in order, so a
 * registration must be queued ahead of its events.
 */
#include "net/statistics/log_service.h"

#include <algorithm>
#include <chrono>

#include "util/log/log.h"

namespace knet::statistics {
namespace {

constexpr const char* kTag = "logservice";

int64_t steadyUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

LogService& LogService::instance() {
    // Built on the first call; the language makes this initialization thread-safe.
    static LogService service;
    return service;
}

int32_t LogService::registerActivity(const std::string& userType, const std::string& activityType,
                                     const LogDeviceInfo& device, int64_t& activityID) {
    if (givenUp_) return kGivenUp;
    if (userType.empty() || activityType.empty() || device.devID.empty()) return kMissingArgument;
    auto activity = std::make_shared<Activity>();
    const int64_t nowUs = steadyUs();
    activity->startTime = nowUs / 1000;
    activity->userType = userType;
    activity->activityType = activityType;
    activity->device = device;
    {
        // The block ends before post, which locks the same non-recursive mutex. If the last id and
        // the clock are both 5000, the new id is 5001.
        std::lock_guard<std::mutex> lock(mutex_);
        // Two registrations within one microsecond still get ids of their own.
        activity->activityID = std::max(nowUs, lastActivityID_ + 1);
        lastActivityID_ = activity->activityID;
    }
    activityID = activity->activityID;
    post(Posted{activity, 0, nullptr});  // as for the worker, the post's result is not reported
    kutil::Log::print(kutil::Log::Verbose, kTag, "Register activity, activity ID %lld.\n",
                      static_cast<long long>(activityID));
    return kOk;
}

int32_t LogService::sendEvent(int64_t activityID, std::shared_ptr<Event> event) {
    if (givenUp_) return kGivenUp;
    if (!event) return kFailed;
    kutil::Log::print(kutil::Log::Verbose, kTag, "send event, belong to activity %lld.\n",
                      static_cast<long long>(activityID));
    // The id is not looked up: an event for an unknown activity is queued and takes a slot too.
    return post(Posted{nullptr, activityID, std::move(event)}) ? kOk : kFailed;
}

bool LogService::post(Posted message) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tested under the same lock as the push, so concurrent posts cannot exceed the capacity.
    if (userQueue_.size() >= kUserQueueCapacity) return false;
    userQueue_.push_back(std::move(message));
    return true;
}

std::optional<Activity> LogService::pendingActivity(int64_t activityID) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::optional<Activity> found;
    for (const Posted& m : userQueue_) {
        if (m.activity && m.activity->activityID == activityID) {
            // The copy has its own event list, so the appends below leave the queued registration
            // unchanged; the event objects themselves are shared.
            found = *m.activity;
        } else if (found && !m.activity && m.activityID == activityID) {
            found->events.push_back(m.event);
            found->eventCount = static_cast<int32_t>(found->events.size());
        }
    }
    return found;
}

size_t LogService::queuedCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return userQueue_.size();
}

}  // namespace knet::statistics
