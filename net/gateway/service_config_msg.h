#pragma once

#include <memory>
#include <string>

#include "util/container/message.h"

namespace knet::gateway {

// Configuration for one named service; the worker hands `config` to that
// service's handleConfig and drops the message when the name is unknown.
struct ServiceConfigMsg : kutil::container::Message {
    std::shared_ptr<kutil::container::Message> config;
    std::string serviceName;
};

}  // namespace knet::gateway
