// The cloud-storage index query bodies of each index kind and the readers
// of index and decrypt-key replies, without a network; and damaged replies
// for every cloud-storage reader: each is read whole or refused, never
// half, and nothing throws.

#include "business/halvo/halvo_cloud_storage_searcher.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/halvo/cloud_storage_records.h"
#include "tests/business/halvo/mutated_reply.h"
#include "tests/support/fixed_seed.h"

namespace {

namespace cs = kbusiness::cloudStorage;
using json = nlohmann::json;
using kmedia::transport::CSCryptKey;
using kmedia::transport::CSEvent;
using kmedia::transport::CSEventIndex;

TEST(EventIndexRequest, BodyModuleAndMethodByKind) {
    struct Case {
        const char* name;
        uint32_t kind;
        int channel, start, startTimestamp;
        const char* body;
        const char* module;
        const char* method;
    };
    const Case cases[] = {
        {"event, no channel, no start time", 0, -1, 0, -1, R"({"devId":"D","limit":20,"start":0,"timestamp":"1000"})",
         "index", "getEventIndexesByPage"},
        {"event keyed by its page cursor", 1, 3, -1, 5,
         R"({"channelId":3,"devId":"D","limit":20,"startTimestamp":5,"timestamp":"-7"})", "index",
         "getEventIndexesByPage"},
        {"collection video", 2, 3, 4, 6, R"({"fileId":123456789012,"limit":20,"start":4,"startTimestamp":6})",
         "collection", "getVideoIndexes"},
        {"highlight", 3, 0, 0, -1, R"({"channelId":0,"devId":"D","limit":20,"start":0,"timestamp":"1000"})",
         "petDetect", "getHighlightIndexListByPage"},
        {"unknown kind", 5, -1, -1, -1, R"({"devId":"D","limit":20,"timestamp":"1000"})", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSEvent event;
        event.timestamp = 1000;
        event.indexTimeBase = -7;
        event.extra = 123456789012;
        event.indexTimeMode = c.kind;
        std::string module, method;
        EXPECT_EQ(cs::buildEventIndexRequest("D", c.channel, c.start, c.startTimestamp, 20, event, module, method),
                  c.body);
        EXPECT_EQ(module, c.module);
        EXPECT_EQ(method, c.method);
    }
}

TEST(EventIndexReply, PiecesFromTheParallelArrays) {
    const std::string body = R"({"error_code":0,"result":{"nextIndex":4,"urls":["a","b","c"],
        "timestamps":[10,20],"frameTypes":["P"],"offsets":[0,3000000000],"sizes":[5,6,7],"auths":["q"]}})";
    int next = 0;
    std::vector<CSEventIndex> entries;
    ASSERT_EQ(cs::readEventIndexReply(body, next, entries), 0);
    EXPECT_EQ(next, 4);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].frameType, 1) << "only \"I\" is a key frame";
    EXPECT_EQ(entries[1].frameType, 0) << "past the frame types: key frame";
    EXPECT_EQ(entries[2].time, 0);
    EXPECT_EQ(entries[1].offset, 3000000000) << "offsets past 2 GiB keep their place";
    EXPECT_EQ(entries[2].offset, 0);
    EXPECT_EQ(entries[2].size, 7);
    EXPECT_EQ(entries[0].query, "q");
    EXPECT_EQ(entries[1].query, "");
    EXPECT_EQ(entries[2].path, "c");

    struct Frame {
        const char* type;
        int frameType;
    };
    for (const Frame& f : {Frame{"I", 0}, Frame{"IP", 1}, Frame{"i", 1}, Frame{"", 1}}) {
        SCOPED_TRACE(f.type);
        std::vector<CSEventIndex> one;
        const json reply = {{"error_code", 0}, {"result", {{"urls", {"u"}}, {"frameTypes", {f.type}}}}};
        ASSERT_EQ(cs::readEventIndexReply(reply.dump(), next, one), 0);
        EXPECT_EQ(next, -1) << "no nextIndex";
        ASSERT_EQ(one.size(), 1u);
        EXPECT_EQ(one[0].frameType, f.frameType);
    }

    // A second reply is appended after the first.
    ASSERT_EQ(cs::readEventIndexReply(R"({"result":{"urls":["d"]}})", next, entries), 0);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[3].path, "d");
}

TEST(EventIndexReply, RefusedRepliesLeaveTheEntries) {
    struct Case {
        const char* name;
        const char* body;
        int code;
    };
    const Case cases[] = {
        {"not JSON", "<html>", cs::kReplyNotJson},
        {"urls not an array", R"({"result":{"urls":"a"}})", cs::kReplyUnreadable},
        {"an url of the wrong kind", R"({"result":{"urls":["a",{}]}})", cs::kReplyUnreadable},
        {"platform failure, read as far as it goes", R"({"error_code":-9,"result":{"nextIndex":2}})", -9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int next = 7;
        std::vector<CSEventIndex> entries(1);
        EXPECT_EQ(cs::readEventIndexReply(c.body, next, entries), c.code);
        EXPECT_EQ(entries.size(), 1u);
        EXPECT_EQ(next, c.code == -9 ? 2 : 7);
    }
}

TEST(CryptKeyReply, FillsTheKeyOrLeavesIt) {
    struct Case {
        const char* name;
        const char* body;
        int code;
        const char* keyId;
        uint32_t type;
        const char* key;
        const char* iv;
    };
    const Case cases[] = {
        {"key", R"({"error_code":0,"result":{"type":1,"decryptKey":"ab","extraParams":{"iv":"cd"}}})", 0, "k", 1,
         "ab", "cd"},
        {"no error code", R"({"result":{"decryptKey":"ab"}})", 0, "k", 0, "ab", ""},
        {"refused", R"({"error_code":-3})", -3, "k", 0, "", ""},
        {"not JSON", "x", cs::kReplyNotJson, "", 0, "", ""},
        {"type of the wrong kind", R"({"result":{"type":"1"}})", cs::kReplyUnreadable, "", 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSCryptKey key;
        key.reserved = 5;
        EXPECT_EQ(cs::readCryptKeyReply(c.body, "k", key), c.code);
        EXPECT_EQ(key.reserved, 5u) << "the caller's own";
        EXPECT_EQ(key.keyId, c.keyId);
        EXPECT_EQ(key.type, c.type);
        EXPECT_EQ(key.key, c.key);
        EXPECT_EQ(key.iv, c.iv);
    }
}

TEST(CloudStorageReplies, DamagedRepliesAreReadWholeOrNotAtAll) {
    using halvo::test::platform::expectDamagedRepliesReadWholeOrNotAtAll;
    const json events = {
        {"error_code", 0},
        {"result",
         {{"nextTimestamp", "1001"},
          {"eventList", json::array({{{"timestamp", "1000"}, {"baseUrl", "https://b/"}, {"snapshotUrl", "s"},
                                      {"duration", "12000"}, {"eventType", {1, 3}}, {"encryptionKey", "k"},
                                      {"fileSize", "99"}},
                                     {{"timestamp", "1001"}, {"eventType", json::array()}}})}}}};
    expectDamagedRepliesReadWholeOrNotAtAll<cs::EventListReply>(
        events, [] { return cs::EventListReply{}; }, [](const cs::EventListReply& r) { (void)r; });
    const json lists = {{"error_code", 0}, {"result", {{"dateList", {"a", "b"}}, {"failedTimestampList", {"1"}}}}};
    expectDamagedRepliesReadWholeOrNotAtAll<cs::TextListReply>(
        lists, [] { return cs::TextListReply{}; }, [](const cs::TextListReply&) {});
    const json key = {{"error_code", 0},
                      {"result", {{"type", 1}, {"decryptKey", "ab"}, {"extraParams", {{"iv", "cd"}}}}}};
    expectDamagedRepliesReadWholeOrNotAtAll<cs::KeyReply>(key, [] { return cs::KeyReply{}; },
                                                          [](const cs::KeyReply&) {});
    const json index = {{"error_code", 0},
                        {"result",
                         {{"nextIndex", 3}, {"timestamps", {0, 40}}, {"urls", {"a", "b"}}, {"offsets", {0, 9}},
                          {"sizes", {9, 9}}, {"frameTypes", {"I", "P"}}, {"auths", {"x"}}}}};
    expectDamagedRepliesReadWholeOrNotAtAll<cs::IndexReply>(index, [] { return cs::IndexReply{}; },
                                                            [](const cs::IndexReply&) {});

    // The public readers on the same damaged bodies: a refusal leaves their
    // outputs as they were.
    std::mt19937 rng(halvo::test::testSeed());
    for (int i = 0; i < 300; ++i) {
        const std::string body = halvo::test::platform::mutatedBody(i % 2 ? index : key, rng);
        SCOPED_TRACE(body);
        int next = 11;
        std::vector<CSEventIndex> entries;
        const int code = cs::readEventIndexReply(body, next, entries);
        if (code == cs::kReplyNotJson || code == cs::kReplyUnreadable) {
            EXPECT_EQ(next, 11);
            EXPECT_TRUE(entries.empty());
        }
        CSCryptKey k;
        const int keyCode = cs::readCryptKeyReply(body, "id", k);
        if (keyCode == cs::kReplyNotJson || keyCode == cs::kReplyUnreadable) {
            EXPECT_TRUE(k.keyId.empty());
        }
    }
}

}  // namespace
