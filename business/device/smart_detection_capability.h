#pragma once

#include <tuple>
#include <cstdint>

#include "business/device/json/field.h"

namespace kbusiness::device {

// Smart detections a device or channel offers, one flag per detection kind.
struct SmartDetectionCapability {
    bool supportId = false;  // intrusion
    bool supportPeopleDet = false;
    bool supportLineCrossingDet = false;
    bool supportRegionEntranceDet = false;
    bool supportRegionExitingDet = false;
    bool supportLoiteringDet = false;
    bool supportGatheringDet = false;
    bool supportFastMovingDet = false;
    bool supportParkingDet = false;
    bool supportUnattendedBaggageDet = false;
    bool supportObjectRemoveDet = false;
    bool supportAbandonandTakenDet = false;
    bool supportFaceDet = false;
    bool supportVehicleDet = false;
    bool supportSceneChangeDet = false;
    bool supportDefocusDet = false;
    bool supportAudioExceptionDet = false;
    bool supportCryDet = false;
    bool supportPeopleDetCapability = false;
    bool supportCarDetCapability = false;
    bool supportPirDet = false;
    bool supportDisassembleDet = false;
    bool supportEbikeDet = false;
    bool supportFallingObjectDet = false;
    bool supportLingerDet = false;

    // Stored form (the SmartDetCap cell): 21 of the flags; PIR, disassembly,
    // falling-object and linger detection are not stored.
    static constexpr auto fields = json::fieldList(
        json::field("supportId", &SmartDetectionCapability::supportId),
        json::field("supportPeopleDet", &SmartDetectionCapability::supportPeopleDet),
        json::field("supportLineCrossingDet", &SmartDetectionCapability::supportLineCrossingDet),
        json::field("supportRegionEntranceDet", &SmartDetectionCapability::supportRegionEntranceDet),
        json::field("supportRegionExitingDet", &SmartDetectionCapability::supportRegionExitingDet),
        json::field("supportLoiteringDet", &SmartDetectionCapability::supportLoiteringDet),
        json::field("supportGatheringDet", &SmartDetectionCapability::supportGatheringDet),
        json::field("supportFastMovingDet", &SmartDetectionCapability::supportFastMovingDet),
        json::field("supportParkingDet", &SmartDetectionCapability::supportParkingDet),
        json::field("supportUnattendedBaggageDet", &SmartDetectionCapability::supportUnattendedBaggageDet),
        json::field("supportObjectRemoveDet", &SmartDetectionCapability::supportObjectRemoveDet),
        json::field("supportAbandonandTakenDet", &SmartDetectionCapability::supportAbandonandTakenDet),
        json::field("supportFaceDet", &SmartDetectionCapability::supportFaceDet),
        json::field("supportVehicleDet", &SmartDetectionCapability::supportVehicleDet),
        json::field("supportSceneChangeDet", &SmartDetectionCapability::supportSceneChangeDet),
        json::field("supportDefocusDet", &SmartDetectionCapability::supportDefocusDet),
        json::field("supportAudioExceptionDet", &SmartDetectionCapability::supportAudioExceptionDet),
        json::field("supportCryDet", &SmartDetectionCapability::supportCryDet),
        json::field("supportPeopleDetCapability", &SmartDetectionCapability::supportPeopleDetCapability),
        json::field("supportCarDetCapability", &SmartDetectionCapability::supportCarDetCapability),
        json::field("supportEbikeDet", &SmartDetectionCapability::supportEbikeDet));
};

}  // namespace kbusiness::device
