/*
 * Runs one pool under eight threads that place and release endpoints while the clock jumps and the
 * group is paused and resumed. A thread records the indexes it was given and hands back what it
 * still holds before it ends. After the joins every runner must therefore count zero, which shows
 * that no update was lost.
 */
#include "net/aio/runner_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using knet::aio::RunnerPool;

// Placements and releases from many threads keep every runner's count
// exact, with idle runners stopped and started again meanwhile.
TEST(RunnerPoolConcurrencyTest, PlacementsAndReleasesFromManyThreads) {
    std::atomic<int64_t> now{1};
    RunnerPool pool([&] { return now.load(); });
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<int64_t> mine;
            for (int i = 0; i < kRounds; ++i) {
                const int64_t index = pool.assignRunner({"stream", 3});
                ASSERT_GE(index, 0);
                // The slot just taken is still held here, so idle stops set off by other threads
                // must leave this runner's base alone.
                ASSERT_NE(pool.getRunner("stream", index)->base(), nullptr);
                mine.push_back(index);
                if ((i + t) % 3 == 0) {
                    pool.releaseRunner("stream", mine.back());
                    mine.pop_back();
                }
                // Jumps past the idle limit, so a runner left empty before the jump can be stopped
                // by a later placement.
                if (i % 50 == 0) now += RunnerPool::kIdleStopMs + 1;
                if (i % 70 == 0) pool.pauseGroup("stream");
                if (i % 70 == 1) pool.resumeGroup("stream");
            }
            for (int64_t index : mine) pool.releaseRunner("stream", index);
        });
    }
    for (auto& t : threads) t.join();
    pool.resumeGroup("stream");
    for (size_t i = 0; i < pool.runnerCount("stream"); ++i) {
        EXPECT_EQ(pool.status("stream", static_cast<int64_t>(i))->instanceCount, 0) << "runner " << i;
    }
}

}  // namespace
