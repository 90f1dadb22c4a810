#pragma once

#include <memory>

#include "net/gateway/request_delegate.h"
#include "net/gateway/smb_cloud_request.h"

namespace knet::gateway {

class SMBCloudService;

// One business-cloud passthrough call in flight, from the service's pool.
//
// Threads: the gateway worker fills it when the call starts and clears it
// when the posted release runs; in between only the reply step on the HTTP
// client's runner thread reads it.
class SMBCloudPassthroughContext {
public:
    SMBCloudPassthroughContext() = default;
    virtual ~SMBCloudPassthroughContext();

    // Empties it for the next call.
    void clear();

    bool inUse = false;
    std::weak_ptr<SMBCloudService> service;
    std::shared_ptr<SMBCloudRequest> request;
    // The handler of the device request.
    RequestDelegate delegate;
};

}  // namespace knet::gateway
