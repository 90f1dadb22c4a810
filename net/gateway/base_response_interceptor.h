#pragma once

#include <memory>
#include <string>

#include "net/gateway/base_interceptor.h"
#include "net/gateway/request.h"
#include "net/gateway/response.h"

namespace knet::gateway {

// Sees every reply a service receives, after the request's own handler.
//
// Threads: onResponse runs on the thread that delivered the reply (a network
// thread), under the service's interceptor lock, so the interceptors of one
// service never run at the same time. It must not block and must not change
// the interceptor list of the service that calls it.
class BaseResponseInterceptor : public BaseInterceptor {
public:
    // The result is the interceptor's own; services ignore it.
    virtual int onResponse(std::shared_ptr<Request> request, std::shared_ptr<Response> response,
                           std::shared_ptr<std::string> body) = 0;
};

}  // namespace knet::gateway
