#include "business/halvo/ptz_communication.h"

#include <chrono>
#include <mutex>

#include "business/device/json/dump.h"
#include "business/device/json/text_rules.h"
#include "business/halvo/parse_cloud_error_code.h"
#include "business/halvo/platform_request.h"
#include "net/aio/aio_error.h"
#include "net/gateway/smb_service_gate_way_context.h"
#include "util/log/log.h"

namespace kbusiness::HalvoBusiness::ptz {

namespace {

namespace json = kbusiness::device::json;

constexpr const char* kTag = "ptz";

// One exchange: written by the reply handler and read by the waiter, both
// under the semaphore's mutex. Shared by both, so neither holds an address
// on the other's stack.
struct Exchange {
    bool done = false;
    int32_t result = 0;
};

}  // namespace

PTZCommunication::PTZCommunication()
    : PTZCommunication(kbusiness::gateway::SMBServiceGateWayContext::instance().gateway()) {}

PTZCommunication::PTZCommunication(std::shared_ptr<knet::gateway::ServiceGateway> gateway, int64_t waitLimitMs)
    : gateway_(std::move(gateway)), waitLimitMs_(waitLimitMs), semaphore_(kutil::threads::Semaphore::create()) {}

PTZCommunication::~PTZCommunication() { semaphore_->notifyOne(); }

std::string PTZCommunication::speedText(int32_t speed) {
    const float ratio = static_cast<float>(speed) / 7.0f;
    return json::formatFixed6(static_cast<double>(ratio));
}

int32_t PTZCommunication::motionCtrl(const std::string& deviceId, int32_t direction, bool start, int32_t speed) {
    const json::Json body{{"direction", direction},
                          {"id", deviceId},
                          {"speed", speedText(speed)},
                          {"startOrNot", start ? 1 : 0}};
    return sendSync(kMotionCtrlPath, json::dumpCompact(body));
}

int32_t PTZCommunication::sendSync(const std::string& path, const std::string& body) {
    const std::weak_ptr<PTZCommunication> weakSelf = weak_from_this();
    if (weakSelf.expired()) return kNotShared;
    auto exchange = std::make_shared<Exchange>();
    const uint32_t id = sendPlatformRequest(
        gateway_, path, body,
        [weakSelf, exchange](uint32_t, knet::gateway::Error error, std::shared_ptr<knet::gateway::Response>,
                             std::shared_ptr<std::string> replyBody) {
            const std::shared_ptr<PTZCommunication> self = weakSelf.lock();
            if (!self) return;
            const int32_t code = parseCloudErrorCode(kTag, error.code, replyBody);
            {
                std::lock_guard<std::mutex> lock(self->semaphore_->mutex);
                if (exchange->done) return;
                exchange->result = code;
                exchange->done = true;
            }
            self->semaphore_->notifyAll();
        });

    std::unique_lock<std::mutex> lock(semaphore_->mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitLimitMs_);
    if (!semaphore_->cond.wait_until(lock, deadline, [&exchange] { return exchange->done; })) {
        exchange->done = true;
        exchange->result = knet::aio::error::kTimeout;
        lock.unlock();
        kutil::Log::print(kutil::Log::Error, kTag, "ptz request %s got no answer in %lld ms\n", path.c_str(),
                          static_cast<long long>(waitLimitMs_));
        if (gateway_ && id != 0) gateway_->cancelRequestById(kPlatformService, id);
        return knet::aio::error::kTimeout;
    }
    return exchange->result;
}

}  // namespace kbusiness::HalvoBusiness::ptz
