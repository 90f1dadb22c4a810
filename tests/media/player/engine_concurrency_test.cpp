#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <thread>
#include <vector>

#include "media/player/engine.h"
#include "util/threads/semaphore.h"

namespace {

using kmedia::player::Engine;

// Producers post messages and callbacks from their own threads while the
// driving thread runs the engine the way a player does: a step, then a wait
// on the wake semaphore while idle, bounded by a deadline. Every message
// runs once, on the driving thread, in the order each producer posted.
TEST(EngineConcurrency, MessagesAndCallbacksFromManyThreadsRunOnTheDrivingThread) {
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 5000;
    auto engine = Engine::create(nullptr);
    std::shared_ptr<kutil::threads::Semaphore> wake = kutil::threads::Semaphore::create();
    engine->setWakeSemaphore(wake);

    std::vector<int> lastSeen(kProducers, -1);  // driving thread only
    std::atomic<int> ran{0};
    std::atomic<int> callbacks{0};
    std::atomic<bool> outOfOrder{false};
    std::thread::id driver;

    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            std::weak_ptr<Engine> weak = engine;
            for (int i = 0; i < kPerProducer; ++i) {
                engine->enqueue(Engine::PlayerMsg::create(i, [&, p, i] {
                    if (std::this_thread::get_id() != driver || lastSeen[p] != i - 1) outOfOrder = true;
                    lastSeen[p] = i;
                    ran.fetch_add(1, std::memory_order_relaxed);
                    // Some handlers create instances and set timers, as the play message does.
                    if (i % 100 == 0) {
                        engine->handleSetPlayMode(1, p);
                        engine->setTimer(Engine::kTrafficTimer, Engine::kTimerPeriodic, 1000, false);
                    }
                    return Engine::kContinue;
                }));
                if (i % 10 == 0) {
                    Engine::postCallback(weak, [&] { callbacks.fetch_add(1, std::memory_order_relaxed); }, "test");
                }
                // Let the driver run dry now and then, so posts meet a driver
                // about to wait.
                if (i % 7 == 0) std::this_thread::yield();
            }
        });
    }

    // A wait that runs into its time-out while work is pending is a lost
    // wake-up: the driver only waits when idle, and every post wakes it.
    int lostWakeups = 0;
    int waits = 0;
    std::thread drive([&] {
        driver = std::this_thread::get_id();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
        auto done = [&] {
            return ran.load() == kProducers * kPerProducer && callbacks.load() == kProducers * kPerProducer / 10;
        };
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            engine->runOnce();
            std::unique_lock<std::mutex> lock(wake->mutex);
            if (done() || !engine->isIdle()) continue;
            ++waits;
            if (wake->cond.wait_for(lock, std::chrono::seconds(20)) == std::cv_status::timeout) {
                ++lostWakeups;
                ADD_FAILURE() << "lost wake-up with " << ran.load() << " messages and " << callbacks.load()
                              << " callbacks run";
            }
        }
    });
    for (auto& t : producers) t.join();
    drive.join();
    EXPECT_EQ(ran.load(), kProducers * kPerProducer);
    EXPECT_EQ(callbacks.load(), kProducers * kPerProducer / 10);
    EXPECT_FALSE(outOfOrder.load());
    EXPECT_EQ(lostWakeups, 0) << "of " << waits << " waits";
    RecordProperty("driver_waits", waits);
    EXPECT_EQ(engine->instances().size(), static_cast<size_t>(kProducers));
}

// Each poster waits for its message to run before it posts the next, so
// nearly every post meets a driver that is idle or about to wait: the
// wake-up path itself, under contention from two posters.
TEST(EngineConcurrency, EveryPostWakesAWaitingDriver) {
    constexpr int kRounds = 500;
    auto engine = Engine::create(nullptr);
    std::shared_ptr<kutil::threads::Semaphore> wake = kutil::threads::Semaphore::create();
    engine->setWakeSemaphore(wake);
    std::mutex doneMutex;
    std::condition_variable doneCond;
    int done[2] = {0, 0};  // guarded by doneMutex
    std::atomic<int> total{0};
    std::atomic<bool> stalled{false};

    std::vector<std::thread> posters;
    for (int p = 0; p < 2; ++p) {
        posters.emplace_back([&, p] {
            for (int i = 1; i <= kRounds && !stalled; ++i) {
                engine->enqueue(Engine::PlayerMsg::create(i, [&, p, i] {
                    {
                        std::lock_guard<std::mutex> lock(doneMutex);
                        done[p] = i;
                    }
                    doneCond.notify_all();
                    total.fetch_add(1);
                    return Engine::kContinue;
                }));
                std::unique_lock<std::mutex> lock(doneMutex);
                if (!doneCond.wait_for(lock, std::chrono::seconds(60), [&] { return done[p] == i; })) stalled = true;
            }
        });
    }
    int lostWakeups = 0;
    int waits = 0;
    while (total.load() < 2 * kRounds && !stalled) {
        engine->runOnce();
        std::unique_lock<std::mutex> lock(wake->mutex);
        if (total.load() == 2 * kRounds || !engine->isIdle()) continue;
        ++waits;
        if (wake->cond.wait_for(lock, std::chrono::seconds(20)) == std::cv_status::timeout) {
            ++lostWakeups;
            break;
        }
    }
    stalled = stalled || lostWakeups > 0;
    for (auto& t : posters) t.join();
    EXPECT_EQ(lostWakeups, 0);
    EXPECT_EQ(total.load(), 2 * kRounds);
    EXPECT_GT(waits, 0);
    RecordProperty("driver_waits", waits);
}

}  // namespace
