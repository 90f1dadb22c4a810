#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "business/device/device_comm_param.h"
#include "business/device/device_request.h"
#include "net/gateway/service_gateway.h"

namespace kbusiness::HalvoBusiness {

// The device request channel of the business product line: each send runs
// on a fresh SMBDeviceRequestImpl over the channel's parameter record, which
// reaches the device through the business cloud's passthrough (to a camera
// behind a recorder in channel mode). A channel without a parameter record
// sends nothing: send answers code 0 with an empty body, sendAsync 0.
//
// Threads: send blocks its caller (a pool thread, never the gateway's
// worker). Concurrent sends on one channel are independent, each with its
// own implementation; the channel itself keeps none, so cancel has nothing
// to cancel and getRequestId is 0.
class SMBDeviceRequest : public kbusiness::device::DeviceRequest {
public:
    // Sends through the process-wide business gateway, or through `gateway`
    // when one is given (held weakly by each implementation).
    explicit SMBDeviceRequest(std::shared_ptr<kbusiness::device::DeviceCommParam> param,
                              std::shared_ptr<knet::gateway::ServiceGateway> gateway = nullptr);
    ~SMBDeviceRequest() override;

    kbusiness::device::DeviceResponse send(const std::string& text, int flag, int timeoutMs) override;
    // The implementation is kept until its reply has been delivered, so the
    // callback (run on the gateway's thread) is reached.
    uint32_t sendAsync(const std::string& text, Callback callback, int flag, int timeoutMs) override;
    int getRequestId() override;

private:
    const std::weak_ptr<knet::gateway::ServiceGateway> gateway_;
    const bool processWide_;
};

}  // namespace kbusiness::HalvoBusiness
