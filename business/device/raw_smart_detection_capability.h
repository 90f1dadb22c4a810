#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "business/device/json/field.h"

namespace kbusiness::device {

// "capability" of "smart_detection": thirty flags, on exactly when "1";
// every one is read whatever the device type (which of them a recorder's
// typed capability takes is the conversion's business).
struct RawSmartDetectionCapability {
    std::string linecrossingDetection;
    std::string intrusionDetection;
    std::string regionentranceDetection;
    std::string regionexitingDetection;
    std::string loiteringDetection;
    std::string gatheringDetection;
    std::string fastmovingDetection;
    std::string parkingDetection;
    std::string parkingOccupy;
    std::string unattendedbaggageDetection;
    std::string objectremoveDetection;
    std::string abandonandtakenDetection;
    std::string faceDetection;
    std::string scenechangeDetection;
    std::string defocusDetection;
    std::string audioexceptionDetection;
    std::string overlineDetection;
    std::string vehicleDetection;
    std::string smartData;
    std::string peopleDetection;
    std::string peoplevisitDetection;
    std::string cryDetection;
    std::string peopleDetectionCapability;
    std::string carDetectionCapability;
    std::string pirDetection;
    std::string lingerDetection;
    std::string faceDetectionCapability;
    std::string disassembleDetection;
    std::string ebikeDetection;
    std::string fallingobjectDetection;

    using S = RawSmartDetectionCapability;
    static constexpr auto fields = json::fieldList(
        json::field("linecrossing_detection", &S::linecrossingDetection),
        json::field("intrusion_detection", &S::intrusionDetection),
        json::field("regionentrance_detection", &S::regionentranceDetection),
        json::field("regionexiting_detection", &S::regionexitingDetection),
        json::field("loitering_detection", &S::loiteringDetection),
        json::field("gathering_detection", &S::gatheringDetection),
        json::field("fastmoving_detection", &S::fastmovingDetection),
        json::field("parking_detection", &S::parkingDetection), json::field("parking_occupy", &S::parkingOccupy),
        json::field("unattendedbaggage_detection", &S::unattendedbaggageDetection),
        json::field("objectremove_detection", &S::objectremoveDetection),
        json::field("abandonandtaken_detection", &S::abandonandtakenDetection),
        json::field("face_detection", &S::faceDetection),
        json::field("scenechange_detection", &S::scenechangeDetection),
        json::field("defocus_detection", &S::defocusDetection),
        json::field("audioexception_detection", &S::audioexceptionDetection),
        json::field("overline_detection", &S::overlineDetection),
        json::field("vehicle_detection", &S::vehicleDetection), json::field("smart_data", &S::smartData),
        json::field("people_detection", &S::peopleDetection),
        json::field("peoplevisit_detection", &S::peoplevisitDetection),
        json::field("cry_detection", &S::cryDetection),
        json::field("people_detection_capability", &S::peopleDetectionCapability),
        json::field("car_detection_capability", &S::carDetectionCapability),
        json::field("pir_detection", &S::pirDetection), json::field("linger_detection", &S::lingerDetection),
        json::field("face_detection_capability", &S::faceDetectionCapability),
        json::field("disassemble_detection", &S::disassembleDetection),
        json::field("ebike_detection", &S::ebikeDetection),
        json::field("fallingobject_detection", &S::fallingobjectDetection));
};

inline constexpr std::string_view kSmartDetectionSection[] = {"smart_detection", "capability"};

// The reply to a query of the smart detection module alone: the section
// first, then the device's code.
struct SmartDetectionCapabilityReply {
    RawSmartDetectionCapability smartDetection;
    int32_t errorCode = 0;

    static constexpr auto fields =
        json::fieldList(json::fieldAt(kSmartDetectionSection, &SmartDetectionCapabilityReply::smartDetection),
                        json::field("error_code", &SmartDetectionCapabilityReply::errorCode));
};

}  // namespace kbusiness::device
