#pragma once

#include <cstdint>
#include <string>

#include "business/device/device_comm_param.h"

namespace kbusiness::HalvoBusiness {

// The request channel parameters of the business product line, whose
// requests reach their devices through the business cloud: the owner of
// the device (the recorder above a channel camera) and the flags that pick
// the cloud's special passthrough paths.
class SMBDeviceCommParam : public kbusiness::device::DeviceCommParam {
public:
    // Every other field keeps its default.
    SMBDeviceCommParam(std::string deviceId, std::string ownerId, int32_t channel, bool channelMode);
    ~SMBDeviceCommParam() override;

    // The device that channel-mode requests are sent to, and that other
    // requests name as the owner; empty for a device of its own.
    std::string ownerId;
    // The cloud's media-encryption, encryption-information and
    // user-information check paths.
    bool mediaEncrypt = false;
    bool encryptInfo = false;
    bool checkUserInfo = false;
};

}  // namespace kbusiness::HalvoBusiness
