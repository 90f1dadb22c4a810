#pragma once

#include <string>
#include <utility>

#include "util/container/message.h"

namespace knet::gateway {

// The account token of the consumer-cloud services. Posted to a service
// through ServiceGateway::postServiceConfig; each service that signs or
// addresses requests with the token keeps the latest one.
struct BasicCloudTokenMsg : kutil::container::Message {
    BasicCloudTokenMsg() = default;
    explicit BasicCloudTokenMsg(std::string accountToken) : token(std::move(accountToken)) {}

    std::string token;
};

}  // namespace knet::gateway
