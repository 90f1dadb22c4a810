#pragma once

#include <cstdint>
#include <array>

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
};

}  // namespace kbusiness::device
