#include "business/transfer/transfer_engine.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "business/transfer/simple_transfer_process.h"
#include "business/transfer/transfer_error.h"
#include "tests/business/transfer/fake_stage.h"
#include "tests/support/thread_names.h"

namespace {

using halvo::test::FakeRequest;
using halvo::test::FakeStageFactory;
using halvo::test::threadIdsNamed;
using kbusiness::transfer::TransferCallbacks;
using kbusiness::transfer::TransferEngine;
using knet::gateway::Error;

constexpr auto kDeadline = std::chrono::seconds(30);

// Runs `body` on the engine thread and waits for it (with a deadline).
bool onEngine(TransferEngine& engine, std::function<void()> body) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> future = done->get_future();
    engine.post([done, body](std::shared_ptr<kutil::container::Message>) {
        body();
        done->set_value();
    });
    return future.wait_for(kDeadline) == std::future_status::ready;
}

TEST(TransferEngineTest, StartTwiceGivesOneNamedThread) {
    // Threads that another engine thread started (network runners) inherit
    // its name and come and go: only the threads new since the start count.
    const std::set<std::string> before = threadIdsNamed("TransferEngine");
    TransferEngine engine;
    engine.stop();  // never started: nothing happens
    engine.start();
    engine.start();
    std::string engineTid;
    ASSERT_TRUE(onEngine(engine, [&] { engineTid = std::to_string(::gettid()); }));
    // A thread it started carries the name until it names itself: wait
    // for the names to settle; a second engine thread never would.
    std::set<std::string> added;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        added.clear();
        for (const std::string& tid : threadIdsNamed("TransferEngine")) {
            if (!before.count(tid)) added.insert(tid);
        }
        if (added == std::set<std::string>{engineTid}) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < end);
    EXPECT_EQ(added, (std::set<std::string>{engineTid}));
    engine.stop();
    // A joined thread's task entry can outlive the join by a moment, while
    // the kernel finishes its exit: wait for it to go.
    const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (threadIdsNamed("TransferEngine").count(engineTid) && std::chrono::steady_clock::now() < gone) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(threadIdsNamed("TransferEngine").count(engineTid), 0u);
}

// A stop asked for on the worker itself cannot join, but still ends the
// loop: the worker leaves after that pass, and a later stop from another
// thread joins it.
TEST(TransferEngineTest, StopOnTheWorkerThrowsAndStillEndsTheLoop) {
    TransferEngine engine;
    engine.start();
    bool threw = false;
    std::string engineTid;
    ASSERT_TRUE(onEngine(engine, [&] {
        engineTid = std::to_string(::gettid());
        try {
            engine.stop();
        } catch (const std::system_error&) {
            threw = true;
        }
    }));
    EXPECT_TRUE(threw);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (threadIdsNamed("TransferEngine").count(engineTid) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(threadIdsNamed("TransferEngine").count(engineTid), 0u) << "the worker went on after its stop";
    engine.stop();
}

TEST(TransferEngineTest, IdsAreUniqueAcrossThreads) {
    TransferEngine engine;
    engine.start();
    constexpr int kThreads = 8;
    constexpr int kEach = 2000;
    std::vector<std::vector<uint32_t>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                ids[t].push_back(engine.submit("nothing.registered", std::make_shared<FakeRequest>("k"), {}));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<uint32_t> all;
    for (const auto& list : ids) all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(*all.begin(), 0u);
    EXPECT_EQ(*all.rbegin(), static_cast<uint32_t>(kThreads * kEach - 1));
}

// Request ids are 24-bit: after 16777215 the next is 0 again.
class WrappingEngine : public TransferEngine {
public:
    void skipIds(uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) requestIds().next();
    }
};

TEST(TransferEngineTest, IdsWrapAfterTheLastTwentyFourBitValue) {
    WrappingEngine engine;
    engine.start();
    engine.skipIds(16777215);  // 0 .. 16777214 taken
    EXPECT_EQ(engine.submit("nothing.registered", std::make_shared<FakeRequest>("a"), {}), 16777215u);
    EXPECT_EQ(engine.submit("nothing.registered", std::make_shared<FakeRequest>("b"), {}), 0u);
    EXPECT_EQ(engine.submit("nothing.registered", std::make_shared<FakeRequest>("c"), {}), 1u);
}

TEST(TransferEngineTest, SubmitThenCancelReachesTheTransferInThatOrder) {
    TransferEngine engine;
    FakeStageFactory stages(true);
    engine.registerTransfer("kind", std::make_shared<kbusiness::transfer::Transfer>(stages.factory(), 6));
    engine.start();
    std::promise<int> finished;
    TransferCallbacks callbacks;
    callbacks.finish = [&](uint32_t, Error e1, Error, const std::string&) { finished.set_value(e1.code); };
    const uint32_t id = engine.submit("kind", std::make_shared<FakeRequest>("k"), callbacks);
    engine.cancel("kind", id);
    auto future = finished.get_future();
    ASSERT_EQ(future.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(future.get(), -1) << "the stage was started, then stopped";
    EXPECT_TRUE(stages.at(0)->stopped);
}

TEST(TransferEngineTest, RegistrationPostedAfterASubmitDropsIt) {
    TransferEngine engine;
    FakeStageFactory stages;
    engine.start();
    engine.submit("late", std::make_shared<FakeRequest>("first"), {});
    engine.registerTransfer("late", std::make_shared<kbusiness::transfer::Transfer>(stages.factory(), 6));
    engine.submit("late", std::make_shared<FakeRequest>("second"), {});
    ASSERT_TRUE(stages.waitForCount(1));
    ASSERT_TRUE(onEngine(engine, [] {}));
    EXPECT_EQ(stages.count(), 1u);
    EXPECT_EQ(stages.at(0)->request()->key(), "second");
}

TEST(TransferEngineTest, SecondRegistrationOfANameWins) {
    TransferEngine engine;
    FakeStageFactory first, second;
    engine.registerTransfer("kind", std::make_shared<kbusiness::transfer::Transfer>(first.factory(), 6));
    engine.registerTransfer("kind", std::make_shared<kbusiness::transfer::Transfer>(second.factory(), 6));
    engine.start();
    engine.submit("kind", std::make_shared<FakeRequest>("k"), {});
    ASSERT_TRUE(second.waitForCount(1));
    EXPECT_EQ(first.count(), 0u);
}

TEST(TransferEngineTest, UnregisteredAndClearedNamesDropTheirTasks) {
    TransferEngine engine;
    FakeStageFactory stages;
    engine.registerTransfer("a", std::make_shared<kbusiness::transfer::Transfer>(stages.factory(), 6));
    engine.registerTransfer("b", std::make_shared<kbusiness::transfer::Transfer>(stages.factory(), 6));
    engine.start();
    EXPECT_TRUE(engine.unregisterTransfers({"a", "never-registered"}));
    engine.submit("a", std::make_shared<FakeRequest>("1"), {});
    engine.submit("b", std::make_shared<FakeRequest>("2"), {});
    engine.clearTransfers();
    engine.submit("b", std::make_shared<FakeRequest>("3"), {});
    EXPECT_TRUE(engine.cancel("a", 0));
    EXPECT_TRUE(engine.cancelAll("gone"));
    ASSERT_TRUE(onEngine(engine, [] {}));
    ASSERT_EQ(stages.count(), 1u);
    EXPECT_EQ(stages.at(0)->request()->key(), "2");
}

// A stage that wants the thread again at once: the engine keeps passing
// over it without sleeping, and a stage that asks nothing lets it sleep.
class TimerStage : public kbusiness::transfer::TransferProcess {
public:
    void start() override {}
    void stop() override { finish(Error(), Error(), {}); }
    int64_t nextTimeoutMs() override { return 0; }
    void processMessages() override {
        TransferProcess::processMessages();
        if (++passes == 50) done.set_value();
    }
    int passes = 0;
    std::promise<void> done;
};

TEST(TransferEngineTest, StageWithADueTimerIsPolledWithoutPosts) {
    TransferEngine engine;
    auto stage = std::make_shared<TimerStage>();
    auto future = stage->done.get_future();
    engine.registerTransfer("kind", std::make_shared<kbusiness::transfer::Transfer>([stage] { return stage; }, 1));
    engine.start();
    engine.submit("kind", std::make_shared<FakeRequest>("k"), {});
    EXPECT_EQ(future.wait_for(kDeadline), std::future_status::ready);
    engine.stopAll();
    ASSERT_TRUE(onEngine(engine, [] {}));
}

// A stage that ends inside its own start frees its place in the same pass:
// the task behind it starts without waiting for an unrelated post.
TEST(TransferEngineTest, StageThatEndsInStartLetsTheNextWaitingTaskStart) {
    // Made first, so that it outlives the engine's last pass.
    FakeStageFactory stages;
    TransferEngine engine;
    engine.registerTransfer("kind", std::make_shared<kbusiness::transfer::Transfer>(stages.factory(), 1));
    engine.start();
    engine.submit("kind", std::make_shared<FakeRequest>("x"), {});
    ASSERT_TRUE(stages.waitForCount(1));
    stages.setFinishOnStart(true);
    engine.submit("kind", std::make_shared<FakeRequest>("a"), {});
    engine.submit("kind", std::make_shared<FakeRequest>("b"), {});
    ASSERT_TRUE(onEngine(engine, [&] { stages.at(0)->finish(Error(), Error(), {}); }));
    ASSERT_TRUE(stages.waitForCount(3)) << "b still waits behind a, which ended in its start";
    std::string third;
    ASSERT_TRUE(onEngine(engine, [&] { third = stages.at(2)->request()->key(); }));
    EXPECT_EQ(third, "b");
}

// A delegate whose start fails.
class FailingDelegate : public kbusiness::transfer::TransferProcDelegate {
public:
    int start() override { return -5; }
    void stop() override {}
};

TEST(SimpleTransferProcessTest, FailedDelegateStartFinishesBeforeStartReturns) {
    auto stage = std::make_shared<kbusiness::transfer::SimpleTransferProcess>();
    stage->delegate = std::make_shared<FailingDelegate>();
    std::vector<std::tuple<int, int, std::string>> heard;
    kbusiness::transfer::TransferProcessListener listener;
    listener.finish = [&](Error e1, Error e2, const std::string& path) { heard.emplace_back(e1.code, e2.code, path); };
    stage->addListener(listener);
    stage->start();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0], std::make_tuple(kbusiness::transfer::error::kCannotStart, -5, std::string()));
    EXPECT_TRUE(stage->isFinished());
    EXPECT_EQ(Error(kbusiness::transfer::error::kCannotStart).category, 6006);
}

// A delegate that reports from its own thread through the forwarding listener.
class ThreadDelegate : public kbusiness::transfer::TransferProcDelegate {
public:
    int start() override {
        auto listeners = this->listeners;
        worker = std::thread([listeners] {
            kbusiness::transfer::NotifyTransferProgress(listeners, {3, 9, -1});
            kbusiness::transfer::NotifyTransferDelegates(listeners, Error(), Error(), "done");
        });
        return 0;
    }
    void stop() override {}
    ~ThreadDelegate() override {
        if (worker.joinable()) worker.join();
    }
    std::thread worker;
};

TEST(SimpleTransferProcessTest, DelegateEventsArriveOnTheEngineThreadInOrder) {
    TransferEngine engine;
    auto delegate = std::make_shared<ThreadDelegate>();
    auto transfer = std::make_shared<kbusiness::transfer::Transfer>(
        [delegate] {
            auto stage = std::make_shared<kbusiness::transfer::SimpleTransferProcess>();
            stage->delegate = delegate;
            return stage;
        },
        6);
    engine.registerTransfer("kind", transfer);
    engine.start();
    std::thread::id engineThread;
    ASSERT_TRUE(onEngine(engine, [&] { engineThread = std::this_thread::get_id(); }));
    std::vector<std::string> events;
    std::promise<void> finished;
    TransferCallbacks callbacks;
    bool allOnEngine = true;
    callbacks.progress = [&](uint32_t, const kbusiness::transfer::TransferDataParams& p) {
        allOnEngine = allOnEngine && std::this_thread::get_id() == engineThread;
        events.push_back("progress " + std::to_string(p.doneSize));
    };
    callbacks.finish = [&](uint32_t, Error, Error, const std::string& path) {
        allOnEngine = allOnEngine && std::this_thread::get_id() == engineThread;
        events.push_back("finish " + path);
        finished.set_value();
    };
    engine.submit("kind", std::make_shared<FakeRequest>("k"), callbacks);
    ASSERT_EQ(finished.get_future().wait_for(kDeadline), std::future_status::ready);
    engine.stop();
    EXPECT_TRUE(allOnEngine);
    EXPECT_EQ(events, (std::vector<std::string>{"progress 3", "finish done"}));
}

// A delegate that only records what its stage gave it.
class IdleDelegate : public kbusiness::transfer::TransferProcDelegate {
public:
    int start() override { return 0; }
    void stop() override {}
};

// A worker thread that posts onto a stage never owns it, so the stage can
// never be released, and destroyed with its delegate, on that thread (a
// delegate that joins its thread would join itself). The worker is held
// inside its post: the engine's semaphore, which every post signals, is
// locked here meanwhile.
TEST(SimpleTransferProcessTest, PostsFromAWorkerThreadNeverOwnTheStage) {
    using Post = std::function<void(kbusiness::transfer::TransferProcDelegate&)>;
    const std::vector<std::pair<const char*, Post>> rows = {
        {"poster", [](kbusiness::transfer::TransferProcDelegate& d) { d.poster([] {}); }},
        {"post", [](kbusiness::transfer::TransferProcDelegate& d) { d.post([] {}); }},
        {"forwarded finish",
         [](kbusiness::transfer::TransferProcDelegate& d) {
             kbusiness::transfer::NotifyTransferDelegates(d.listeners, Error(), Error(), "done");
         }},
        {"forwarded progress",
         [](kbusiness::transfer::TransferProcDelegate& d) {
             kbusiness::transfer::NotifyTransferProgress(d.listeners, {1, 2, -1});
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first);
        std::shared_ptr<kutil::threads::Semaphore> semaphore = kutil::threads::Semaphore::create();
        auto stage = std::make_shared<kbusiness::transfer::SimpleTransferProcess>();
        auto delegate = std::make_shared<IdleDelegate>();
        stage->delegate = delegate;
        stage->setSemaphore(semaphore);
        stage->start();
        std::weak_ptr<kbusiness::transfer::TransferProcess> weak = stage;
        std::thread worker;
        {
            std::unique_lock<std::mutex> hold(semaphore->mutex);
            worker = std::thread([&] { row.second(*delegate); });
            // The message is queued before the signal, which waits for us.
            const auto end = std::chrono::steady_clock::now() + kDeadline;
            while (stage->isIdle() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
            ASSERT_FALSE(stage->isIdle());
            EXPECT_EQ(weak.use_count(), 1) << "only the test owns the stage";
        }
        worker.join();
        stage->processMessages();
        stage.reset();
        EXPECT_TRUE(weak.expired());
        row.second(*delegate);  // the stage is gone: the post is dropped
    }
}

TEST(TransferProcessTest, ListenersInOrderAndForwardingAfterReleaseDoesNothing) {
    auto stage = std::make_shared<halvo::test::FakeStage>();
    std::string order;
    for (char name : std::string("ABC")) {
        kbusiness::transfer::TransferProcessListener listener;
        listener.finish = [&order, name](Error, Error, const std::string&) { order += name; };
        if (name != 'B') {
            listener.progress = [&order, name](const kbusiness::transfer::TransferDataParams&) {
                order += static_cast<char>(name + 32);
            };
        }
        listener.destPathChange = [&order, name](const std::string& path) { order += path + name; };
        stage->addListener(listener);
    }
    EXPECT_EQ(stage->nextTimeoutMs(), 2147483647) << "the base stage has no timer";
    stage->progress({});
    stage->finish(Error(), Error(), {});
    stage->finish(Error(), Error(), {});
    EXPECT_EQ(order, "acABCABC");
    order.clear();
    stage->notifyDestPathChange("/");
    EXPECT_EQ(order, "/A/B/C");
    order = "acABCABC";
    auto forwarding = stage->forwardingListener();
    forwarding.progress({});
    EXPECT_FALSE(stage->isIdle());
    stage->processMessages();
    EXPECT_TRUE(stage->isIdle());
    EXPECT_EQ(order, "acABCABCac");
    stage.reset();
    forwarding.finish(Error(), Error(), {});  // target gone: dropped
    EXPECT_EQ(order, "acABCABCac");

    // Nobody listens: the stage still ends, and says so.
    halvo::test::FakeStage alone;
    EXPECT_FALSE(alone.isFinished());
    alone.finish(Error(-3), Error(), {});
    EXPECT_TRUE(alone.isFinished());

    // A stage that no shared pointer owns cannot hand out a forwarding
    // listener; the error reaches the caller, also through a simple stage's start.
    EXPECT_THROW(alone.forwardingListener(), std::bad_weak_ptr);
    kbusiness::transfer::SimpleTransferProcess unowned;
    unowned.delegate = std::make_shared<FailingDelegate>();
    EXPECT_THROW(unowned.start(), std::bad_weak_ptr);
}

}  // namespace
