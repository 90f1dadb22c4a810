// The record searchers' requests and paging against the simulated business
// platform.

#include "business/halvo/halvo_event_searcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/business/halvo/platform_sim_fixture.h"
#include "tests/support/zone_guard.h"

namespace {

using halvo::test::ZoneGuard;
using halvo::test::platform::Calls;
using halvo::test::platform::once;
using halvo::test::platform::PlatformSim;
using namespace kbusiness::HalvoBusiness::playback;
using nlohmann::json;

// 2024-03-12 00:00:00 at UTC+8.
constexpr int64_t kDay = 1710172800;

const HalvoPlaybackID kA{"CAMA", "NVR1", 1};
const HalvoPlaybackID kB{"CAMB", "", -1};
const HalvoPlaybackID kC{"CAMC", "NVR1", 0};

std::shared_ptr<HalvoEventSearcher> make(int version, const PlatformSim& sim) {
    if (version == 5) return std::make_shared<HalvoEventSearcherV3>(sim.gateway());
    return std::make_shared<HalvoEventSearcherV2>(sim.gateway());
}

TEST(HalvoEventSearcherAgainstThePlatform, FirstPageBodies) {
    ZoneGuard zone("Asia/Shanghai");
    struct Row {
        const char* name;
        int version;
        std::vector<HalvoPlaybackID> ids;
        const char* path;
        const char* body;
    } rows[] = {
        {"version 2 sends the first source only, its channel as a number", 4, {kA, kB, kC},
         HalvoEventSearcherV2::kDayPath,
         R"({"channelId":1,"endIdx":"99","searchDay":"20240312","startIdx":"0","storageDevId":"NVR1","videoDevId":"CAMA"})"},
        {"version 2 without a channel, with an empty storage id", 4, {kB}, HalvoEventSearcherV2::kDayPath,
         R"({"endIdx":"99","searchDay":"20240312","startIdx":"0","storageDevId":"","videoDevId":"CAMB"})"},
        {"version 2 with no source", 4, {}, HalvoEventSearcherV2::kDayPath,
         R"({"endIdx":"99","searchDay":"20240312","startIdx":"0"})"},
        {"version 3 sends every source in order, no channel", 5, {kA, kB, kC}, HalvoEventSearcherV3::kDayPath,
         R"({"endIdx":"499","id":[{"storageDevId":"NVR1","videoDevId":"CAMA"},{"storageDevId":"","videoDevId":"CAMB"},)"
         R"({"storageDevId":"NVR1","videoDevId":"CAMC"}],"searchDay":"20240312","startIdx":"0"})"},
    };
    PlatformSim sim;
    ASSERT_TRUE(sim.start()) << sim.error();
    size_t sent[2] = {0, 0};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Calls calls;
        auto searcher = make(row.version, sim);
        const unsigned id = searcher->searchVideo(row.ids, kDay, 0, [&](unsigned replyId, int, auto) {
            calls.report("reply", std::to_string(replyId));
            return true;
        });
        EXPECT_NE(id, 0u);
        ASSERT_TRUE(calls.wait("reply"));
        EXPECT_EQ(calls.result("reply"), std::to_string(id));
        EXPECT_EQ(searcher->currentRequestId(), id);
        const auto entries = sim.entriesOf(row.path, ++sent[row.version == 5]);
        ASSERT_EQ(entries.size(), sent[row.version == 5]);
        EXPECT_EQ(entries.back().value("body", ""), row.body);
    }
}

TEST(HalvoEventSearcherAgainstThePlatform, YearBody) {
    PlatformSim sim;
    ASSERT_TRUE(sim.start()) << sim.error();
    Calls calls;
    auto searcher = make(4, sim);
    const unsigned id = searcher->searchYear({kA, kB, kC}, "2024", [&](unsigned, int error, auto) {
        calls.report("year", std::to_string(error));
        return false;  // ignored: a year search has one page
    });
    EXPECT_NE(id, 0u);
    ASSERT_TRUE(calls.wait("year"));
    EXPECT_EQ(calls.result("year"), "0");
    // The year search is not the searcher's current page.
    EXPECT_EQ(searcher->currentRequestId(), 0u);
    const auto entries = sim.entriesOf(HalvoEventSearcher::kYearPath, 1);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].value("body", ""),
              R"({"id":[{"channelDevId":1,"storageDevId":"NVR1","videoDevId":"CAMA"},{"videoDevId":"CAMB"},)"
              R"({"channelDevId":0,"storageDevId":"NVR1","videoDevId":"CAMC"}],"year":"2024"})");
}

TEST(HalvoEventSearcherAgainstThePlatform, AReaderThatWantsMorePagesGetsThem) {
    ZoneGuard zone("Asia/Shanghai");
    struct Row {
        int version;
        const char* path;
        std::vector<std::string> ranges;
    } rows[] = {
        {4, HalvoEventSearcherV2::kDayPath, {"0-99", "100-199", "200-299", "300-399", "400-499", "500-599"}},
        {5, HalvoEventSearcherV3::kDayPath, {"0-499", "500-999", "1000-1499", "1500-1999", "2000-2499", "2500-2999"}},
    };
    PlatformSim sim;
    ASSERT_TRUE(sim.start()) << sim.error();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.version);
        Calls calls;
        std::vector<unsigned> ids;
        std::mutex idsMutex;
        auto searcher = make(row.version, sim);
        std::atomic<int> replies{0};
        const unsigned first = searcher->searchVideo({kA, kB}, kDay, 0, [&](unsigned replyId, int, auto) {
            {
                std::lock_guard<std::mutex> lock(idsMutex);
                ids.push_back(replyId);
            }
            // The test's locals may go once the sixth report is in.
            const bool complete = ++replies == 6;  // false five times
            calls.report("page", std::to_string(replyId));
            return complete;
        });
        ASSERT_TRUE(calls.waitTotal(6));
        const auto entries = sim.entriesOf(row.path, 6);
        ASSERT_EQ(entries.size(), 6u);
        for (size_t i = 0; i < entries.size(); ++i) {
            const json body = json::parse(entries[i].value("body", "{}"));
            EXPECT_EQ(body.value("startIdx", "") + "-" + body.value("endIdx", ""), row.ranges[i]);
        }
        std::lock_guard<std::mutex> lock(idsMutex);
        ASSERT_EQ(ids.size(), 6u);
        EXPECT_EQ(ids[0], first);
        for (size_t i = 1; i < ids.size(); ++i) EXPECT_NE(ids[i], ids[i - 1]);
        EXPECT_EQ(searcher->currentRequestId(), ids.back());
        // Nothing is sent after the reader said "complete".
        EXPECT_EQ(sim.loggedEntriesOf(row.path).size(), 6u);
    }
}

TEST(HalvoEventSearcherAgainstThePlatform, PagingStopsAtItsBound) {
    PlatformSim sim;
    ASSERT_TRUE(sim.start()) << sim.error();
    Calls calls;
    auto searcher = make(5, sim);
    searcher->searchVideo({kB}, kDay, 0, [&](unsigned, int error, std::shared_ptr<std::string> body) {
        calls.report("page", "");
        if (error == HalvoEventSearcher::kPageBoundReached && !body) calls.report("bound", "");
        return false;
    });
    ASSERT_TRUE(calls.wait("bound"));
    EXPECT_EQ(calls.count("page"), static_cast<int>(HalvoEventSearcher::kMaxPages) + 1);
    EXPECT_EQ(sim.loggedEntriesOf(HalvoEventSearcherV3::kDayPath).size(), HalvoEventSearcher::kMaxPages);
}

TEST(HalvoEventSearcherAgainstThePlatform, CancelAndDropStopTheReplies) {
    PlatformSim sim;
    auto held = [](const char* device, int delayMs) {
        return json{{"match", {{"path", HalvoEventSearcherV2::kDayPath}, {"body_contains", device}}},
                    {"delay_ms", delayMs}};
    };
    // The cancelled and the dropped searchers' replies both come well before
    // the later search's, so a cancel that missed its page would show.
    json rules = json::array({held("CAMB", 1000), held("CAMA", 1000), held("CAMC", 3000)});
    ASSERT_TRUE(sim.start(rules)) << sim.error();
    Calls calls;
    auto cancelled = make(4, sim);
    const unsigned id = cancelled->searchVideo({kB}, kDay, 0, [&](unsigned, int, auto) {
        calls.report("cancelled", "");
        return false;
    });
    EXPECT_EQ(cancelled->currentRequestId(), id);
    cancelled->cancel();
    auto dropped = make(4, sim);
    dropped->searchVideo({kA}, kDay, 0, [&](unsigned, int, auto) {
        calls.report("dropped", "");
        return false;
    });
    dropped.reset();
    auto later = make(4, sim);
    later->searchVideo({kC}, kDay, 0, [&](unsigned, int, auto) {
        calls.report("later", "");
        return true;
    });
    ASSERT_TRUE(calls.wait("later"));
    EXPECT_EQ(calls.count("cancelled"), 0);
    EXPECT_EQ(calls.count("dropped"), 0);
    // The dropped searcher's reply was not followed by a next page.
    EXPECT_EQ(sim.loggedEntriesOf(HalvoEventSearcherV2::kDayPath).size() <= 3, true);
}

}  // namespace
