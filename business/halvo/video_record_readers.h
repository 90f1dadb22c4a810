#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "business/device/json/converters.h"
#include "business/device/json/field.h"
#include "business/device/json/record_io.h"

namespace kbusiness::HalvoBusiness::playback {

// One recording of a version-2 day-search reply. Texts are JSON strings
// only; a member that is missing or null keeps its default.
struct VideoRecordItem {
    std::string startTime;  // decimal seconds since 1970
    std::string endTime;
    std::vector<std::string> videoType;  // each a decimal integer
    std::string size;
    std::string sourceType;
    std::string sourceName;
    std::string sourceId;

    static constexpr auto fields = device::json::fieldList(
        device::json::field<device::json::StringOnly>("startTime", &VideoRecordItem::startTime),
        device::json::field<device::json::StringOnly>("endTime", &VideoRecordItem::endTime),
        device::json::field<device::json::ListOf<device::json::StringOnly>>("videoType", &VideoRecordItem::videoType),
        device::json::field<device::json::StringOnly>("size", &VideoRecordItem::size),
        device::json::field<device::json::StringOnly>("sourceType", &VideoRecordItem::sourceType),
        device::json::field<device::json::StringOnly>("sourceName", &VideoRecordItem::sourceName),
        device::json::field<device::json::StringOnly>("sourceId", &VideoRecordItem::sourceId));
};

// The recordings of one source in a version-3 reply, as parallel lists.
struct DeviceVideoRecords {
    std::string videoDevId;
    std::string storageDevId;
    std::vector<std::string> startTime;
    std::vector<std::string> endTime;
    std::vector<std::string> videoType;  // one type number per recording
    std::vector<std::string> size;
    int errorCode = 0;  // 0: the source's lists are valid

    static constexpr auto fields = device::json::fieldList(
        device::json::field<device::json::StringOnly>("videoDevId", &DeviceVideoRecords::videoDevId),
        device::json::field<device::json::StringOnly>("storageDevId", &DeviceVideoRecords::storageDevId),
        device::json::field<device::json::ListOf<device::json::StringOnly>>("startTime", &DeviceVideoRecords::startTime),
        device::json::field<device::json::ListOf<device::json::StringOnly>>("endTime", &DeviceVideoRecords::endTime),
        device::json::field<device::json::ListOf<device::json::StringOnly>>("videoType", &DeviceVideoRecords::videoType),
        device::json::field<device::json::ListOf<device::json::StringOnly>>("size", &DeviceVideoRecords::size),
        device::json::field<device::json::Number>("errorCode", &DeviceVideoRecords::errorCode));
};

// Fill `record` from one JSON object: false (record as it was) when `value`
// is not an object or a member has another JSON kind. Never throws.
bool readVideoRecordItem(const device::json::Json& value, VideoRecordItem& record);
bool readDeviceVideoRecords(const device::json::Json& value, DeviceVideoRecords& record);

}  // namespace kbusiness::HalvoBusiness::playback
