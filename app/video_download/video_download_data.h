#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "app/video_download/video_download_item.h"

// The Data text of a device-recording row, member by member.
struct DeviceRecordingData {
    int64_t startTimestamp = 0;
    int64_t endTimestamp = 0;
    int32_t duration = 0;
    int32_t storageType = -1;
    int64_t downloadFileSize = 0;
    std::string storageId;
    std::string tmpDownloadPath;  // UTF-8, as stored
    std::vector<int32_t> eventType;
};

// Read the members that `data` holds into `out`: a member is set only when
// `data` is an object whose key for it is present, not null and of the
// member's kind; every other member keeps the value `out` had.
void readCloudClipData(const nlohmann::json& data, CloudClipInfo& out);
void readDeviceRecordingData(const nlohmann::json& data, DeviceRecordingData& out);
