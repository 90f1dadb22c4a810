#pragma once

#include <cstdint>
#include <memory>

#include "net/gateway/request.h"
#include "net/gateway/request_delegate.h"

namespace knet::gateway {

// Reads or writes a cloud's stored copy of a device's configuration,
// capabilities and status in place of asking the device, and hands back a
// reply text of the shape the device request layer reads. The device
// configuration service holds one (weakly) for the cloud cache road; the
// cloud service that made it owns it.
//
// Threads and completion: as DevicePassthroughProtocol.
class DeviceCloudCacheProtocol {
public:
    virtual ~DeviceCloudCacheProtocol() = default;

    // `id` is the gateway id of the device request; the cloud call reuses it.
    // Returns 0 when the cloud call was handed on, otherwise the error code
    // the delegate has already been completed with. Callers may ignore it.
    virtual int32_t send(uint32_t id, std::shared_ptr<Request> request,
                         RequestDelegate delegate) = 0;
};

}  // namespace knet::gateway
