#pragma once

#include <tuple>
#include <cstdint>

#include "business/device/json/field.h"

namespace kbusiness::device {

// Motor (pan-tilt) capability of a camera with a motor.
struct MotorCapability {
    int32_t minXCoord = 0;
    int32_t maxXCoord = 0;
    int32_t minYCoord = 0;
    int32_t maxYCoord = 0;
    int32_t maxXSpeed = 0;
    int32_t maxYSpeed = 0;
    bool supportSimultaneous = false;
    bool supportPreset = false;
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

    // Stored form (the MotorCap cell), the whole record.
    static constexpr auto fields = json::fieldList(
        json::field("minXCoord", &MotorCapability::minXCoord),
        json::field("maxXCoord", &MotorCapability::maxXCoord),
        json::field("minYCoord", &MotorCapability::minYCoord),
        json::field("maxYCoord", &MotorCapability::maxYCoord),
        json::field("maxXSpeed", &MotorCapability::maxXSpeed),
        json::field("maxYSpeed", &MotorCapability::maxYSpeed),
        json::field("supportSimultaneous", &MotorCapability::supportSimultaneous),
        json::field("supportPreset", &MotorCapability::supportPreset),
        json::field("supportCalibrate", &MotorCapability::supportCalibrate),
        json::field("supportScanTour", &MotorCapability::supportScanTour),
        json::field("supportMultiPointTour", &MotorCapability::supportMultiPointTour),
        json::field("supportPanorama", &MotorCapability::supportPanorama),
        json::field("pictureNum", &MotorCapability::pictureNum),
        json::field("overlapWidthPercent", &MotorCapability::overlapWidthPercent),
        json::field("panoramaXCoordStart", &MotorCapability::panoramaXCoordStart),
        json::field("panoramaXCoordEnd", &MotorCapability::panoramaXCoordEnd),
        json::field("distortionCorrectionK1", &MotorCapability::distortionCorrectionK1),
        json::field("distortionCorrectionK2", &MotorCapability::distortionCorrectionK2));
};

}  // namespace kbusiness::device
