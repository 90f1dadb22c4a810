#include "net/gateway/device_config_request.h"

namespace knet::gateway {

DeviceConfigRequest::~DeviceConfigRequest() = default;

std::string DeviceConfigRequest::targetKey() const {
    return deviceId.empty() ? deviceHost : deviceId;
}

bool DeviceConfigRequest::isSendable() const {
    if (mode == kModeDevice) return !deviceHost.empty();
    if (mode == kModePassthrough) return !cloudDeviceId.empty();
    return true;
}

}  // namespace knet::gateway
