#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "net/gateway/base_interceptor.h"
#include "util/container/callback_message.h"

namespace knet::gateway {

// Interceptor changes for one gateway, keyed by service name ("all-service"
// for every registered service); its callback, set by the gateway, applies
// every addition and then every removal on the worker.
struct AlterInterceptorMsg : kutil::container::CallbackMessage {
    // service name -> (interceptor name, interceptor)
    std::unordered_map<std::string, std::pair<std::string, std::shared_ptr<BaseInterceptor>>>
        interceptorsToAdd;
    // service name -> interceptor name
    std::unordered_map<std::string, std::string> interceptorsToRemove;
    int kind = 0;
};

}  // namespace knet::gateway
