#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/gateway/service.h"
#include "util/container/callback_message.h"

namespace knet::gateway {

// Services to register and names to remove on one gateway; its callback,
// set by the gateway, applies it on the worker: additions first, then the
// removals in order ("all-service" removes every service).
struct RegisterServcieMsg : kutil::container::CallbackMessage {
    std::unordered_map<std::string, std::shared_ptr<Service>> servicesToAdd;
    std::vector<std::string> servicesToRemove;
};

}  // namespace knet::gateway
