#pragma once

#include <functional>
#include <string>

namespace kbusiness::HalvoBusiness {

// One queued platform call of a CloudRequestSender. Either callback may be
// empty.
struct CloudRequestTask {
    std::string path;
    // Compact JSON; may be empty.
    std::string body;
    std::function<void(int code)> onError;
    std::function<void(const std::string& body)> onSuccess;
};

}  // namespace kbusiness::HalvoBusiness
