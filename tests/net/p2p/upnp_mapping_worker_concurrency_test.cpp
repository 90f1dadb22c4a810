// The worker the STUN attempts' UPnP mapping requests run on: tasks posted
// from several threads run one at a time in order per poster; stop drops the
// tasks not yet started, waits for the running one and refuses new ones.

#include "net/p2p/upnp_mapping_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "util/threads/thread_name.h"

namespace knet::p2p {
namespace {

TEST(UpnpMappingWorker, TasksFromManyThreadsRunOneAtATime) {
    UpnpMappingWorker worker;
    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};
    std::mutex lock;
    std::condition_variable allDone;
    int done = 0;
    std::vector<std::vector<int>> order(kThreads);
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                ASSERT_TRUE(worker.post([&, t, i] {
                    if (running.fetch_add(1) != 0) overlaps++;
                    EXPECT_EQ(kutil::threads::threadName(), "upnpMapping");
                    order[t].push_back(i);  // only the worker writes
                    running.fetch_sub(1);
                    std::lock_guard<std::mutex> g(lock);
                    if (++done == kThreads * kEach) allDone.notify_all();
                }));
            }
        });
    }
    for (auto& p : posters) p.join();
    std::unique_lock<std::mutex> g(lock);
    ASSERT_TRUE(allDone.wait_for(g, std::chrono::seconds(60), [&] { return done == kThreads * kEach; }));
    g.unlock();
    worker.stop();
    EXPECT_EQ(overlaps.load(), 0);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(order[t].size(), static_cast<size_t>(kEach));
        for (int i = 0; i < kEach; ++i) EXPECT_EQ(order[t][i], i);
    }
}

TEST(UpnpMappingWorker, StopWaitsForTheRunningTaskAndDropsTheRest) {
    UpnpMappingWorker worker;
    std::mutex lock;
    std::condition_variable changed;
    bool started = false;
    bool release = false;
    std::atomic<int> later{0};
    ASSERT_TRUE(worker.post([&] {
        std::unique_lock<std::mutex> g(lock);
        started = true;
        changed.notify_all();
        changed.wait(g, [&] { return release; });
    }));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(worker.post([&] { later++; }));
    {
        std::unique_lock<std::mutex> g(lock);
        ASSERT_TRUE(changed.wait_for(g, std::chrono::seconds(60), [&] { return started; }));
    }
    std::thread stopper([&] { worker.stop(); });
    // Once a post is refused the stop has begun and dropped what waited; it
    // cannot finish before the running task lets go.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (worker.post([&] { later++; })) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::yield();
    }
    {
        std::lock_guard<std::mutex> g(lock);
        release = true;
        changed.notify_all();
    }
    stopper.join();
    EXPECT_EQ(later.load(), 0);
    EXPECT_FALSE(worker.post([&] { later++; }));
    worker.stop();  // twice is harmless
}

}  // namespace
}  // namespace knet::p2p
