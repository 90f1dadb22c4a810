#pragma once

#include <cstdint>

namespace kbusiness::device {

// Cloud features of a device.
struct CloudCapability {
    // The state of the cloud features, written into a record that exists.
    bool cloudConnStatus = false;
    bool proxyUpgradeSupported = false;
    bool mpcsSupported = false;
    // Which cloud features the device offers.
    bool supportLowpowerCloud = false;
    bool supportProxyUpgrade = false;
    bool supportMsgPictureCloudStorage = false;
};

}  // namespace kbusiness::device
