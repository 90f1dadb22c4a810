#pragma once

#include <tuple>
#include <cstdint>

#include "business/device/json/field.h"
#include "business/device/json/stored_kinds.h"

namespace kbusiness::device {

// Storage capability of a device.
struct HarddiskCapabilityInfo {
    uint8_t supportDiskArea = 0;
    uint8_t supportHDExtend = 0;  // expansion storage
    uint8_t supportSearchLogSubType = 0;
    int32_t supportModuleVersion = 0;

    // Stored form (member "harddiskCap" of the ExtraCapability cell).
    static constexpr auto fields = json::fieldList(
        json::field<json::FlagByte>("supportDiskArea", &HarddiskCapabilityInfo::supportDiskArea),
        json::field<json::FlagByte>("supportHDExtend", &HarddiskCapabilityInfo::supportHDExtend),
        json::field<json::FlagByte>("supportSearchLogSubType", &HarddiskCapabilityInfo::supportSearchLogSubType),
        json::field("supportModuleVersion", &HarddiskCapabilityInfo::supportModuleVersion));
};

}  // namespace kbusiness::device
