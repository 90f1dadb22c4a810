#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "business/transfer/transfer_engine.h"
#include "tests/business/transfer/fake_stage.h"

namespace {

using halvo::test::FakeRequest;
using kbusiness::transfer::TransferCallbacks;
using kbusiness::transfer::TransferEngine;
using knet::gateway::Error;

constexpr auto kDeadline = std::chrono::seconds(60);

// A stage that finishes itself from another thread through its forwarding
// listener, as player and network stages do.
class SelfFinishingStage : public kbusiness::transfer::TransferProcess {
public:
    void start() override {
        auto listener = forwardingListener();
        worker_ = std::thread([listener] { listener.finish(Error(), Error(), "ok"); });
    }
    void stop() override {}
    ~SelfFinishingStage() override {
        if (worker_.joinable()) {
            if (worker_.get_id() == std::this_thread::get_id()) {
                worker_.detach();
            } else {
                worker_.join();
            }
        }
    }

private:
    std::thread worker_;
};

TEST(TransferEngineConcurrencyTest, SubmitsAndCancelsFromEightThreadsWhileStagesFinish) {
    TransferEngine engine;
    engine.registerTransfer("kind", std::make_shared<kbusiness::transfer::Transfer>(
                                        [] { return std::make_shared<SelfFinishingStage>(); }, 6));
    engine.start();
    constexpr int kThreads = 8;
    constexpr int kEach = 200;
    std::atomic<int> finishes{0};
    // Stages finish on their own threads, which may not have run by the time
    // the submissions are through, so the first finish is waited for.
    std::promise<void> firstFinish;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            TransferCallbacks callbacks;
            callbacks.finish = [&](uint32_t, Error, Error, const std::string&) {
                if (++finishes == 1) firstFinish.set_value();
            };
            for (int i = 0; i < kEach; ++i) {
                const uint32_t id = engine.submit(
                    "kind", std::make_shared<FakeRequest>(std::to_string(t) + "-" + std::to_string(i)), callbacks);
                if (i % 3 == 0) engine.cancel("kind", id);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Everything posted so far has run once a later post has.
    std::promise<void> drained;
    engine.post([&](std::shared_ptr<kutil::container::Message>) { drained.set_value(); });
    ASSERT_EQ(drained.get_future().wait_for(kDeadline), std::future_status::ready);
    ASSERT_EQ(firstFinish.get_future().wait_for(kDeadline), std::future_status::ready);
    engine.stopAll();
    engine.stop();
    EXPECT_LE(finishes.load(), kThreads * kEach);
}

// Each round lets the worker go to sleep and posts from another thread: a
// post lost between the sleep decision and the wait would stall the round
// until its deadline (the engine has no timer to wake it otherwise).
TEST(TransferEngineConcurrencyTest, PostRacingTheSleepIsNeverLost) {
    TransferEngine engine;
    engine.start();
    for (int round = 0; round < 2000; ++round) {
        std::promise<void> ran;
        std::thread poster([&] {
            engine.post([&](std::shared_ptr<kutil::container::Message>) { ran.set_value(); });
        });
        ASSERT_EQ(ran.get_future().wait_for(kDeadline), std::future_status::ready) << "round " << round;
        poster.join();
    }
}

}  // namespace
