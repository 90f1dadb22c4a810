#pragma once

#include <cstdint>
#include <memory>

#include "business/halvo/halvo_device_info.h"
#include "business/halvo/smb_device_request.h"
#include "net/gateway/service_gateway.h"

namespace kbusiness::HalvoBusiness {

// The business-cloud request channel of one device, addressed by the
// device's place in the device tree: in channel mode a recorder's requests
// go to the camera on `channel` (its child id) through the recorder, and a
// channel camera's through its recorder on its own channel (`channel` -1);
// otherwise a recorder or a multi-sensor camera keeps `channel` and any
// other device gets -1. A device that is neither recorder nor channel
// camera is addressed as outside channel mode. Null for a null device.
// Sends through `gateway` when one is given, else the business gateway.
std::shared_ptr<SMBDeviceRequest> createSMBDeviceRequest(
    const std::shared_ptr<HalvoDeviceInfo>& device, bool channelMode, int32_t channel,
    std::shared_ptr<knet::gateway::ServiceGateway> gateway = nullptr);

}  // namespace kbusiness::HalvoBusiness
