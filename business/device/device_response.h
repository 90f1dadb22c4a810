#pragma once

#include <cstdint>
#include <string>

#include "net/utils/error.h"

namespace kbusiness::device {

// The reply of one device request: a result code with the category of its
// text table (0 when the device's reply arrived; a transport, gateway or
// login code otherwise; 1 for a request cancelled before its reply) and the
// reply body. A default response has code 0 and an empty body.
struct DeviceResponse {
    int32_t code = 0;
    int32_t category = 0;
    std::string body;

    DeviceResponse() = default;
    explicit DeviceResponse(knet::gateway::Error error, std::string replyBody = std::string())
        : code(error.code), category(error.category), body(std::move(replyBody)) {}

    knet::gateway::Error error() const { return knet::gateway::Error(code, category); }
    void setError(knet::gateway::Error error) {
        code = error.code;
        category = error.category;
    }
};

}  // namespace kbusiness::device
