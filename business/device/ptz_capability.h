#pragma once

#include <tuple>
#include <cstdint>
#include <array>
#include <string_view>

#include "business/device/json/field.h"
#include "business/device/json/stored_kinds.h"

namespace kbusiness::device {

// Pan-tilt-zoom capability.
struct PTZCapability {
    std::array<float, 2> pfPositionPanRange{};  // minimum, maximum
    std::array<float, 2> pfPositionTiltRange{};
    std::array<float, 2> pfPositionZoomRange{};
    float fSpeedPanMax = 0.0f;
    float fSpeedTiltMax = 0.0f;
    float fSpeedZoomMax = 0.0f;
    int32_t homePositionMode = 0;
    bool supportAbsoluteMove = false;
    bool supportRelativeMove = false;
    bool supportContinuousMove = false;
    bool supportPreset = false;
    int32_t presetNumberMax = 0;
    bool supportCalibrate = false;
    bool supportScanTour = false;
    bool supportMultiPointTour = false;
    bool supportPanorama = false;
    int32_t pictureNum = 0;
    double overlapWidthPercent = 0.0;
    int32_t panoramaXCoordStart = 0;
    int32_t panoramaXCoordEnd = 0;
    double distortionCorrectionK1 = 0.0;
    double distortionCorrectionK2 = 0.0;
    bool supportPathTour = false;
    int32_t tourSpotMaxNum = 0;
    int32_t tourStayTimeMin = 0;
    int32_t tourStayTimeMax = 0;
    bool supportPark = false;
    std::array<int32_t, 12> piParkSupportList{};  // 1 per park mode the device supports, by park-mode code ("tour" is 3)
    int32_t parkMin = 0;
    int32_t parkMax = 0;
    bool supportPlan = false;
    std::array<int32_t, 12> piPlanSupportList{};
    int32_t planSupportMaxNumber = 0;
    std::array<float, 2> pfZoomMultipleRange{};
    std::array<float, 2> pfAppZoomMultipleRange{};
    float fZoomMultiple = 0.0f;
    int32_t zoomSupportMethods = 0;  // bits: 1 smooth, 2 direct
    bool supportedPosition3D = false;
    bool supportedPanTiltRotateSync = false;

    // The code of a park-action name (0..11, the index of its flag), -1 for
    // a name outside the table.
    static int32_t scanModeCodes(std::string_view name);

    // Stored form (the PTZCap cell): every member but the second zoom range;
    // a fixed array is read only from an array that fills it.
    static constexpr auto fields = json::fieldList(
        json::field<json::WholeArray>("pfPositionPanRange", &PTZCapability::pfPositionPanRange),
        json::field<json::WholeArray>("pfPositionTiltRange", &PTZCapability::pfPositionTiltRange),
        json::field<json::WholeArray>("pfPositionZoomRange", &PTZCapability::pfPositionZoomRange),
        json::field("fSpeedPanMax", &PTZCapability::fSpeedPanMax),
        json::field("fSpeedTiltMax", &PTZCapability::fSpeedTiltMax),
        json::field("fSpeedZoomMax", &PTZCapability::fSpeedZoomMax),
        json::field("homePositionMode", &PTZCapability::homePositionMode),
        json::field("supportAbsoluteMove", &PTZCapability::supportAbsoluteMove),
        json::field("supportRelativeMove", &PTZCapability::supportRelativeMove),
        json::field("supportContinuousMove", &PTZCapability::supportContinuousMove),
        json::field("supportPreset", &PTZCapability::supportPreset),
        json::field("presetNumberMax", &PTZCapability::presetNumberMax),
        json::field("supportCalibrate", &PTZCapability::supportCalibrate),
        json::field("supportScanTour", &PTZCapability::supportScanTour),
        json::field("supportMultiPointTour", &PTZCapability::supportMultiPointTour),
        json::field("supportPanorama", &PTZCapability::supportPanorama),
        json::field("pictureNum", &PTZCapability::pictureNum),
        json::field("overlapWidthPercent", &PTZCapability::overlapWidthPercent),
        json::field("panoramaXCoordStart", &PTZCapability::panoramaXCoordStart),
        json::field("panoramaXCoordEnd", &PTZCapability::panoramaXCoordEnd),
        json::field("distortionCorrectionK1", &PTZCapability::distortionCorrectionK1),
        json::field("distortionCorrectionK2", &PTZCapability::distortionCorrectionK2),
        json::field("supportPathTour", &PTZCapability::supportPathTour),
        json::field("tourSpotMaxNum", &PTZCapability::tourSpotMaxNum),
        json::field("tourStayTimeMin", &PTZCapability::tourStayTimeMin),
        json::field("tourStayTimeMax", &PTZCapability::tourStayTimeMax),
        json::field("supportPark", &PTZCapability::supportPark),
        json::field<json::WholeArray>("piParkSupportList", &PTZCapability::piParkSupportList),
        json::field("parkMin", &PTZCapability::parkMin),
        json::field("parkMax", &PTZCapability::parkMax),
        json::field("supportPlan", &PTZCapability::supportPlan),
        json::field<json::WholeArray>("piPlanSupportList", &PTZCapability::piPlanSupportList),
        json::field("planSupportMaxNumber", &PTZCapability::planSupportMaxNumber),
        json::field<json::WholeArray>("pfZoomMultipleRange", &PTZCapability::pfZoomMultipleRange),
        json::field("fZoomMultiple", &PTZCapability::fZoomMultiple),
        json::field("zoomSupportMethods", &PTZCapability::zoomSupportMethods),
        json::field("supportedPosition3D", &PTZCapability::supportedPosition3D),
        json::field("supportedPanTiltRotateSync", &PTZCapability::supportedPanTiltRotateSync));
};

}  // namespace kbusiness::device
