#pragma once

#include <cstdint>
#include <memory>

#include "net/gateway/basic_cloud_request.h"
#include "net/gateway/request_delegate.h"

namespace knet::gateway {

class BasicCloudService;

// One cloud call in flight for a device request (a passthrough or a
// device-cache call), in the pool of its BasicCloudService; each road keeps
// its own pool.
//
// Threads: taken and filled on the gateway worker; the cloud call's
// completion (usually on an HTTP runner thread) reads it and takes the
// delegate out; the reset posted after that runs on the worker again. The
// context stays in use in between, so the pool never hands it out while the
// completion may still read it.
class BasicCloudCallContext {
public:
    virtual ~BasicCloudCallContext();

    bool inUse = false;
    // Gateway id of the device request, which the cloud call reuses; kept so
    // that a service released mid-call can still answer the device request.
    uint32_t id = 0;
    std::weak_ptr<BasicCloudService> service;
    // The cloud request built for the call.
    std::shared_ptr<BasicCloudRequest> request;
    // The device request's completion; empty once it has been called.
    RequestDelegate delegate;
    // The passthrough kind or the cache operation of the device request.
    int32_t kind = 0;
};

}  // namespace knet::gateway
