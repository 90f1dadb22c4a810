#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
            }
        });
    }

    std::thread drive([&] {
        driver = std::this_thread::get_id();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (ran.load() < kProducers * kPerProducer || callbacks.load() < kProducers * kPerProducer / 10) {
            if (std::chrono::steady_clock::now() > deadline) break;
            engine->runOnce();
            std::unique_lock<std::mutex> lock(wake->mutex);
            if (engine->isIdle()) wake->cond.wait_for(lock, std::chrono::milliseconds(50));
        }
    });
    for (auto& t : producers) t.join();
    drive.join();
    EXPECT_EQ(ran.load(), kProducers * kPerProducer);
    EXPECT_EQ(callbacks.load(), kProducers * kPerProducer / 10);
    EXPECT_FALSE(outOfOrder.load());
    EXPECT_EQ(engine->instances().size(), static_cast<size_t>(kProducers));
}

}  // namespace
