#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "business/halvo/cloud_request_task.h"
#include "net/gateway/service_gateway.h"

namespace kbusiness::HalvoBusiness {

// The platform calls of one walk (projects, regions, device lists, storage
// lookups): a queue by priority level, lowest level first and in order of
// queueing within a level, with at most `maxInFlight` calls on the wire,
// their ids kept so that they can all be cancelled, and `onAllDone` once the
// last answer of a busy sender has been delivered. Always held by a
// shared_ptr (make_shared); the calls hold only weak references to it, so a
// reply after the last owner has gone reaches no task.
//
// Threads: enqueue and cancelAll may be called on any thread, also from a
// task callback. Replies complete on network runner threads, one per
// connection, so two may come at once: the sender delivers them one at a
// time under its delivery lock, which it takes before its queue mutex and
// never in enqueue or cancelAll. The task callbacks run under the delivery
// lock only; onAllDone runs under both and must not call enqueue or
// cancelAll on this sender. A reply whose id cancelAll has taken back calls
// neither its task nor onAllDone. Lock order: delivery lock, queue mutex,
// then the gateway's own lock.
class CloudRequestSender : public std::enable_shared_from_this<CloudRequestSender> {
public:
    // Every call of a sender is logged under this tag when it fails.
    static constexpr const char* kLogTag = "deviceList";
    // Priority levels beyond this share the last one, so a level taken from
    // outside data (the depth of a tree the platform sends) cannot make the
    // queue grow without bound. Negative levels count as 0.
    static constexpr int kMaxPriorityLevel = 1023;

    // On the business gateway (SMBServiceGateWayContext).
    CloudRequestSender(std::function<void()> onAllDone, int maxInFlight);
    // On `gateway` (the business gateway when it is null). A `maxInFlight`
    // below 1 counts as 1.
    CloudRequestSender(std::function<void()> onAllDone, int maxInFlight,
                       std::shared_ptr<knet::gateway::ServiceGateway> gateway);
    // cancelAll().
    ~CloudRequestSender();
    CloudRequestSender(const CloudRequestSender&) = delete;
    CloudRequestSender& operator=(const CloudRequestSender&) = delete;

    // Queues the task at its level and sends what the limit allows.
    void enqueue(const CloudRequestTask& task, int priority);
    // Cancels every call on the wire and drops everything queued; onAllDone
    // is not called. The sender can be used again afterwards.
    void cancelAll();

    // The calls on the wire and the tasks waiting.
    size_t pendingCount();
    size_t queuedCount();

private:
    // Sends queued tasks while fewer than maxInFlight_ are pending. With
    // mutex_ held.
    void pump();
    // A reply of call `requestId`: `deliverTask` calls the task's callback.
    void deliver(unsigned requestId, const std::function<void()>& deliverTask);
    // The call has been answered: the next task goes out, and a drained
    // sender reports onAllDone. With deliveryMutex_ held.
    void onRequestFinished(unsigned requestId);

    const std::function<void()> onAllDone_;
    const int maxInFlight_;
    const std::shared_ptr<knet::gateway::ServiceGateway> gateway_;

    // One reply at a time; taken before mutex_.
    std::mutex deliveryMutex_;

    std::mutex mutex_;
    // Guarded by mutex_: ids on the wire, and the queued tasks by level.
    std::set<unsigned> pending_;
    std::vector<std::deque<CloudRequestTask>> queue_;
};

}  // namespace kbusiness::HalvoBusiness
