#pragma once

#include <string>
#include <utility>

#include "util/container/message.h"

namespace knet::gateway {

// The token of the consumer cloud's biz API, for "service.bizCloud".
struct BizTokenMsg : kutil::container::Message {
    BizTokenMsg() = default;
    explicit BizTokenMsg(std::string bizToken) : token(std::move(bizToken)) {}

    std::string token;
};

}  // namespace knet::gateway
