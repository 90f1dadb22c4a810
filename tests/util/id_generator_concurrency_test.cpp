/*
 * Lets eight threads draw from one IdGenerator at the same time, then sorts all the ids to show
 * that none is missing or drawn twice.
 */
#include "util/id_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

TEST(IdGeneratorConcurrencyTest, ThreadsDrawingAtOnceNeverShareAnId) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 20000;
    kutil::IdGenerator ids(6);
    // One vector per thread, so storing the ids needs no lock and the generator is all that the
    // threads share.
    std::vector<std::vector<uint32_t>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            drawn[static_cast<size_t>(t)].reserve(kPerThread);
            for (int i = 0; i < kPerThread; ++i) drawn[static_cast<size_t>(t)].push_back(ids.next());
        });
    }
    for (auto& t : threads) t.join();

    std::vector<uint32_t> all;
    for (const auto& d : drawn) all.insert(all.end(), d.begin(), d.end());
    std::sort(all.begin(), all.end());
    // Together the threads drew exactly the first kThreads * kPerThread ids.
    ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
    // Prefix 6 starts at 6 * 2^24 = 100663296. The 160000 draws stay far below 2^24, so the
    // sequence does not wrap and the sorted ids have no gap.
    for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], 100663296u + i) << "at " << i;
}

}  // namespace
