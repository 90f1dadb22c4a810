// The storage lookup's reply read under the platform's member names, beside
// the cache form of the same record.

#include "business/halvo/storage_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/device/json/record_io.h"
#include "business/halvo/cloud_reply_reader.h"
#include "tests/business/halvo/device_list_fixtures.h"
#include "tests/business/halvo/mutated_reply.h"

namespace {

namespace djson = kbusiness::device::json;
using kbusiness::HalvoBusiness::kCloudReplyUnreadable;
using kbusiness::HalvoBusiness::readCloudReply;
using kbusiness::HalvoBusiness::deviceList::DeviceStoragePair;
using kbusiness::HalvoBusiness::deviceList::StorageInfo;
using kbusiness::HalvoBusiness::deviceList::StoragesByIdReply;
using nlohmann::json;

constexpr const char* kTag = "StorageTest";

// Uses the platform's member names. The name is built from the id, so storage(3, "s2") is called
// "NVR s2" and a mix-up between two entries would show.
json storage(int type, const std::string& id) {
    return {{"storageType", type}, {"storageDevId", id}, {"storageDevName", "NVR " + id}, {"protocol", "multitrans"}};
}

TEST(StoragesByIdReply, PairsInReplyOrder) {
    // The device ids are out of order, so sorting the pairs would be noticed. The entries go from
    // complete to bare: two storages, an empty list, a storage with just an id, and no list at
    // all.
    const json body = {{"error_code", 0},
                       {"result",
                        {{{"devId", "d2"}, {"storages", {storage(1, "s1"), storage(3, "s2")}}},
                         {{"devId", "d1"}, {"storages", json::array()}},
                         {{"devId", "d3"}, {"storages", {{{"storageDevId", "bare"}}}}},
                         {{"devId", "d4"}}}}};
    StoragesByIdReply reply;
    ASSERT_EQ(readCloudReply(kTag, body.dump(), reply), 0);
    const std::vector<DeviceStoragePair> pairs = reply.pairs();
    // An entry without storages still gives a pair, so callers can tell a device with none from a
    // device the reply did not mention.
    ASSERT_EQ(pairs.size(), 4u);
    EXPECT_EQ(pairs[0].deviceId, "d2");
    ASSERT_EQ(pairs[0].storages.size(), 2u);
    const StorageInfo& s = pairs[0].storages[1];
    EXPECT_EQ(s.storageType, 3);
    EXPECT_EQ(s.storageDevId, "s2");
    EXPECT_EQ(s.storageDevName, "NVR s2");
    EXPECT_EQ(s.protocol, "multitrans");
    EXPECT_TRUE(pairs[1].storages.empty());
    // A member the platform leaves out is 0 or empty (the cache's own
    // default type is -1).
    ASSERT_EQ(pairs[2].storages.size(), 1u);
    EXPECT_EQ(pairs[2].storages[0].storageType, 0);
    EXPECT_EQ(pairs[2].storages[0].protocol, "");
    EXPECT_TRUE(pairs[3].storages.empty());

    // The same storage keeps the cache's own names when stored.
    const json cached = djson::toJson(s);
    // Compared as a whole object, so a leftover platform name such as storageType would fail the
    // test just as a missing cache name would.
    EXPECT_EQ(cached, (json{{"type", 3}, {"id", "s2"}, {"name", "NVR s2"}, {"protocol", "multitrans"}}));
}

TEST(StoragesByIdReply, EmptyOrMissingResultGivesNoPairs) {
    // An empty, null or absent result all read as success. None of these bodies has an error_code
    // either, and the reader still returns 0.
    for (const json& body : {json{{"result", json::array()}}, json{{"result", nullptr}}, json::object()}) {
        SCOPED_TRACE(body.dump());
        StoragesByIdReply reply;
        ASSERT_EQ(readCloudReply(kTag, body.dump(), reply), 0);
        EXPECT_TRUE(reply.pairs().empty());
    }
}

TEST(StoragesByIdReply, WrongKindsRefuseTheReplyAndKeepTheRecord) {
    // Each row damages one place in an otherwise good reply. Nothing is converted here: "1" and
    // true are both refused as a storageType. Null is refused as a storage entry, although it is
    // accepted for the whole result.
    const struct {
        const char* pointer;
        json value;
    } rows[] = {
        {"/result", json::object()},
        {"/result/0", "x"},
        {"/result/0/storages/0", 1},
        {"/result/0/storages/0", nullptr},
        {"/result/0/devId", 5},
        {"/result/0/storages", "s"},
        {"/result/0/storages/0/storageType", "1"},
        {"/result/0/storages/0/storageType", true},
        {"/result/0/storages/0/storageDevId", 12},
        {"/result/0/storages/0/storageDevName", json::array()},
        {"/result/0/storages/0/protocol", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.pointer) + " = " + row.value.dump());
        json body = {{"result", {{{"devId", "d"}, {"storages", {storage(1, "s")}}}}}};
        // Every pointer names something already in the body, so this replaces a value and does not
        // add one.
        body[json::json_pointer(row.pointer)] = row.value;
        StoragesByIdReply reply;
        // The record is filled beforehand with an id that differs from the body's "d". A reader
        // that wrote fields as it went would leave "d" or a storage behind, even when the fault
        // comes late in the reply.
        reply.result.resize(1);
        reply.result[0].devId = "held";
        EXPECT_EQ(readCloudReply(kTag, body.dump(), reply), kCloudReplyUnreadable);
        ASSERT_EQ(reply.result.size(), 1u);
        EXPECT_EQ(reply.result[0].devId, "held");
        EXPECT_TRUE(reply.result[0].storages.empty());
    }
}

TEST(StoragesByIdReply, MutatedRepliesAreReadWholeOrNotAtAll) {
    const json base = {{"error_code", 0},
                       {"result",
                        {{{"devId", "d1"}, {"storages", {storage(1, "s1"), storage(2, "s2")}}},
                         {{"devId", "d2"}, {"storages", {storage(3, "s3")}}}}}};
    halvo::test::platform::expectDamagedRepliesReadWholeOrNotAtAll<StoragesByIdReply>(
        base,
        [] {
            // A recognisable record to read into, built anew on each call so that one damaged
            // reply cannot affect the next.
            StoragesByIdReply held;
            held.result.resize(1);
            held.result[0].devId = "held";
            // Pairs and result entries must match one to one, whatever a damaged reply still
            // holds; for the undamaged base that is 2 and 2.
            return held;
        },
        [](const StoragesByIdReply& reply) { EXPECT_EQ(reply.pairs().size(), reply.result.size()); });
}

}  // namespace

namespace {

TEST(StoragesByIdReply, FixtureDumpsEveryMemberAsSent) {
    // The jq filter builds an object with result alone, so error_code plays no part in the
    // comparison.
    halvo::test::platform::expectFixtureDumpsAsJqSeesIt<kbusiness::HalvoBusiness::deviceList::StoragesByIdReply>(
        "storages", "{result: .result}");
}

}  // namespace
