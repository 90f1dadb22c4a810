#include "net/gateway/smb_device_config_request.h"

namespace knet::gateway {

SMBDeviceConfigRequest::~SMBDeviceConfigRequest() = default;

std::string SMBDeviceConfigRequest::targetKey() const {
    return deviceId.empty() ? deviceHost : deviceId;
}

bool SMBDeviceConfigRequest::isSendable() const {
    if (mode == kModeDevice) return false;
    if (mode == kModePassthrough) return !deviceId.empty();
    return true;
}

}  // namespace knet::gateway
