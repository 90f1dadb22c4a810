#pragma once

#include <string>

#include "util/container/message.h"

namespace knet::gateway {

// How the client describes itself to the consumer cloud: the texts go into
// the query of every request (empty ones are left out) and the terminal id
// into the "X-ExtraInfo" header.
struct BasicCloudClientInfoMsg : kutil::container::Message {
    std::string appType;
    std::string termId;
    std::string ospf;
    std::string appVer;
    std::string netType;
    std::string locale;
    std::string model;
};

}  // namespace knet::gateway
