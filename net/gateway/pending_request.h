#pragma once

#include <cstdint>
#include <memory>

#include "net/gateway/device_generic_config_request.h"
#include "net/gateway/request_delegate.h"

namespace knet::gateway {

// A device request waiting for one of its device's two slots.
struct PendingRequest {
    // Gateway request id.
    uint32_t id = 0;
    // The sender's tag: a higher value starts earlier.
    int32_t priority = 0;
    RequestDelegate delegate;
    std::shared_ptr<DeviceGenericConfigRequest> request;
};

}  // namespace knet::gateway
