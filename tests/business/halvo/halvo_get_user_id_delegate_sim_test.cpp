// The user-id delegate against the simulated business platform: the media
// list request's body and the user id read from its reply.

#include "business/halvo/halvo_get_user_id_delegate.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/business/halvo/platform_sim_fixture.h"

namespace {

using halvo::test::platform::Calls;
using halvo::test::platform::once;
using halvo::test::platform::PlatformSim;
using kbusiness::HalvoBusiness::playback::HalvoPlaybackID;
using kbusiness::HalvoBusiness::playback::RecordSegment;
using kbusiness::HalvoBusiness::transfer::HalvoGetUserIdDelegate;
using nlohmann::json;

const HalvoPlaybackID kSource{"CAMA", "NVR1", 1};
const RecordSegment kSegment{1710208800, 1710212400, {2, 0, 5}, 100};

TEST(HalvoGetUserIdDelegateAgainstThePlatform, UserIdReplies) {
    using Path = HalvoGetUserIdDelegate;
    auto result = [](json members) { return json{{"reply", {{"error_code", 0}, {"result", std::move(members)}}}}; };
    struct Row {
        const char* name;
        json rule;
        const char* answer;
    } rows[] = {
        {"the text 42", result({{"userId", "42"}}), "0 42"},
        {"a fraction", result({{"userId", 4.5}}), "0 4.500000"},
        {"a boolean", result({{"userId", true}}), "0 1"},
        {"null", result({{"userId", nullptr}}), "-600004 "},
        {"an object", result({{"userId", {{"a", 1}}}}), "-600004 "},
        {"an array", result({{"userId", {42}}}), "-600004 "},
        {"missing", result(json::object()), "-600004 "},
        {"no result", {{"reply", {{"error_code", 0}}}}, "-600004 "},
        {"platform code", {{"error_code", -80703}}, "-80703 "},
        {"dropped connection", {{"fault", "drop"}}, ""},
        // The rules are used up: the simulator's own answer.
        {"the number 42", json::object(), "0 42"},
    };
    // One-shot rules, used in row order.
    json rules = json::array();
    for (const Row& row : rows) {
        if (!row.rule.empty()) rules.push_back(once(Path::kMediaListPath, row.rule));
    }
    PlatformSim sim;
    ASSERT_TRUE(sim.start(rules, {{"media_user_id", 42}})) << sim.error();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto delegate = std::make_shared<HalvoGetUserIdDelegate>(kSource, 2, kSegment, sim.gateway());
        Calls calls;
        delegate->getUserId([&calls](int code, const std::string& value) {
            calls.report("id", std::to_string(code) + " " + value);
        });
        ASSERT_TRUE(calls.wait("id"));
        const std::string answer = calls.result("id");
        if (*row.answer) {
            EXPECT_EQ(answer, row.answer);
        } else {
            // A transport failure: some code and no value.
            EXPECT_NE(answer.substr(0, 2), "0 ");
            EXPECT_EQ(answer.back(), ' ');
        }
        EXPECT_EQ(calls.count("id"), 1);
    }
    const auto entries = sim.loggedEntriesOf(HalvoGetUserIdDelegate::kMediaListPath);
    ASSERT_EQ(entries.size(), std::size(rows));
    EXPECT_EQ(entries.back().value("body", ""),
              R"({"channelId":1,"endTimestamp":1710212400,"eventType":[2,0,5],"mediaType":[0],"startTimestamp":1710208800,"storageDevIndex":"NVR1","storageType":2,"videoDevIndex":"CAMA"})");
}

TEST(HalvoGetUserIdDelegateTest, MediaListBodies) {
    struct Row {
        const char* name;
        HalvoPlaybackID id;
        int storageType;
        RecordSegment segment;
        const char* body;
    } rows[] = {
        {"channel 0, storage type 0", {"CAMA", "", 0}, 0, {0, 5, {3}, 0},
         R"({"channelId":0,"endTimestamp":5,"eventType":[3],"mediaType":[0],"startTimestamp":0,"videoDevIndex":"CAMA"})"},
        {"channel 2 left out", {"CAMA", "NVR1", 2}, 1, {1, 5, {0}, 0},
         R"({"endTimestamp":5,"mediaType":[0],"startTimestamp":1,"storageDevIndex":"NVR1","storageType":1,"videoDevIndex":"CAMA"})"},
        {"channel -1 and start -1 left out", {"CAMA", "NVR1", -1}, -1, {-1, 5, {}, 0},
         R"({"endTimestamp":5,"mediaType":[0],"storageDevIndex":"NVR1","videoDevIndex":"CAMA"})"},
        {"no video id", {"", "NVR1", 1}, 3, {-1, -1, {0, 4}, 0},
         R"({"channelId":1,"eventType":[0,4],"mediaType":[0],"storageDevIndex":"NVR1","storageType":3})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(HalvoGetUserIdDelegate::mediaListBody(row.id, row.storageType, row.segment), row.body);
    }
}

}  // namespace
