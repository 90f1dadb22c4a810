#pragma once

#include <cstdint>
#include <memory>

#include "net/gateway/request.h"
#include "net/gateway/request_delegate.h"

namespace knet::gateway {

// One request as the gateway keeps it and hands it to a service. Copies and
// moves carry all four members.
struct QueuedRequest {
    // Assigned by the gateway when it queues the request; never 0.
    uint32_t id = 0;
    // Priority given by the sender (1 from ServiceGateway::sendRequest). A
    // service may start higher tags first; the gateway carries it unchanged.
    int tag = 0;
    std::shared_ptr<Request> request;
    RequestDelegate delegate;
};

}  // namespace knet::gateway
