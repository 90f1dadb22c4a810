#pragma once

#include <cstdint>

namespace kbusiness::device {

// Detections a device offers.
struct DetectionCapability {
    bool supportDetectionMutex = false;
    bool supportBoxDisplay = false;
    bool supportVehicleDetection = false;
    bool supportConstantAlarm = false;
    bool supportDisassembleDetection = false;
    bool supportPeopleVisitDetection = false;
    bool supportEbikeDetection = false;
    bool supportLingerDetection = false;
    bool supportMotionDetection = false;
    bool supportTamperDetection = false;
    bool supportFallingObjectDetection = false;
    bool supportRegionDisplay = false;
    bool supportVehicleFlow = false;
    bool supportPassingVehicleDetection = false;
    bool supportParkingOccupyDetection = false;
    bool supportRawBoxData = false;
};

}  // namespace kbusiness::device
