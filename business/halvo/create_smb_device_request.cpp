#include "business/halvo/create_smb_device_request.h"

#include <string>
#include <utility>

#include "business/halvo/smb_device_comm_param.h"

namespace kbusiness::HalvoBusiness {

std::shared_ptr<SMBDeviceRequest> createSMBDeviceRequest(const std::shared_ptr<HalvoDeviceInfo>& device,
                                                         bool channelMode, int32_t channel,
                                                         std::shared_ptr<knet::gateway::ServiceGateway> gateway) {
    if (!device) return nullptr;
    const bool recorder = device->getDeviceType() == device::kKindRecorder;
    std::shared_ptr<SMBDeviceCommParam> param;
    if (channelMode && recorder) {
        param = std::make_shared<SMBDeviceCommParam>(device->getChannelChildId(channel), device->getDeviceId(),
                                                     channel, true);
    } else if (channelMode && device->isChildOfParent()) {
        if (channel == -1) channel = device->getChannelId();
        param = std::make_shared<SMBDeviceCommParam>(device->getDeviceId(), device->getParentId(), channel, true);
    } else {
        const bool keepsChannel = recorder || device->isMultiSensor(-1);
        param = std::make_shared<SMBDeviceCommParam>(device->getDeviceId(), device->getParentId(),
                                                     keepsChannel ? channel : -1, false);
    }
    param->password = device->getPassword();
    return std::make_shared<SMBDeviceRequest>(std::move(param), std::move(gateway));
}

}  // namespace kbusiness::HalvoBusiness
