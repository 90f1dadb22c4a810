// Randomly damaged year, day and download replies from the simulated
// platform: every search and every delegate call ends with its callbacks
// run once, the registry empties, and nothing escapes the readers (run
// under ASan by the sanitizer build).

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "business/halvo/halvo_get_download_url_delegate.h"
#include "business/halvo/halvo_get_user_id_delegate.h"
#include "business/halvo/halvo_playback_context.h"
#include "tests/business/halvo/mutated_reply.h"
#include "tests/business/halvo/platform_sim_fixture.h"
#include "tests/business/halvo/playback_sim.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/zone_guard.h"

namespace {

using halvo::test::ZoneGuard;
using halvo::test::platform::Calls;
using halvo::test::platform::mutatedBody;
using halvo::test::platform::once;
using namespace halvo::test::playback;
using namespace kbusiness::HalvoBusiness::playback;
using kbusiness::HalvoBusiness::transfer::HalvoGetDownloadUrlDelegate;
using kbusiness::HalvoBusiness::transfer::HalvoGetUserIdDelegate;
using nlohmann::json;

constexpr int kRuns = 40;

TEST(PlaybackRepliesMutated, EverySearchAndCallEnds) {
    ZoneGuard zone("Asia/Shanghai");
    const uint32_t seed = halvo::test::testSeed();
    std::printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    const int64_t day = at(2024, 3, 12, 0, 0, 0, 8);
    const std::string t = std::to_string(day + 3600);
    const json year = {{"error_code", 0},
                       {"result", {{{"errorCode", 0}, {"dates", {"0312", "0401"}}}, {{"errorCode", -1}, {"dates", {}}}}}};
    const json v2 = {{"error_code", 0},
                     {"result",
                      {{"userId", 17},
                       {"videos", {{{"startTime", t}, {"endTime", t}, {"videoType", {"4", "0"}}, {"size", "9"}},
                                   {{"startTime", t}, {"endTime", t}, {"sourceName", nullptr}}}}}}};
    const json v3 = {{"error_code", 0},
                     {"result",
                      {{"total", 2},
                       {"videos", {{{"videoDevId", "CAMA"}, {"storageDevId", "NVR1"}, {"errorCode", 0},
                                    {"startTime", {t, t}}, {"endTime", {t, t}}, {"videoType", {"5", "1"}},
                                    {"size", {"1", "2"}}}}}}}};
    const json session = {{"error_code", 0}, {"result", {{"sessionId", "s1"}}}};
    const json url = {{"error_code", 0}, {"result", {{"url", "rtsp://h/x"}}}};
    const json media = {{"error_code", 0}, {"result", {{"userId", 42}}}};
    json rules = json::array();
    for (int i = 0; i < kRuns; ++i) {
        rules.push_back(once(HalvoEventSearcher::kYearPath, {{"raw", mutatedBody(year, rng)}}));
        rules.push_back(once(HalvoEventSearcherV2::kDayPath, {{"raw", mutatedBody(v2, rng)}}));
        rules.push_back(once(HalvoEventSearcherV3::kDayPath, {{"raw", mutatedBody(v3, rng)}}));
        rules.push_back(once(HalvoGetDownloadUrlDelegate::kAddChannelPath, {{"raw", mutatedBody(session, rng)}}));
        rules.push_back(once(HalvoGetDownloadUrlDelegate::kUrlPath, {{"raw", mutatedBody(url, rng)}}));
        rules.push_back(once(HalvoGetUserIdDelegate::kMediaListPath, {{"raw", mutatedBody(media, rng)}}));
    }
    SearchStage stage;
    ASSERT_TRUE(stage.start(json::object(), rules)) << stage.sim.error();
    const HalvoPlaybackID a{"CAMA", "NVR1", -1};
    const HalvoPlaybackID b{"CAMB", "", -1};
    const RecordSegment segment{day, day + 60, {1, 2}, 0};
    for (int i = 0; i < kRuns; ++i) {
        SCOPED_TRACE(i);
        Reports years;
        stage.context->startYearSearch({a}, "2024", years.year());
        ASSERT_TRUE(years.wait(1));
        Reports days2;
        stage.context->startVideoSearch({a, b}, 4, day, i % 2 == 0, days2.video());
        ASSERT_TRUE(days2.wait(1));
        Reports days3;
        stage.context->startVideoSearch({a, b}, 5, day, false, days3.video());
        ASSERT_TRUE(days3.wait(1));
        // A failure is reported once, with the first source; success once per source.
        if (days3.items()[0].substr(0, 2) == "0:") { ASSERT_TRUE(days3.wait(2)); }
        (void)stage.context->getSearchResult(a, {127, 127});
        (void)stage.context->getRecordTimeRange(a, day);
        (void)stage.context->getSearchUserId(a);

        Calls calls;
        auto urls = std::make_shared<HalvoGetDownloadUrlDelegate>(a, 2, segment, stage.sim.gateway());
        urls->getDownloadUrl([&calls](int code, const std::string& value) {
            EXPECT_TRUE(code != 0 ? value.empty() : true);
            calls.report("url", value);
        });
        auto ids = std::make_shared<HalvoGetUserIdDelegate>(a, 2, segment, stage.sim.gateway());
        ids->getUserId([&calls](int code, const std::string& value) {
            EXPECT_TRUE(code != 0 ? value.empty() : true);
            calls.report("id", value);
        });
        ASSERT_TRUE(calls.wait("url"));
        ASSERT_TRUE(calls.wait("id"));
        EXPECT_EQ(years.items().size(), 1u);
        EXPECT_EQ(days2.items().size(), 1u);
        EXPECT_LE(days3.items().size(), 2u);
        EXPECT_EQ(stage.context->runningSearches(), 0u);
    }
}

}  // namespace
