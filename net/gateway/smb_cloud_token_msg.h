#pragma once

#include <string>
#include <utility>

#include "util/container/message.h"

namespace knet::gateway {

// The login cookie of the business cloud. Posted to "service.smbCloud"
// through ServiceGateway::postServiceConfig; the service sends the latest one
// as the "Cookie" of every request (an empty one sends none).
struct SMBCloudTokenMsg : kutil::container::Message {
    SMBCloudTokenMsg() = default;
    explicit SMBCloudTokenMsg(std::string loginToken) : token(std::move(loginToken)) {}

    std::string token;
};

}  // namespace knet::gateway
