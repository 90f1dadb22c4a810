#include "business/halvo/cloud_request_sender.h"

#include <algorithm>
#include <utility>

#include "business/halvo/cloud_call.h"
#include "business/halvo/platform_request.h"
#include "net/gateway/smb_service_gate_way_context.h"

namespace kbusiness::HalvoBusiness {

namespace {

std::shared_ptr<knet::gateway::ServiceGateway> orBusinessGateway(
    std::shared_ptr<knet::gateway::ServiceGateway> gateway) {
    // A sender without a gateway would answer inline, under its own lock.
    if (gateway) return gateway;
    return kbusiness::gateway::SMBServiceGateWayContext::instance().gateway();
}

}  // namespace

CloudRequestSender::CloudRequestSender(std::function<void()> onAllDone, int maxInFlight)
    : CloudRequestSender(std::move(onAllDone), maxInFlight, nullptr) {}

CloudRequestSender::CloudRequestSender(std::function<void()> onAllDone, int maxInFlight,
                                       std::shared_ptr<knet::gateway::ServiceGateway> gateway)
    : onAllDone_(std::move(onAllDone)),
      maxInFlight_(std::max(1, maxInFlight)),
      gateway_(orBusinessGateway(std::move(gateway))) {}

CloudRequestSender::~CloudRequestSender() { cancelAll(); }

void CloudRequestSender::enqueue(const CloudRequestTask& task, int priority) {
    const size_t level = static_cast<size_t>(std::clamp(priority, 0, kMaxPriorityLevel));
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.size() <= level) queue_.resize(level + 1);
    queue_[level].push_back(task);
    pump();
}

void CloudRequestSender::cancelAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (unsigned id : pending_) gateway_->cancelRequestById(kPlatformService, id);
    pending_.clear();
    queue_.clear();
}

size_t CloudRequestSender::pendingCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_.size();
}

size_t CloudRequestSender::queuedCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t count = 0;
    for (const auto& level : queue_) count += level.size();
    return count;
}

void CloudRequestSender::pump() {
    const std::weak_ptr<CloudRequestSender> weakSelf = weak_from_this();
    while (pending_.size() < static_cast<size_t>(maxInFlight_)) {
        auto level = std::find_if(queue_.begin(), queue_.end(),
                                  [](const auto& tasks) { return !tasks.empty(); });
        if (level == queue_.end()) return;
        CloudRequestTask task = std::move(level->front());
        level->pop_front();

        CloudCall call;
        call.logTag = kLogTag;
        call.path = std::move(task.path);
        call.body = std::move(task.body);
        call.onError = [weakSelf, onError = task.onError](unsigned id, int code) {
            if (auto self = weakSelf.lock()) {
                self->deliver(id, [&] {
                    if (onError) onError(code);
                });
            }
        };
        call.onSuccess = [weakSelf, onSuccess = task.onSuccess](unsigned id,
                                                                const std::string& body) {
            if (auto self = weakSelf.lock()) {
                self->deliver(id, [&] {
                    if (onSuccess) onSuccess(body);
                });
            }
        };
        // The reply cannot be delivered before the id is in pending_: its
        // delivery waits for mutex_, held here.
        pending_.insert(call.send(gateway_));
    }
}

void CloudRequestSender::deliver(unsigned requestId, const std::function<void()>& deliverTask) {
    std::lock_guard<std::mutex> delivery(deliveryMutex_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Taken back by cancelAll: the walk is over for this call.
        if (pending_.count(requestId) == 0) return;
    }
    deliverTask();
    onRequestFinished(requestId);
}

void CloudRequestSender::onRequestFinished(unsigned requestId) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cancelled while its task ran: nothing of this walk is left to report.
    if (pending_.erase(requestId) == 0) return;
    pump();
    if (pending_.empty()) {
        queue_.clear();
        if (onAllDone_) onAllDone_();
    }
}

}  // namespace kbusiness::HalvoBusiness
