#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "business/device/json/field.h"

namespace kbusiness::cloudStorage {

// The replies of the cloud-storage calls, read by the record descriptors.
// A missing or null member keeps its default; texts take the lenient text
// rule (numbers in decimal, fractions as %f, booleans as "1"/"0"), integers
// take numbers and booleans, lists arrays only. A member of another kind
// refuses the whole reply (readCloudReply gives -600004).

// One event of "eventList". The times, sizes and the duration are decimal
// texts on the wire.
struct EventRecord {
    std::string timestamp;
    std::string baseUrl;
    std::string snapshotUrl;
    std::string duration;
    std::vector<int64_t> eventType;
    std::string encryptionKey;
    std::string fileSize;

    static constexpr auto fields = device::json::fieldList(
        device::json::field("timestamp", &EventRecord::timestamp),
        device::json::field("baseUrl", &EventRecord::baseUrl),
        device::json::field("snapshotUrl", &EventRecord::snapshotUrl),
        device::json::field("duration", &EventRecord::duration),
        device::json::field("eventType", &EventRecord::eventType),
        device::json::field("encryptionKey", &EventRecord::encryptionKey),
        device::json::field("fileSize", &EventRecord::fileSize));
};

struct EventPage {
    std::string nextTimestamp;
    std::vector<EventRecord> eventList;

    static constexpr auto fields = device::json::fieldList(
        device::json::field("nextTimestamp", &EventPage::nextTimestamp),
        device::json::field("eventList", &EventPage::eventList));
};

struct EventListReply {
    int32_t errorCode = 0;
    EventPage result;

    static constexpr auto fields = device::json::fieldList(
        device::json::field("error_code", &EventListReply::errorCode),
        device::json::field("result", &EventListReply::result));
};

// The calendar's "dateList" and the delete's "failedTimestampList" in one
// record: each reply fills only its own member.
struct TextListResult {
    std::vector<std::string> dateList;
    std::vector<std::string> failedTimestampList;

    static constexpr auto fields = device::json::fieldList(
        device::json::field("dateList", &TextListResult::dateList),
        device::json::field("failedTimestampList", &TextListResult::failedTimestampList));
};

struct TextListReply {
    int32_t errorCode = 0;
    TextListResult result;

    static constexpr auto fields = device::json::fieldList(
        device::json::field("error_code", &TextListReply::errorCode),
        device::json::field("result", &TextListReply::result));
};

struct KeyExtraParams {
    std::string iv;

    static constexpr auto fields = device::json::fieldList(device::json::field("iv", &KeyExtraParams::iv));
};

struct KeyResult {
    int32_t type = 0;
    std::string decryptKey;
    KeyExtraParams extraParams;

    static constexpr auto fields = device::json::fieldList(
        device::json::field("type", &KeyResult::type),
        device::json::field("decryptKey", &KeyResult::decryptKey),
        device::json::field("extraParams", &KeyResult::extraParams));
};

struct KeyReply {
    int32_t errorCode = 0;
    KeyResult result;

    static constexpr auto fields = device::json::fieldList(
        device::json::field("error_code", &KeyReply::errorCode),
        device::json::field("result", &KeyReply::result));
};

// The index of one clip: parallel arrays, element i of each describing
// piece i; "urls" decides how many pieces there are.
struct IndexResult {
    int32_t nextIndex = -1;
    std::vector<int32_t> timestamps;
    std::vector<std::string> urls;
    std::vector<int64_t> offsets;
    std::vector<int64_t> sizes;
    std::vector<std::string> frameTypes;
    std::vector<std::string> auths;

    static constexpr auto fields = device::json::fieldList(
        device::json::field("nextIndex", &IndexResult::nextIndex),
        device::json::field("timestamps", &IndexResult::timestamps),
        device::json::field("urls", &IndexResult::urls),
        device::json::field("offsets", &IndexResult::offsets),
        device::json::field("sizes", &IndexResult::sizes),
        device::json::field("frameTypes", &IndexResult::frameTypes),
        device::json::field("auths", &IndexResult::auths));
};

struct IndexReply {
    int32_t errorCode = 0;
    IndexResult result;

    static constexpr auto fields = device::json::fieldList(
        device::json::field("error_code", &IndexReply::errorCode),
        device::json::field("result", &IndexReply::result));
};

}  // namespace kbusiness::cloudStorage
