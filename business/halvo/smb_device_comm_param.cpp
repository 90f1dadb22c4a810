#include "business/halvo/smb_device_comm_param.h"

#include <utility>

namespace kbusiness::HalvoBusiness {

SMBDeviceCommParam::SMBDeviceCommParam(std::string deviceId, std::string ownerIdText, int32_t channelNumber,
                                       bool channelModeFlag)
    : ownerId(std::move(ownerIdText)) {
    this->deviceId = std::move(deviceId);
    channel = channelNumber;
    channelMode = channelModeFlag;
}

SMBDeviceCommParam::~SMBDeviceCommParam() = default;

}  // namespace kbusiness::HalvoBusiness
