#include "business/halvo/smb_device_request.h"

#include <utility>

#include "business/halvo/smb_device_request_impl.h"
#include "net/utils/gateway_error_codes.h"

namespace kbusiness::HalvoBusiness {

using kbusiness::device::DeviceResponse;

SMBDeviceRequest::SMBDeviceRequest(std::shared_ptr<kbusiness::device::DeviceCommParam> param,
                                   std::shared_ptr<knet::gateway::ServiceGateway> gateway)
    : DeviceRequest(std::move(param)), gateway_(gateway), processWide_(!gateway) {}

SMBDeviceRequest::~SMBDeviceRequest() = default;

namespace {

std::shared_ptr<SMBDeviceRequestImpl> makeImpl(const std::shared_ptr<kbusiness::device::DeviceCommParam>& param,
                                               const std::weak_ptr<knet::gateway::ServiceGateway>& gateway,
                                               bool processWide, bool& gone) {
    if (processWide) return std::make_shared<SMBDeviceRequestImpl>(param);
    auto held = gateway.lock();
    gone = !held;
    return std::make_shared<SMBDeviceRequestImpl>(param, held);
}

}  // namespace

DeviceResponse SMBDeviceRequest::send(const std::string& text, int flag, int timeoutMs) {
    auto param = getCommParam();
    if (!param) return DeviceResponse();
    bool gone = false;
    auto impl = makeImpl(param, gateway_, processWide_, gone);
    if (gone) return DeviceResponse(knet::gateway::Error(knet::gateway::error::kServiceNotRegistered));
    return impl->sendAndWait(text, flag, timeoutMs);
}

uint32_t SMBDeviceRequest::sendAsync(const std::string& text, Callback callback, int flag, int timeoutMs) {
    auto param = getCommParam();
    if (!param) return 0;
    bool gone = false;
    auto impl = makeImpl(param, gateway_, processWide_, gone);
    if (gone) {
        DeviceResponse reply{knet::gateway::Error(knet::gateway::error::kServiceNotRegistered)};
        if (callback) callback(reply);
        return 0;
    }
    // The gateway holds the reply handler until it has run; the handler
    // holds the implementation, which holds nothing of the handler's.
    return impl->sendAsync(
        text,
        [keep = impl, callback = std::move(callback)](DeviceResponse& reply) {
            if (callback) callback(reply);
        },
        flag, timeoutMs);
}

int SMBDeviceRequest::getRequestId() {
    const auto& impl = current();
    return impl ? static_cast<int>(impl->requestId()) : 0;
}

}  // namespace kbusiness::HalvoBusiness
