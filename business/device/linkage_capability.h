#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "business/device/json/field.h"

namespace kbusiness::device {

// Alarm linkage capability.
// Each text is the device's capability text for one kind of alarm
// linkage, as sent; empty where the module spec does not offer the kind.
struct LinkageCapability {
    std::string soundAlarmCapability;
    std::string lightAlarmCapability;
    std::string msgPushCapability;
    std::string linkageTrackCapability;
    std::string ftpCapability;
    std::string captureCapability;

    static constexpr auto fields = json::fieldList(
        json::field("soundAlarmCapability", &LinkageCapability::soundAlarmCapability),
        json::field("lightAlarmCapability", &LinkageCapability::lightAlarmCapability),
        json::field("msgPushCapability", &LinkageCapability::msgPushCapability),
        json::field("linkageTrackCapability", &LinkageCapability::linkageTrackCapability),
        json::field("ftpCapability", &LinkageCapability::ftpCapability),
        json::field("captureCapability", &LinkageCapability::captureCapability));
};

}  // namespace kbusiness::device
