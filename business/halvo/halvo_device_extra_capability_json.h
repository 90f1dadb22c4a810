#pragma once

#include <memory>

#include "business/device/harddisk_capability_info.h"
#include "business/device/ipc_system_capability.h"
#include "business/device/nvr_chm_capability.h"

namespace kbusiness::HalvoBusiness {

// The ExtraCapability cell of the device store: a recorder's
// channel-management, system and disk abilities, each present only when set.
struct HalvoDeviceExtraCapabilityJson {
    std::shared_ptr<device::NVRChmCapability> chmCap;
    std::shared_ptr<device::IPCSystemCapability> systemCap;
    std::shared_ptr<device::HarddiskCapabilityInfo> harddiskCap;
};

}  // namespace kbusiness::HalvoBusiness
