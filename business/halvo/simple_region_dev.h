#pragma once

#include <cstdint>
#include <string>

namespace kbusiness::HalvoBusiness {

// The identity of a device id as the device list gives it: its recorder,
// its channel there and its raw type code. A plain value.
struct SimpleRegionDev {
    std::string devId;
    // Empty or "0" for a device of its own.
    std::string parentId;
    int32_t channelId = -1;
    int32_t subType = -1;
};

}  // namespace kbusiness::HalvoBusiness
