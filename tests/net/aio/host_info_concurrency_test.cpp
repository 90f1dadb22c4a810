/*
 * Runs adds, lookups, marks, resolutions and clears against one shared cache from six threads at
 * once. The threads wait on a common flag, then work through seeded pseudo-random operations while
 * another thread clears the cache and moves its clock. Lookups are judged as they happen, through
 * atomic counters that the main thread reads after joining.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "net/aio/host_info.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/log_capture.h"

namespace {

using knet::aio::HostInfo;

// Connect threads, resolver threads and a resetting gateway use one cache at
// once: every answer must be an address that was added for that host, and
// the sanitizer must see no race.
TEST(HostInfoConcurrencyTest, ConnectsResolutionsAndClearsAtOnce) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    halvo::test::LogCapture capture;  // the lines are written from every thread too

    // Atomic because the cache reads the clock from many threads while the clearing thread
    // advances it.
    std::atomic<int64_t> now{1};
    HostInfo cache([&now] { return now.load(); });
    const std::vector<std::string> hosts = {"cam-a", "cam-b", "nvr", "127.0.0.1"};
    const std::vector<std::string> ips = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "127.0.0.1"};
    const std::set<std::string> known(ips.begin(), ips.end());

    // Holds early threads back until all are created, so that their work overlaps.
    std::atomic<bool> go{false};
    std::atomic<int> strangers{0};
    std::atomic<int> answers{0};
    std::vector<std::thread> threads;

    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            // Each thread gets its own sequence, repeatable from the logged seed; the unsigned
            // arithmetic may wrap.
            uint32_t state = seed + uint32_t(t) * 7919u;
            for (int i = 0; i < 3000; ++i) {
                state = state * 1103515245u + 12345u;
                // The shifts skip the lowest bits, which repeat after very few steps in a
                // generator of this kind.
                const std::string& host = hosts[(state >> 8) % hosts.size()];
                const std::string& ip = ips[(state >> 12) % ips.size()];
                std::string got;
                int32_t family = 0;
                switch ((state >> 16) % 5) {
                    case 0: cache.addAddress(host, ip, AF_INET); break;
                    case 1:
                        // The lookups return an error or nothing, so an empty result means an
                        // address was given.
                        if (!cache.getAddress(host, got, family)) ++answers;
                        break;
                    case 2:
                        if (!cache.nextAddress(host, got, family)) ++answers;
                        break;
                    case 3: cache.markAddress(host, ip, true); break;
                    case 4: cache.markAddress(host, ip, false); break;
                }
                if (!got.empty() && (!known.count(got) || family != AF_INET)) ++strangers;
            }
        });
    }
    threads.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < 20; ++i) cache.getHostInfo("127.0.0.1", "");
    });
    threads.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < 10; ++i) {
            cache.clear();
            // Ten steps of a third pass the lifetime several times over, so expiry can also happen
            // during the run.
            now.fetch_add(HostInfo::kLifetimeMs / 3);
            std::this_thread::yield();
        }
    });

    go.store(true);
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(strangers.load(), 0);
    // Without this, a run in which no lookup ever succeeded would pass unnoticed.
    EXPECT_GT(answers.load(), 0);
}

}  // namespace
