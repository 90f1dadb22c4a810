#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "net/gateway/pending_request.h"
#include "net/gateway/running_request.h"

namespace knet::gateway {

// The requests of one device (one key) in the device configuration service:
// at most maxRunning in flight, the others waiting by priority.
//
// Threads: gateway thread only.
class DeviceContext {
public:
    static constexpr uint64_t kMaxRunning = 2;

    explicit DeviceContext(std::string contextKey);

    // Inserts by priority: after every record of the same or a higher
    // priority, before the first of a lower one.
    void insertPending(PendingRequest record);
    // Takes the first waiting record; false when none waits.
    bool popPending(PendingRequest& out);
    void removeRunning(const std::shared_ptr<RunningRequest>& record);
    bool hasFreeSlot() const { return running.size() < maxRunning; }

    // Removes the first waiting record with the id (its handler is never
    // called); failing that, marks the running request with the id
    // cancelled. False when the context holds no such id.
    bool cancel(uint32_t requestId);
    // Removes the first waiting record holding that very request.
    bool cancelWaiting(const std::shared_ptr<Request>& request);

    const std::string key;
    const uint64_t maxRunning = kMaxRunning;
    std::list<PendingRequest> pending;
    std::list<std::shared_ptr<RunningRequest>> running;
};

}  // namespace knet::gateway
