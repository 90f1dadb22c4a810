#pragma once

#include <cstdint>
#include <string>

namespace kbusiness::device {

// Image switch settings: day/night, rotation, flip, night vision, white light.
struct ImageSwitch {
    std::string switchMode;
    std::string rotateType;
    std::string flipType;
    std::string nightVisionMode;
    int32_t scheduleStartTime = 0;
    int32_t scheduleEndTime = 0;
    int32_t wtlIntensityLevel = 0;
    bool clearLicencePlateMode = false;
};

}  // namespace kbusiness::device
