#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "business/device/json/field.h"

namespace kbusiness::HalvoBusiness::message {

// What the ExtendedData column of a message row carries, as compact JSON:
// {"baseUrl":"","cloudStorageStatus":0,"names":[]} for the defaults.
struct MessageExtraInfo {
    int32_t cloudStorageStatus = 0;
    std::string baseUrl;
    std::vector<std::string> names;

    static constexpr auto fields = device::json::fieldList(
        device::json::field("baseUrl", &MessageExtraInfo::baseUrl),
        device::json::field("cloudStorageStatus", &MessageExtraInfo::cloudStorageStatus),
        device::json::field("names", &MessageExtraInfo::names));
};

// One alarm message of the signed-in user, as message.db keeps it (one row
// per LogID). A fresh record holds the defaults every row is read from.
struct AlertMessage {
    int64_t logId = -1;       // the cloud's id of the alarm log; the table's key
    int64_t logTime = -1;     // ms since 1970 UTC; every search orders by it
    int64_t deviceTime = -1;  // the device's own alarm time when the cloud gives it
    bool readMark = false;
    bool screenWarningMark = false;
    bool linkageVideoMark = false;  // the alarm has linked video
    int32_t messageType = -1;       // 1 event alarm, 2 device alarm
    int32_t messageSubType = -1;
    int32_t iconId = -1;
    int32_t cloudStorageStatus = 0;  // kept in ExtendedData
    int32_t deviceType = -1;         // 0 IPC, 1 NVR, 2 DECODER, -1 any other
    std::string deviceId;
    std::string projectId;
    std::string enterpriseId;
    std::string deviceName;
    std::string messageContent;
    std::string baseUrl;             // kept in ExtendedData
    std::vector<std::string> names;  // kept in ExtendedData
    std::vector<std::string> resources;

    bool operator==(const AlertMessage& o) const {
        return std::tie(logId, logTime, deviceTime, readMark, screenWarningMark, linkageVideoMark, messageType,
                        messageSubType, iconId, cloudStorageStatus, deviceType, deviceId, projectId, enterpriseId,
                        deviceName, messageContent, baseUrl, names, resources) ==
               std::tie(o.logId, o.logTime, o.deviceTime, o.readMark, o.screenWarningMark, o.linkageVideoMark,
                        o.messageType, o.messageSubType, o.iconId, o.cloudStorageStatus, o.deviceType, o.deviceId,
                        o.projectId, o.enterpriseId, o.deviceName, o.messageContent, o.baseUrl, o.names,
                        o.resources);
    }
    bool operator!=(const AlertMessage& o) const { return !(*this == o); }
};

}  // namespace kbusiness::HalvoBusiness::message
