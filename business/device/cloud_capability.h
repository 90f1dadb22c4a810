#pragma once

#include <cstdint>

namespace kbusiness::device {

// Cloud features of a device.
struct CloudCapability {
    bool supportLowpowerCloud = false;
    bool supportProxyUpgrade = false;
    bool supportMsgPictureCloudStorage = false;
};

}  // namespace kbusiness::device
