#pragma once

#include <cstdint>
#include <string>

#include "business/device/area_compensation_regions.h"

namespace kbusiness::device {

// Image options of a device or channel for one period of the day: exposure,
// white balance, infrared and white-light illumination, wide dynamic range,
// the smart illumination modes and area compensation. The settings pages
// copy it by value.
struct ImageOption {
    int32_t chroma = 0;
    int32_t wbRGain = 0;  // manual white balance gains
    int32_t wbGGain = 0;
    int32_t wbBGain = 0;
    int32_t infDelay = 0;
    int32_t infStartTime = 0;
    int32_t infEndTime = 0;
    int32_t wtlDelay = 0;
    int32_t wtlStartTime = 0;
    int32_t wtlEndTime = 0;
    int32_t saturation = 0;
    int32_t luma = 0;
    bool wideDynamic = false;
    int32_t wdGain = 0;
    int32_t contrast = 0;
    int32_t sharpness = 0;
    int32_t expGain = 0;
    int32_t expLevel = 0;
    // Locked white balance: written to the device, never read back.
    int32_t lockRedGain = 0;
    int32_t lockGbGain = 0;
    int32_t lockGrGain = 0;
    int32_t lockBlueGain = 0;
    int32_t smartwtlLevel = 0;
    int32_t smartwtlDigitalLevel = 0;  // a step from 1 to 5 once read
    int32_t smartirLevel = 0;
    std::string backlight;
    std::string wbType;
    std::string infType;
    std::string wtlType;
    std::string infSensitivity;
    std::string wtlSensitivity;
    std::string expType;
    std::string shutter;
    std::string smartwtl;
    std::string smartir;
    std::string areaCompensation;
    AreaCompensationRegions acRegions;
};

}  // namespace kbusiness::device
