#pragma once

#include <cstdint>
#include <memory>

#include "net/gateway/request.h"
#include "net/gateway/request_delegate.h"

namespace knet::gateway {

// Carries one device JSON request through a cloud to the device and hands
// the device's own reply text back. The device configuration service holds
// one (weakly) for the cloud passthrough road; the cloud service that made it
// owns it.
//
// Threads: send is called on the gateway worker thread of the service that
// owns the implementation. The delegate is completed exactly once: at once,
// on that thread, when the call cannot be made, or later on the thread that
// delivers the cloud's answer (usually the runner thread of an HTTP client).
class DevicePassthroughProtocol {
public:
    virtual ~DevicePassthroughProtocol() = default;

    // `id` is the gateway id of the device request; the cloud call reuses it.
    // Returns 0 when the cloud call was handed on, otherwise the error code
    // the delegate has already been completed with. Callers may ignore it.
    virtual int32_t send(uint32_t id, std::shared_ptr<Request> request,
                         RequestDelegate delegate) = 0;
};

}  // namespace knet::gateway
