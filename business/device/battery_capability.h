#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kbusiness::device {

// Battery capability.
struct BatteryCapability {
    int32_t batteryNum = 0;
    std::string batteryType;
    bool supportCharge = false;
    bool supportStatus = false;
    bool supportInsertStatus = false;
    bool supportIllegalStatus = false;
    bool supportOverrunStatus = false;
    bool supportPercent = false;
    bool supportInputWatt = false;
    bool supportOutputWatt = false;
    bool supportTemp = false;
    bool supportEnvTemp = false;
    std::vector<int32_t> lowPercentRange;
    int32_t lowToNormalPercent = 0;
    bool supportModel = false;
    bool supportVersion = false;
    bool supportCapacity = false;
    bool batteryManageEntryUnsupported = true;
};

}  // namespace kbusiness::device
