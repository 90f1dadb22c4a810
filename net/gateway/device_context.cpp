#include "net/gateway/device_context.h"

#include <algorithm>
#include <utility>

namespace knet::gateway {

DeviceContext::DeviceContext(std::string contextKey) : key(std::move(contextKey)) {}

void DeviceContext::insertPending(PendingRequest record) {
    if (pending.empty() || pending.back().priority >= record.priority) {
        pending.push_back(std::move(record));
        return;
    }
    auto it = std::find_if(pending.begin(), pending.end(), [&record](const PendingRequest& p) {
        return p.priority < record.priority;
    });
    pending.insert(it, std::move(record));
}

bool DeviceContext::popPending(PendingRequest& out) {
    if (pending.empty()) return false;
    out = std::move(pending.front());
    pending.pop_front();
    return true;
}

void DeviceContext::removeRunning(const std::shared_ptr<RunningRequest>& record) {
    running.remove(record);
}

bool DeviceContext::cancel(uint32_t requestId) {
    auto waiting = std::find_if(pending.begin(), pending.end(),
                                [requestId](const PendingRequest& p) { return p.id == requestId; });
    if (waiting != pending.end()) {
        pending.erase(waiting);
        return true;
    }
    for (const auto& record : running) {
        if (record->id != requestId) continue;
        if (record->request) record->request->markCancelled();
        return true;
    }
    return false;
}

bool DeviceContext::cancelWaiting(const std::shared_ptr<Request>& request) {
    auto waiting =
        std::find_if(pending.begin(), pending.end(),
                     [&request](const PendingRequest& p) { return p.request == request; });
    if (waiting == pending.end()) return false;
    pending.erase(waiting);
    return true;
}

}  // namespace knet::gateway
