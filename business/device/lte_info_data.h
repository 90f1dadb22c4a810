#pragma once

#include <cstdint>

namespace kbusiness::device {

// The mobile data settings of a device.
struct LTEInfoData {
    bool dataSwitch = false;
    bool conReboot = false;
    bool debuger = false;
    bool apnEnable = false;
    bool dataRoaming = false;
    bool natSwitch = false;
    bool internetWiredEnable = false;
    int32_t mtu = 0;
    int32_t usbSpeed = 0;
};

}  // namespace kbusiness::device
