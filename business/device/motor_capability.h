#pragma once

#include <cstdint>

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
};

}  // namespace kbusiness::device
