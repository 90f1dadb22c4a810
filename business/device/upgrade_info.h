#pragma once

#include <cstdint>

namespace kbusiness::device {

// Upgrade state of a device or channel.
struct UpgradeInfo {
    int32_t status = -1;  // -1 until the device reports one
    bool hasNewVersion = false;
    bool upgrading = false;
};

}  // namespace kbusiness::device
