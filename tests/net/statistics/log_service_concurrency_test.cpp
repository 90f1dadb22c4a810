// Producers on several threads register activities and send their events
// at once: every activity gets an id of its own and keeps its events.

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "net/statistics/log_service.h"
#include "tests/support/run_together.h"

namespace knet::statistics {
namespace {

TEST(LogServiceConcurrency, ProducersOnManyThreadsKeepTheirOwnActivities) {
    constexpr int kThreads = 4;
    constexpr int kEvents = 40;
    LogService service;
    std::vector<int64_t> ids(kThreads, 0);
    halvo::test::runTogether(kThreads, [&](int t) {
        ASSERT_EQ(service.registerActivity("owner", "p2p", {"DEV" + std::to_string(t), "", "", false}, ids[t]), 0);
        for (int i = 0; i < kEvents; ++i) {
            auto e = std::make_shared<EventPunch>();
            e->type = "punch";
            e->tryCount = i;
            ASSERT_EQ(service.sendEvent(ids[t], e), 0);
            (void)service.queuedCount();
        }
    });
    EXPECT_EQ(std::set<int64_t>(ids.begin(), ids.end()).size(), static_cast<size_t>(kThreads));
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(t);
        const auto activity = service.pendingActivity(ids[t]);
        ASSERT_TRUE(activity);
        EXPECT_EQ(activity->device.devID, "DEV" + std::to_string(t));
        ASSERT_EQ(activity->events.size(), static_cast<size_t>(kEvents));
        for (int i = 0; i < kEvents; ++i) {
            EXPECT_EQ(static_cast<const EventPunch&>(*activity->events[i]).tryCount, i);  // in the order sent
        }
    }
}

}  // namespace
}  // namespace knet::statistics
