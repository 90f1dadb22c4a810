#include "business/device/device_comm_param.h"

#include <utility>

namespace kbusiness::device {

DeviceCommParam::DeviceCommParam() = default;

DeviceCommParam::~DeviceCommParam() = default;

std::string DeviceCommParam::token() const {
    std::lock_guard<std::mutex> lock(tokenMutex_);
    return token_;
}

void DeviceCommParam::setToken(std::string token) {
    std::lock_guard<std::mutex> lock(tokenMutex_);
    token_ = std::move(token);
}

}  // namespace kbusiness::device
