#pragma once

#include <tuple>
#include <cstdint>
#include <string>
#include <vector>

#include "business/device/json/field.h"

namespace kbusiness::device {

// Image features: lamps, night vision, scene modes, stitching, focus.
struct ImageCapability {
    bool clearLicence = false;
    bool supportInfraredLamp = false;
    bool supportWhiteLamp = false;
    bool supportSmartWhiteLamp = false;
    int32_t supportedNightVisionMode = 0;  // bits: 1 infrared, 2 md, 4 white light, 8 auto
    int32_t sceneParaIndependent = 0;  // scene parameters are set per scene mode
    bool supportSmartWhiteLampDigitalLevel = false;
    bool supportDualStitching = false;  // "dual_stitching" of the stitch section
    bool supportFullColorPeople = false;
    bool supportFocus = false;
    bool supportSupplementLamp = false;
    std::vector<std::string> supplementLampTypeList;
    bool smartWhiteLampSupported = false;
    bool supportImageSceneMode = false;
    std::vector<std::string> imageSceneModelRangeList;
    std::vector<std::string> imageSceneModelCommonRangeList;
    std::vector<std::string> imageSceneModelShedDayRangeList;
    std::vector<std::string> imageSceneModelSheNightRangeList;
    std::vector<std::string> imageSceneModelAutoDayRangeList;
    std::vector<std::string> imageSceneModelAutoNightRangeList;

    // Stored form (the ImageCap cell): the lamp and scene-mode members only;
    // the others come back from the store at their defaults.
    static constexpr auto fields = json::fieldList(
        json::field("clearLicence", &ImageCapability::clearLicence),
        json::field("supportInfraredLamp", &ImageCapability::supportInfraredLamp),
        json::field("supportWhiteLamp", &ImageCapability::supportWhiteLamp),
        json::field("supportSmartWhiteLamp", &ImageCapability::supportSmartWhiteLamp),
        json::field("supportedNightVisionMode", &ImageCapability::supportedNightVisionMode),
        json::field("sceneParaIndependent", &ImageCapability::sceneParaIndependent),
        json::field("supplementLampTypeList", &ImageCapability::supplementLampTypeList),
        json::field("imageSceneModelRangeList", &ImageCapability::imageSceneModelRangeList),
        json::field("imageSceneModelCommonRangeList", &ImageCapability::imageSceneModelCommonRangeList),
        json::field("imageSceneModelShedDayRangeList", &ImageCapability::imageSceneModelShedDayRangeList),
        json::field("imageSceneModelSheNightRangeList", &ImageCapability::imageSceneModelSheNightRangeList),
        json::field("imageSceneModelAutoDayRangeList", &ImageCapability::imageSceneModelAutoDayRangeList),
        json::field("imageSceneModelAutoNightRangeList", &ImageCapability::imageSceneModelAutoNightRangeList));
};

}  // namespace kbusiness::device
