#pragma once

#include <cstdint>
#include <string>

namespace kbusiness::device {

// Image switch settings: day/night, rotation, flip, night vision, white
// light, and the scene mode the device applies in each period of the day
// ("common", "shedday", "shednight", "autoday", "autonight").
struct ImageSwitch {
    std::string switchMode;
    std::string rotateType;
    std::string flipType;
    std::string nightVisionMode;
    int32_t scheduleStartTime = 0;
    int32_t scheduleEndTime = 0;
    int32_t wtlIntensityLevel = 0;
    bool clearLicencePlateMode = false;
    std::string sceneModeCommon;
    std::string sceneModeShedDay;
    std::string sceneModeShedNight;
    std::string sceneModeAutoDay;
    std::string sceneModeAutoNight;
};

}  // namespace kbusiness::device
