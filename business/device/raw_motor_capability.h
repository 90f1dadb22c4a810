#pragma once

#include <string>
#include <tuple>

#include "business/device/json/field.h"

namespace kbusiness::device {

// "capability" of the "motor" module, as sent: integers and decimals as
// texts, "simultaneous" a "1" flag, the five tour and panorama features
// "enabled" flags.
struct RawMotorCapability {
    std::string xCoordMin;
    std::string xCoordMax;
    std::string yCoordMin;
    std::string yCoordMax;
    std::string xMaxSpeed;
    std::string yMaxSpeed;
    std::string simultaneous;
    std::string preset;
    std::string calibrate;
    std::string scanTour;
    std::string multipointTour;
    std::string panorama;
    std::string pictureNumber;
    std::string overlapWidthPercent;
    std::string panoramaXCoordStart;
    std::string panoramaXCoordEnd;
    std::string distortionCorrectionK1;
    std::string distortionCorrectionK2;

    static constexpr auto fields = json::fieldList(
        json::field("x_coord_min", &RawMotorCapability::xCoordMin),
        json::field("x_coord_max", &RawMotorCapability::xCoordMax),
        json::field("y_coord_min", &RawMotorCapability::yCoordMin),
        json::field("y_coord_max", &RawMotorCapability::yCoordMax),
        json::field("x_max_speed", &RawMotorCapability::xMaxSpeed),
        json::field("y_max_speed", &RawMotorCapability::yMaxSpeed),
        json::field("simultaneous", &RawMotorCapability::simultaneous),
        json::field("preset", &RawMotorCapability::preset), json::field("calibrate", &RawMotorCapability::calibrate),
        json::field("scan_tour", &RawMotorCapability::scanTour),
        json::field("multipoint_tour", &RawMotorCapability::multipointTour),
        json::field("panorama", &RawMotorCapability::panorama),
        json::field("picture_number", &RawMotorCapability::pictureNumber),
        json::field("overlap_width_percent", &RawMotorCapability::overlapWidthPercent),
        json::field("panorama_x_coord_start", &RawMotorCapability::panoramaXCoordStart),
        json::field("panorama_x_coord_end", &RawMotorCapability::panoramaXCoordEnd),
        json::field("distortion_correction_k1", &RawMotorCapability::distortionCorrectionK1),
        json::field("distortion_correction_k2", &RawMotorCapability::distortionCorrectionK2));
};

}  // namespace kbusiness::device
