#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "net/gateway/basic_cloud_request.h"
#include "net/gateway/basic_cloud_service.h"
#include "net/gateway/device_config_request.h"
#include "net/gateway/gateway_error.h"
#include "net/gateway/request_delegate.h"

namespace knet::gateway {

// Hands the device request `request` to its BasicCloudService as the cloud
// call `build` makes of it; `start(service, original, device, cloud,
// delegate)` starts that call on the service's road. Answers `delegate` at
// once, and returns the code, when the call cannot go:
// error::kPassthroughServiceGone once the service is gone,
// error::kWrongRequest for a request that is not a DeviceConfigRequest or
// that `build` refuses (null). 0 once the call is started.
//
// Threads: the gateway worker of the owning service.
template <class Build, class Start>
int32_t sendBasicCloudCall(const std::weak_ptr<BasicCloudService>& owner, uint32_t id,
                           const std::shared_ptr<Request>& request, RequestDelegate delegate,
                           Build build, Start start) {
    std::shared_ptr<BasicCloudService> service = owner.lock();
    if (!service) {
        delegate.completeWithError(id, Error(error::kPassthroughServiceGone));
        return error::kPassthroughServiceGone;
    }
    auto device = std::dynamic_pointer_cast<DeviceConfigRequest>(request);
    std::shared_ptr<BasicCloudRequest> cloud = device ? build(*device) : nullptr;
    if (!cloud) {
        delegate.completeWithError(id, Error(error::kWrongRequest));
        return error::kWrongRequest;
    }
    start(*service, request.get(), *device, std::move(cloud), std::move(delegate));
    return 0;
}

}  // namespace knet::gateway
