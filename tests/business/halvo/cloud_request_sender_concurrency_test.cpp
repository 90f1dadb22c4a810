// One sender shared by four threads that queue tasks, a fifth that cancels
// the walk now and then, and two answering threads that complete the calls
// as network runner threads would, at the same time: task callbacks and the
// drained-walk report never overlap, and no task hears back twice.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "business/halvo/cloud_request_sender.h"
#include "business/halvo/platform_request.h"
#include "tests/net/gateway/gateway_test_support.h"
#include "tests/support/fixed_seed.h"
#include "util/container/callback_message.h"
#include "util/log/log.h"

namespace {

using halvo::test::gateway::EventLog;
using halvo::test::gateway::FakeService;
using halvo::test::gateway::Gate;
using halvo::test::gateway::InspectableGateway;
using kbusiness::HalvoBusiness::CloudRequestSender;
using kbusiness::HalvoBusiness::CloudRequestTask;

constexpr int kEnqueuers = 4;
constexpr int kTasksEach = 150;
constexpr int kTasks = kEnqueuers * kTasksEach;

TEST(CloudRequestSenderConcurrency, CallbacksNeverOverlapWhileThreadsQueueCancelAndAnswer) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    kutil::Log::setLevel(kutil::Log::Error);
    // The fake service answers with its name: a platform success.
    auto service = std::make_shared<FakeService>(R"({"error_code":0})",
                                                 std::make_shared<EventLog>(), true);
    auto gateway = std::make_shared<InspectableGateway>();
    ASSERT_TRUE(gateway->start());
    gateway->registerService(kbusiness::HalvoBusiness::kPlatformService, service);

    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> allDone{0};
    std::vector<std::atomic<int>> heard(kTasks);
    std::atomic<int> total{0};
    auto enter = [&] {
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
    };
    auto leave = [&] { inside.fetch_sub(1); };

    auto sender = std::make_shared<CloudRequestSender>(
        [&] {
            enter();
            allDone.fetch_add(1);
            leave();
        },
        5, gateway);

    std::atomic<bool> answering{true};
    std::vector<std::thread> answerers;
    for (int a = 0; a < 2; ++a) {
        answerers.emplace_back([&, a] {
            std::mt19937 random(seed + 100 + a);
            while (answering.load()) {
                // Now and then a failure, as the platform or the road would give.
                service->answerHeld(random() % 5 == 0 ? -80125 : 0);
                std::this_thread::yield();
            }
        });
    }
    std::vector<std::thread> enqueuers;
    for (int e = 0; e < kEnqueuers; ++e) {
        enqueuers.emplace_back([&, e] {
            std::mt19937 random(seed + e);
            for (int i = 0; i < kTasksEach; ++i) {
                const int index = e * kTasksEach + i;
                CloudRequestTask task;
                task.path = "/korrin/test/v1/t" + std::to_string(index);
                task.body = "{}";
                task.onSuccess = [&, index](const std::string&) {
                    enter();
                    heard[index].fetch_add(1);
                    total.fetch_add(1);
                    leave();
                };
                task.onError = [&, index](int) {
                    enter();
                    heard[index].fetch_add(1);
                    total.fetch_add(1);
                    leave();
                };
                sender->enqueue(task, static_cast<int>(random() % 4));
                if (i % 10 == 9) {
                    // Lets the walk catch up now and then, so that cancels
                    // fall between tasks still to come.
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                    while (sender->queuedCount() > 10 && std::chrono::steady_clock::now() < until) {
                        std::this_thread::yield();
                    }
                }
            }
        });
    }
    std::atomic<bool> queueing{true};
    std::atomic<int> cancels{0};
    std::thread canceller([&] {
        // Cuts the walk every few dozen answers while tasks are still coming.
        int next = 40;
        while (queueing.load()) {
            if (total.load() >= next) {
                sender->cancelAll();
                cancels.fetch_add(1);
                next = total.load() + 40;
            }
            std::this_thread::yield();
        }
    });
    for (auto& t : enqueuers) t.join();
    queueing.store(false);
    canceller.join();
    // Whatever is still out is answered; then nothing is left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((sender->pendingCount() > 0 || sender->queuedCount() > 0) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_EQ(sender->pendingCount(), 0u);
    EXPECT_EQ(sender->queuedCount(), 0u);
    answering.store(false);
    for (auto& t : answerers) t.join();
    sender.reset();
    gateway->stop();

    EXPECT_EQ(overlaps.load(), 0);
    int delivered = 0;
    for (const auto& h : heard) {
        EXPECT_LE(h.load(), 1);
        delivered += h.load();
    }
    std::printf("seed %u: %d of %d tasks heard back, %d cancels, %d drained walks\n", seed,
                delivered, kTasks, cancels.load(), allDone.load());
    EXPECT_GT(delivered, 0);
}

}  // namespace
