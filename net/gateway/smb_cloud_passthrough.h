#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/gateway/device_passthrough_protocol.h"
#include "net/gateway/response.h"
#include "net/utils/error.h"

namespace knet::gateway {

class SMBCloudService;
class SMBDeviceConfigRequest;

// The business cloud's device passthrough: wraps a device request
// (SMBDeviceConfigRequest) into a business-cloud API call on the path of its
// passthrough kind, sends it through its SMBCloudService, and hands the
// device's reply out of the cloud's envelope to the device request's
// delegate. It does not keep the service alive.
//
// Threads: send runs on the gateway worker (called by the device
// configuration service); the reply is unwrapped on the thread that
// completes the cloud call.
class SMBCloudPassthrough : public DevicePassthroughProtocol {
public:
    explicit SMBCloudPassthrough(std::weak_ptr<SMBCloudService> owner);
    ~SMBCloudPassthrough() override;

    int32_t send(uint32_t id, std::shared_ptr<Request> request, RequestDelegate delegate) override;

    // The cloud path of a passthrough kind (0 and unknown kinds: the plain one).
    static const char* pathOf(int32_t kind);
    // The cloud request's body for a device request, compact with its
    // members in name order.
    static std::string bodyOf(const SMBDeviceConfigRequest& request);
    // The reply step's rules: the error and the body the device request's
    // handler gets for the cloud call's outcome.
    static Error unwrapReply(Error error, std::shared_ptr<std::string>& body);

private:
    const std::weak_ptr<SMBCloudService> service_;
};

}  // namespace knet::gateway
