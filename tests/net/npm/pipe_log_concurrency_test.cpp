// Pipes record from the manager thread and the P2P threads while the
// recorder's worker drains into the statistics cache and its writer.

#include <gtest/gtest.h>

#include <set>

#include "net/npm/pipe_log.h"
#include "net/statistics/data_statistics_cache_sql.h"
#include "net/statistics/data_statistics_interface.h"
#include "tests/net/statistics/statistics_test_support.h"
#include "tests/support/run_together.h"

namespace knet::npm {
namespace {

TEST(PipeLogConcurrency, RecordsFromManyThreadsAllArriveOnceWhileTheWorkerDrains) {
    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    halvo::test::statistics::CacheFolder folder;
    knet::statistics::DataStatisticsInterface stats;
    stats.initialize(knet::statistics::DataBasicInfo{}, "terminal-1", folder.path(), "", true, false, "", "");
    stats.setMemoryCacheLimit(16);  // the cache's writer thread joins in
    kutil::IdGenerator ids;
    {
        PipeLogRecorder recorder(&stats, &ids);
        halvo::test::runTogether(kThreads + 1, [&](int t) {
            if (t == kThreads) {
                // A reader of the cache beside the writers.
                for (int i = 0; i < 50; ++i) (void)stats.cache()->totalCount();
                return;
            }
            for (int i = 0; i < kEach; ++i) {
                recorder.record(i % 2 ? "PipeLog" : "PipeLog_SF", "t" + std::to_string(t) + "-" + std::to_string(i));
            }
        });
        recorder.drain();
        EXPECT_EQ(recorder.dropped(), 0u);
    }
    stats.flushCache();
    knet::statistics::DataStatisticsCache::Records all;
    stats.cache()->fetchAllRecords(all);
    ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
    std::set<uint32_t> seqs;
    for (const auto& r : all) seqs.insert(r.seq);
    EXPECT_EQ(seqs.size(), all.size());  // every event under a number of its own
}

// The recorder goes while events still wait: they are handed on first.
TEST(PipeLogConcurrency, DestructionHandsOnWhatIsQueued) {
    halvo::test::statistics::CacheFolder folder;
    knet::statistics::DataStatisticsInterface stats;
    stats.initialize(knet::statistics::DataBasicInfo{}, "terminal-1", folder.path(), "", true, false, "", "");
    kutil::IdGenerator ids;
    {
        PipeLogRecorder recorder(&stats, &ids);
        for (int i = 0; i < 100; ++i) recorder.record("PipeLog", "x");
    }
    stats.flushCache();
    knet::statistics::DataStatisticsCache::Records all;
    stats.cache()->fetchAllRecords(all);
    EXPECT_EQ(all.size(), 100u);
}

}  // namespace
}  // namespace knet::npm
