#include "media/transport/net_device_service.h"

#include "util/container/callback_message.h"
#include "util/log/log.h"

namespace kmedia::transport {

namespace {
constexpr const char* kTag = "NetDeviceService";
}  // namespace

std::atomic<bool> NetDeviceService::ownThread_{false};

NetDeviceService& NetDeviceService::instance() {
    static NetDeviceService service;
    return service;
}

NetDeviceService::NetDeviceService() = default;

void NetDeviceService::setWakeEvent(std::shared_ptr<kutil::threads::Semaphore> event) {
    inbox_.setNotEmptySemaphore(std::move(event));
}

bool NetDeviceService::post(std::shared_ptr<kutil::container::Message> message) {
    return message && inbox_.push(std::move(message));
}

int64_t NetDeviceService::nextWakeTime() {
    // The device businesses give their wake times; there are none yet.
    return kNoDeadlineMs;
}

bool NetDeviceService::isIdle() { return inbox_.size() == 0; }

int NetDeviceService::processOnce() {
    if (inbox_.size() == 0) return 0;
    std::shared_ptr<kutil::container::Message> message;
    try {
        message = inbox_.pop();
    } catch (const std::out_of_range&) {
        return 0;
    }
    if (message->seqNum < lastSeq_) {
        kutil::Log::print(kutil::Log::Debug, kTag, "Recv msg id:%d, seq:%d", message->id,
                          static_cast<int>(message->seqNum));
    }
    lastSeq_ = message->seqNum;
    auto* call = dynamic_cast<kutil::container::CallbackMessage*>(message.get());
    if (!call || !call->callback) {
        kutil::Log::print(kutil::Log::Error, kTag, "Unknown msg handle msg id:%d, seq:%d", message->id,
                          static_cast<int>(message->seqNum));
        return -1;
    }
    call->invoke();
    return 0;
}

}  // namespace kmedia::transport
