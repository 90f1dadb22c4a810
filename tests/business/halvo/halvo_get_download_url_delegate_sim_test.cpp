// The download-URL delegate against the simulated business platform: the
// channel then its URL, the kept session, codes passed on and the bodies.

#include "business/halvo/halvo_get_download_url_delegate.h"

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
using kbusiness::HalvoBusiness::transfer::HalvoGetDownloadUrlDelegate;
using nlohmann::json;

const HalvoPlaybackID kSource{"CAMA", "NVR1", 1};
const RecordSegment kSegment{1710208800, 1710212400, {2}, 100};

std::shared_ptr<HalvoGetDownloadUrlDelegate> make(const PlatformSim& sim, int storageType = 2) {
    return std::make_shared<HalvoGetDownloadUrlDelegate>(kSource, storageType, kSegment, sim.gateway());
}

// Asks for the URL and waits for the one answer.
std::string ask(HalvoGetDownloadUrlDelegate& delegate, const std::string& name, Calls& calls) {
    delegate.getDownloadUrl([&calls, name](int code, const std::string& value) {
        calls.report(name, std::to_string(code) + " " + value);
    });
    if (!calls.wait(name)) return "<no answer>";
    return calls.result(name);
}

TEST(HalvoGetDownloadUrlDelegateAgainstThePlatform, ChannelThenUrlThenUrlOnly) {
    PlatformSim sim;
    ASSERT_TRUE(sim.start(json::array(), {{"url_busy_calls", 1}})) << sim.error();
    auto delegate = make(sim);
    Calls calls;
    // The platform's "busy" code is passed on; the session stays.
    EXPECT_EQ(ask(*delegate, "first", calls), "-80703 ");
    EXPECT_EQ(delegate->sessionId(), "s1");
    EXPECT_EQ(ask(*delegate, "second", calls), "0 rtsp://127.0.0.1/download/s1");
    EXPECT_EQ(calls.count("first") + calls.count("second"), 2);
    const auto channels = sim.loggedEntriesOf(HalvoGetDownloadUrlDelegate::kAddChannelPath);
    const auto urls = sim.loggedEntriesOf(HalvoGetDownloadUrlDelegate::kUrlPath);
    ASSERT_EQ(channels.size(), 1u);
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(channels[0].value("body", ""),
              R"({"endTime":1710212400,"startTime":1710208800,"storageDevId":"NVR1","storageType":"2","videoDevId":"CAMA","videoType":[2]})");
    for (const json& e : urls) {
        EXPECT_EQ(e.value("body", ""), R"({"sessionId":"s1","storageDevId":"NVR1","storageType":"2","videoDevId":"CAMA"})");
    }
}

TEST(HalvoGetDownloadUrlDelegateAgainstThePlatform, AnswersThatEndTheCall) {
    using Path = HalvoGetDownloadUrlDelegate;
    auto result = [](json members) { return json{{"reply", {{"error_code", 0}, {"result", std::move(members)}}}}; };
    struct Row {
        const char* name;
        json rules;
        const char* answer;
        size_t urlRequests;
        const char* session;
    } rows[] = {
        {"an empty session id", json::array({once(Path::kAddChannelPath, result({{"sessionId", ""}}))}), "0 ", 0, ""},
        {"the channel refused busy", json::array({once(Path::kAddChannelPath, {{"error_code", -80703}})}), "-80703 ", 0,
         ""},
        {"no session member", json::array({once(Path::kAddChannelPath, result(json::object()))}), "-600004 ", 0, ""},
        {"a null session", json::array({once(Path::kAddChannelPath, result({{"sessionId", nullptr}}))}), "-600004 ", 0,
         ""},
        {"result an array", json::array({once(Path::kAddChannelPath, {{"reply", {{"error_code", 0}, {"result", {1}}}}})}),
         "-600004 ", 0, ""},
        {"a session as a number", json::array({once(Path::kAddChannelPath, result({{"sessionId", 77}}))}),
         "0 rtsp://127.0.0.1/download/77", 1, "77"},
        {"a URL that is an object",
         json::array({once(Path::kUrlPath, result({{"url", {{"a", 1}}}}))}), "-600004 ", 1, "s1"},
        {"a URL reply not JSON", json::array({once(Path::kUrlPath, {{"fault", "non_json"}})}), "-10100 ", 1, "s1"},
    };
    // One platform for every row: each row's delegate has a device of its
    // own, which its rules match.
    auto deviceOf = [](size_t i) { return "ROW" + std::to_string(100 + i); };
    json rules = json::array();
    for (size_t i = 0; i < std::size(rows); ++i) {
        for (json rule : rows[i].rules) {
            rule["match"]["body_contains"] = deviceOf(i);
            rules.push_back(std::move(rule));
        }
    }
    PlatformSim sim;
    ASSERT_TRUE(sim.start(rules)) << sim.error();
    size_t urlRequests = 0;
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        auto delegate = std::make_shared<HalvoGetDownloadUrlDelegate>(HalvoPlaybackID{deviceOf(i), "NVR1", 1}, 2,
                                                                      kSegment, sim.gateway());
        Calls calls;
        EXPECT_EQ(ask(*delegate, "url", calls), row.answer);
        urlRequests += row.urlRequests;
        EXPECT_EQ(sim.loggedEntriesOf(Path::kUrlPath).size(), urlRequests);
        const std::string session = delegate->sessionId();
        EXPECT_EQ(session.empty(), std::string(row.session).empty());
        if (std::string(row.session) == "77") { EXPECT_EQ(session, "77"); }
    }
}

TEST(HalvoGetDownloadUrlDelegateTest, RequestBodies) {
    struct Row {
        const char* name;
        HalvoPlaybackID id;
        int storageType;
        RecordSegment segment;
        const char* channelBody;
        const char* urlBody;
    } rows[] = {
        {"one type", kSource, 2, {0, 10, {2}, 0},
         R"({"endTime":10,"startTime":0,"storageDevId":"NVR1","storageType":"2","videoDevId":"CAMA","videoType":[2]})",
         R"({"sessionId":"s","storageDevId":"NVR1","storageType":"2","videoDevId":"CAMA"})"},
        {"two types", kSource, 0, {5, 10, {1, 2}, 0},
         R"({"endTime":10,"startTime":5,"storageDevId":"NVR1","storageType":"0","videoDevId":"CAMA","videoType":[3]})",
         R"({"sessionId":"s","storageDevId":"NVR1","storageType":"0","videoDevId":"CAMA"})"},
        {"type 0 only, no storage type", kSource, -1, {5, 10, {0}, 0},
         R"({"endTime":10,"startTime":5,"storageDevId":"NVR1","videoDevId":"CAMA"})",
         R"({"sessionId":"s","storageDevId":"NVR1","videoDevId":"CAMA"})"},
        {"no types", kSource, -1, {5, 10, {}, 0}, R"({"endTime":10,"startTime":5,"storageDevId":"NVR1","videoDevId":"CAMA"})",
         R"({"sessionId":"s","storageDevId":"NVR1","videoDevId":"CAMA"})"},
        {"0 and 5", {"CAMA", "", -1}, 1, {-1, -1, {0, 5}, 0}, R"({"storageType":"1","videoDevId":"CAMA","videoType":[3]})",
         R"({"sessionId":"s","storageType":"1","videoDevId":"CAMA"})"},
        {"no ids", {"", "", -1}, -1, {-1, 3, {}, 0}, R"({"endTime":3})", R"({"sessionId":"s"})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(HalvoGetDownloadUrlDelegate::addChannelBody(row.id, row.storageType, row.segment), row.channelBody);
        EXPECT_EQ(HalvoGetDownloadUrlDelegate::urlBody(row.id, row.storageType, "s"), row.urlBody);
    }
    EXPECT_EQ(HalvoGetDownloadUrlDelegate::urlBody(kSource, 2, ""), R"({"storageDevId":"NVR1","storageType":"2","videoDevId":"CAMA"})");
}

}  // namespace
