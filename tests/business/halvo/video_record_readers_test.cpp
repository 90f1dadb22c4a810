// The readers of the day-search reply records: a missing or null member
// keeps its default, a member of another JSON kind leaves the record as it
// was and says so.

#include "business/halvo/video_record_readers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using kbusiness::HalvoBusiness::playback::DeviceVideoRecords;
using kbusiness::HalvoBusiness::playback::readDeviceVideoRecords;
using kbusiness::HalvoBusiness::playback::readVideoRecordItem;
using kbusiness::HalvoBusiness::playback::VideoRecordItem;
using nlohmann::json;

// Accepted rows start from a fresh item and show the defaults; refused rows start from preset
// values and show that nothing was overwritten.
TEST(VideoRecordItemReader, MissingAndNullMembersKeepTheirDefaults) {
    const json full = {{"startTime", "1710208800"}, {"endTime", "1710208859"}, {"videoType", {"4", "0"}},
                       {"size", "7"},             {"sourceType", "nvr"},     {"sourceName", "Gate"},
                       {"sourceId", "S1"}};
    json withoutName = full;
    withoutName.erase("sourceName");
    json nullName = full;
    // Here the key is present with a null value, unlike withoutName where the key is gone; the
    // reader must treat both alike.
    nullName["sourceName"] = nullptr;
    json allNull = json::object();
    // Takes its keys from full, so a member added there is tested as null too.
    for (const auto& member : full.items()) allNull[member.key()] = nullptr;
    struct Row {
        const char* name;
        json value;
        bool ok;
        const char* sourceName;
        const char* startTime;
        // Length of videoType after the read: 2 for the list "4", "0", 0 for the default, and 1
        // for the preset "9" of a refused row.
        size_t types;
    } rows[] = {
        {"every member", full, true, "Gate", "1710208800", 2},
        {"no source name", withoutName, true, "", "1710208800", 2},
        {"a null source name", nullName, true, "", "1710208800", 2},
        {"every member null", allNull, true, "", "", 0},
        {"an empty object", json::object(), true, "", "", 0},
        {"a source name that is a number", json{{"sourceName", 5}, {"startTime", "1"}}, false, "kept", "kept", 1},
        {"a type list that is text", json{{"videoType", "4"}}, false, "kept", "kept", 1},
        {"a type that is a number", json{{"videoType", {4}}}, false, "kept", "kept", 1},
        {"not an object", json::array({full}), false, "kept", "kept", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VideoRecordItem item;
        // Presets are set only for rows that must fail; in an accepted row they would hide whether
        // a missing member gets its default.
        if (!row.ok) {
            // What a refused read must leave alone.
            item.sourceName = "kept";
            item.startTime = "kept";
            item.videoType = {"9"};
        }
        EXPECT_EQ(readVideoRecordItem(row.value, item), row.ok);
        EXPECT_EQ(item.sourceName, row.sourceName);
        // The row with source name 5 also carries a valid startTime "1". Expecting "kept" shows
        // that one bad member refuses the whole record, so the good ones must not be written
        // either.
        EXPECT_EQ(item.startTime, row.startTime);
        EXPECT_EQ(item.videoType.size(), row.types);
    }
}

// The lists are separate arrays in one record, and the record's errorCode is data: a value of -1
// is stored and the read still succeeds.
TEST(DeviceVideoRecordsReader, ParallelListsAndTheSourceCode) {
    struct Row {
        const char* name;
        json value;
        bool ok;
        const char* storageDevId;
        std::vector<std::string> startTime;
        // A null code reads as 0, and the text "-1" is not converted but refuses the record, which
        // leaves the preset 3.
        int errorCode;
    } rows[] = {
        {"every member",
         {{"videoDevId", "CAMA"}, {"storageDevId", "NVR1"}, {"startTime", {"1", "2"}}, {"endTime", {"3", "4"}},
          {"videoType", {"5", "6"}}, {"size", {"7", "8"}}, {"errorCode", -1}},
         true, "NVR1", {"1", "2"}, -1},
        {"no storage id, null lists", {{"videoDevId", "CAMA"}, {"startTime", nullptr}, {"errorCode", nullptr}}, true, "",
         {}, 0},
        {"an error code that is text", {{"errorCode", "-1"}}, false, "kept", {"kept"}, 3},
        {"a time list of numbers", {{"startTime", {1, 2}}}, false, "kept", {"kept"}, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DeviceVideoRecords records;
        // The preset 3 differs from both the default 0 and the -1 in the text row, so either of
        // them showing up would reveal a write.
        if (!row.ok) {
            records.storageDevId = "kept";
            records.startTime = {"kept"};
            records.errorCode = 3;
        }
        EXPECT_EQ(readDeviceVideoRecords(row.value, records), row.ok);
        EXPECT_EQ(records.storageDevId, row.storageDevId);
        // Compares whole lists, so order and length count: the numbers 1, 2 must leave the one
        // preset entry rather than be turned into texts or clear the list.
        EXPECT_EQ(records.startTime, row.startTime);
        EXPECT_EQ(records.errorCode, row.errorCode);
    }
}

}  // namespace
