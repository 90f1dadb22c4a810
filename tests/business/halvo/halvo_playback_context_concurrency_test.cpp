// The playback context's tables under the GUI thread's starts, reads and
// cancels while the gateway's worker runs the readers (the ThreadSanitizer
// pass runs this).

#include "business/halvo/halvo_playback_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/business/halvo/playback_sim.h"
#include "tests/support/zone_guard.h"

namespace {

using halvo::test::ZoneGuard;
using namespace halvo::test::playback;
using namespace kbusiness::HalvoBusiness::playback;
using nlohmann::json;

TEST(HalvoPlaybackContextConcurrency, StartsReadsAndCancelsBesideTheReaders) {
    ZoneGuard zone("Asia/Shanghai");
    const int64_t day = at(2024, 3, 12, 0, 0, 0, 8);
    const HalvoPlaybackID sources[] = {{"CAMA", "NVR1", 1}, {"CAMB", "NVR1", -1}, {"CAMC", "", -1}};
    json recordings = json::object();
    for (size_t s = 0; s < std::size(sources); ++s) {
        json list = json::array();
        // 250 recordings: three version-2 pages.
        for (int i = 0; i < 250; ++i) {
            const int64_t t = day + 3600 + 60 * i + static_cast<int64_t>(s);
            list.push_back(recording(t, t + 50, {std::to_string(i % 8)}));
        }
        recordings[key(sources[s])] = list;
    }
    SearchStage stage;
    ASSERT_TRUE(stage.start({{"recordings", recordings}})) << stage.sim.error();
    auto& context = *stage.context;
    Reports done;
    size_t expected = 0;
    const RecordTypeFilter all{127, 127};
    for (int round = 0; round < 12; ++round) {
        const HalvoPlaybackID& first = sources[round % 3];
        const std::vector<HalvoPlaybackID> ids = {first, sources[(round + 1) % 3]};
        const unsigned kept = context.startVideoSearch(ids, round % 2 ? 5 : 4, day, round % 3 == 0, done.video());
        expected += round % 2 ? ids.size() : 1;
        Reports ignored;
        const unsigned dropped = context.startVideoSearch({sources[(round + 2) % 3]}, 4, day, false, ignored.video());
        context.cancelSearch(dropped);
        if (round % 4 == 0) {
            context.startYearSearch({first}, "2024", done.year());
            ++expected;
        }
        // Reads while the readers write.
        (void)context.getSearchResult(first, all);
        (void)context.getRecordTimeRange(first, day);
        (void)context.getLastRecordEnd(first, day, {0x2, 0});
        (void)context.getSearchUserId(first);
        (void)context.hasRecordOnDay(day);
        if (round == 6) context.clearRecordDays();
        EXPECT_NE(kept, 0u);
    }
    ASSERT_TRUE(done.wait(expected)) << done.joined();
    for (const std::string& report : done.items()) EXPECT_EQ(report.substr(0, 1), "0") << report;
    // Completed searches have left the registry, cancelled ones too.
    EXPECT_EQ(context.runningSearches(), 0u);
}

}  // namespace
