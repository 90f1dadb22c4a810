#pragma once

namespace knet::gateway {

// The base of everything a service runs beside its requests (see
// Service::addInterceptor). Only BaseResponseInterceptor is called today.
class BaseInterceptor {
public:
    virtual ~BaseInterceptor();
};

}  // namespace knet::gateway
