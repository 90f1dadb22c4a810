#include "ui/widgets/ui_task_provider.h"

#include <gtest/gtest.h>

#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "tests/util/threads/pool_test_tasks.h"
#include "util/threads/processor_count.h"

// The provider with real workers. Workers are held busy with gates, and
// every "has ended" is learnt from an event (a count reached, or a later
// task of a one-worker provider running), never from a sleep.

namespace {

using halvo::test::Gate;

constexpr auto kDeadline = std::chrono::seconds(60);

// Counts events; waiters block until a number is reached or the deadline
// passes, so a broken provider fails the test instead of hanging it.
class Count {
public:
    void add() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++value_;
        }
        cond_.notify_all();
    }
    bool waitFor(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, kDeadline, [&] { return value_ >= n; });
    }
    int value() {
        std::lock_guard<std::mutex> lock(mutex_);
        return value_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    int value_ = 0;  // guarded by mutex_
};

// Waits until every task posted before this call on a one-worker provider
// has ended, end step included.
bool drainSerial(UITaskProvider& provider) {
    auto done = std::make_shared<Count>();
    if (provider.postTask([done] { done->add(); }) < 0) return false;
    return done->waitFor(1);
}

// Flags its own destruction, to see that a refused post drops its callable.
struct DropProbe {
    explicit DropProbe(std::shared_ptr<std::atomic<bool>> f) : flag(std::move(f)) {}
    ~DropProbe() { flag->store(true); }
    std::shared_ptr<std::atomic<bool>> flag;
};

TEST(UITaskProviderTracking, UntrackedPostNeverPending) {
    UITaskProvider provider(1);
    Gate release;
    Count started;
    const int id = provider.postTask([&] {
        started.add();
        release.wait();
    });
    ASSERT_GE(id, 0);
    ASSERT_TRUE(started.waitFor(1));
    EXPECT_FALSE(provider.isTaskPending(static_cast<unsigned>(id)));
    release.open();
    ASSERT_TRUE(drainSerial(provider));
    EXPECT_FALSE(provider.isTaskPending(static_cast<unsigned>(id)));
}

TEST(UITaskProviderTracking, PendingIdIsReturnedAndNothingQueued) {
    UITaskProvider provider(1);
    Gate release;
    Count runs;
    const int first = provider.postTaskWithOptions(
        [&] {
            runs.add();
            release.wait();
        },
        UITaskOptions{provider.nextTaskId(), 0, true});
    ASSERT_GE(first, 0);
    EXPECT_TRUE(provider.isTaskPending(static_cast<unsigned>(first)));
    bool secondCalled = false;
    const int again = provider.postTaskWithOptions([&] { secondCalled = true; }, UITaskOptions{first, 0, true});
    EXPECT_EQ(again, first);
    const int request = provider.postIntRequestWithOptions([] { return -3; }, UITaskOptions{first, 0, true},
                                                           [&](int, UITaskProvider::Request) { secondCalled = true; });
    EXPECT_EQ(request, first);
    release.open();
    ASSERT_TRUE(drainSerial(provider));
    EXPECT_EQ(runs.value(), 1);
    EXPECT_FALSE(secondCalled);
    EXPECT_FALSE(provider.isTaskPending(static_cast<unsigned>(first)));
}

// Every kind of task is pending from the post until its end step, whatever
// the request gave.
TEST(UITaskProviderTracking, PendingUntilTheEndStep) {
    struct Row {
        const char* name;
        std::function<int(UITaskProvider&, const UITaskOptions&, Gate&)> post;
    };
    const std::vector<Row> rows = {
        {"default", [](UITaskProvider& p, const UITaskOptions& o, Gate& g) {
             return p.postTaskWithOptions([&g] { g.wait(); }, o);
         }},
        {"parameter", [](UITaskProvider& p, const UITaskOptions& o, Gate& g) {
             return p.postParameterTaskWithOptions([](void* gate) { static_cast<Gate*>(gate)->wait(); }, &g, o);
         }},
        {"int request 0", [](UITaskProvider& p, const UITaskOptions& o, Gate& g) {
             return p.postIntRequestWithOptions([&g] { g.wait(); return 0; }, o, [](int, UITaskProvider::Request) {});
         }},
        {"int request -3", [](UITaskProvider& p, const UITaskOptions& o, Gate& g) {
             return p.postIntRequestWithOptions([&g] { g.wait(); return -3; }, o, [](int, UITaskProvider::Request) {});
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UITaskProvider provider(1);
        Gate release;
        const int id = row.post(provider, UITaskOptions{provider.nextTaskId(), 0, true}, release);
        ASSERT_GE(id, 0);
        EXPECT_TRUE(provider.isTaskPending(static_cast<unsigned>(id)));
        release.open();
        ASSERT_TRUE(drainSerial(provider));
        EXPECT_FALSE(provider.isTaskPending(static_cast<unsigned>(id)));
    }
}

TEST(UITaskProviderTracking, TasksThatEndAtOnceLeaveNothingPending) {
    // One idle worker takes each task the moment it is queued, so its end
    // races the recording of its id.
    UITaskProvider provider(1);
    constexpr int kPosts = 2000;
    std::vector<int> ids;
    for (int i = 0; i < kPosts; ++i) {
        const int id = provider.postTaskWithOptions([] {}, UITaskOptions{-1, 0, true});
        ASSERT_GE(id, 0);
        ids.push_back(id);
    }
    ASSERT_TRUE(drainSerial(provider));
    for (int id : ids) EXPECT_FALSE(provider.isTaskPending(static_cast<unsigned>(id))) << id;
}

TEST(UITaskProviderTracking, MarksLastUntilTheTaskEnds) {
    UITaskProvider provider(1);
    Gate release;
    const int id = provider.postTask([&] { release.wait(); });
    ASSERT_GE(id, 0);
    provider.markTask(static_cast<unsigned>(id));
    provider.markTask(12345);
    EXPECT_TRUE(provider.isTaskMarked(static_cast<unsigned>(id)));
    release.open();
    ASSERT_TRUE(drainSerial(provider));
    EXPECT_FALSE(provider.isTaskMarked(static_cast<unsigned>(id)));
    EXPECT_TRUE(provider.isTaskMarked(12345));
    provider.shutdown();
    EXPECT_FALSE(provider.isTaskMarked(12345));
}

TEST(UITaskProviderRequests, CallbackOnlyForNonZeroWithAWorkingCopy) {
    struct Row {
        int result;
        int callbacks;
    };
    for (const Row row : {Row{0, 0}, Row{-3, 1}, Row{7, 1}}) {
        SCOPED_TRACE(row.result);
        UITaskProvider provider(1);
        std::atomic<int> requestRuns{0};
        std::atomic<int> callbacks{0};
        std::atomic<int> seen{0};
        std::atomic<int> copyGave{0};
        const int id = provider.postIntRequest(
            [&requestRuns, r = row.result] {
                requestRuns.fetch_add(1);
                return r;
            },
            [&](int result, UITaskProvider::Request request) {
                callbacks.fetch_add(1);
                seen.store(result);
                copyGave.store(request());
            });
        ASSERT_GE(id, 0);
        ASSERT_TRUE(drainSerial(provider));
        EXPECT_EQ(callbacks.load(), row.callbacks);
        if (row.callbacks) {
            EXPECT_EQ(seen.load(), row.result);
            EXPECT_EQ(copyGave.load(), row.result);
            EXPECT_EQ(requestRuns.load(), 2);  // the run and the copy's call
        } else {
            EXPECT_EQ(requestRuns.load(), 1);
        }
    }
}

TEST(UITaskProviderRequests, ParameterReachesTheCallable) {
    UITaskProvider provider(1);
    int target = 0;
    ASSERT_GE(provider.postParameterTask([](void* p) { *static_cast<int*>(p) = 42; }, &target), 0);
    ASSERT_TRUE(drainSerial(provider));
    EXPECT_EQ(target, 42);
}

TEST(UITaskProviderIds, OwnCounterStartsAtZeroOnEachProvider) {
    UITaskProvider a(1);
    for (int i = 0; i < 5; ++i) ASSERT_GE(a.postTask([] {}), 0);
    ASSERT_TRUE(drainSerial(a));
    EXPECT_EQ(a.nextTaskId(), 0);
    EXPECT_EQ(a.nextTaskId(), 1);
    UITaskProvider b(1);
    EXPECT_EQ(b.nextTaskId(), 0);
    // The pool numbers its tasks from 0 as well, on its own.
    UITaskProvider c(1);
    EXPECT_EQ(c.postTask([] {}), 0);
    EXPECT_EQ(c.postTask([] {}), 1);
}

TEST(UITaskProviderIds, KindsShareTheParallelProvider) {
    UITaskProvider& parallel = UITaskProvider::instance(0);
    EXPECT_EQ(&UITaskProvider::instance(2), &parallel);
    EXPECT_EQ(&UITaskProvider::instance(-1), &parallel);
    EXPECT_NE(&UITaskProvider::instance(1), &parallel);
    EXPECT_EQ(&UITaskProvider::instance(1), &UITaskProvider::instance(1));
}

TEST(UITaskProviderShutdown, QueuedNeverRunRunningFinishesLaterPostsRefused) {
    constexpr int kQueued = 20;
    UITaskProvider provider(1);
    Count started;
    // A queued task that shutdown drops is destroyed with its callable: the
    // running task goes on only once all of them are gone, so none of them
    // can have been taken by the worker.
    auto discarded = std::make_shared<Count>();
    struct OnDrop {
        explicit OnDrop(std::shared_ptr<Count> c) : count(std::move(c)) {}
        ~OnDrop() { count->add(); }
        std::shared_ptr<Count> count;
    };
    std::atomic<int> callbacks{0};
    std::atomic<int> queuedRuns{0};
    const int running = provider.postIntRequestWithOptions(
        [&] {
            started.add();
            discarded->waitFor(kQueued);
            return -5;
        },
        UITaskOptions{-1, 0, true}, [&](int, UITaskProvider::Request) { callbacks.fetch_add(1); });
    ASSERT_GE(running, 0);
    ASSERT_TRUE(started.waitFor(1));
    for (int i = 0; i < kQueued; ++i) {
        auto drop = std::make_shared<OnDrop>(discarded);
        ASSERT_GE(provider.postTask([&queuedRuns, drop] { queuedRuns.fetch_add(1); }), 0);
    }

    // Returns once the running task, its callback and end step are done.
    provider.shutdown();
    EXPECT_EQ(discarded->value(), kQueued);
    EXPECT_EQ(callbacks.load(), 1);
    EXPECT_EQ(queuedRuns.load(), 0);
    EXPECT_FALSE(provider.isTaskPending(static_cast<unsigned>(running)));

    auto dropped = std::make_shared<std::atomic<bool>>(false);
    {
        auto probe = std::make_shared<DropProbe>(dropped);
        EXPECT_EQ(provider.postTask([probe] {}), UITaskProvider::kRefused);
    }
    EXPECT_TRUE(dropped->load());
    EXPECT_EQ(provider.postTaskWithOptions([] {}, UITaskOptions{-1, 0, true}), UITaskProvider::kRefused);
    EXPECT_EQ(provider.postIntRequest([] { return -1; }, [](int, UITaskProvider::Request) {}), UITaskProvider::kRefused);
    provider.shutdown();  // a second one only clears
}

TEST(UITaskProviderShutdown, DisconnectsTheContextObject) {
    UITaskProvider provider(1);
    QObject hub;
    int delivered = 0;
    QObject::connect(&hub, &QObject::objectNameChanged, [&] { ++delivered; });
    provider.setContextObject(&hub);
    EXPECT_EQ(provider.contextObject(), &hub);
    hub.setObjectName(QStringLiteral("a"));
    provider.shutdown();
    hub.setObjectName(QStringLiteral("b"));
    EXPECT_EQ(delivered, 1);
}

TEST(UITaskProviderQueue, FullQueueRefusesAndRecordsNothing) {
    UITaskProvider provider(1);
    Gate release;
    Count started;
    ASSERT_GE(provider.postTask([&] {
        started.add();
        release.wait();
    }),
              0);
    ASSERT_TRUE(started.waitFor(1));
    Count runs;
    for (int i = 0; i < UITaskProvider::kQueueLimit; ++i) ASSERT_GE(provider.postTask([&] { runs.add(); }), 0);

    auto dropped = std::make_shared<std::atomic<bool>>(false);
    {
        auto probe = std::make_shared<DropProbe>(dropped);
        EXPECT_EQ(provider.postTaskWithOptions([probe] {}, UITaskOptions{-1, 0, true}), UITaskProvider::kRefused);
    }
    EXPECT_TRUE(dropped->load());
    // The refused post's id (the pool numbered it) is not left pending.
    const unsigned refusedId = UITaskProvider::kQueueLimit + 1;
    EXPECT_FALSE(provider.isTaskPending(refusedId));
    release.open();
    EXPECT_TRUE(runs.waitFor(UITaskProvider::kQueueLimit));
    ASSERT_TRUE(drainSerial(provider));
    EXPECT_EQ(runs.value(), UITaskProvider::kQueueLimit);
}

// The owner pattern from eight threads at once: each keeps one previous id
// per kind of work and never has two of its kind in flight.
TEST(UITaskProviderConcurrency, EightPostersNeverRunTwoOfAKind) {
    constexpr int kThreads = 8;
    constexpr int kPostsEach = 3000;
    UITaskProvider provider(4);
    std::vector<std::atomic<int>> inFlight(kThreads);
    std::atomic<int> overlaps{0};
    std::atomic<int> runs{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            int previous = provider.nextTaskId();
            for (int i = 0; i < kPostsEach; ++i) {
                if (provider.isTaskPending(static_cast<unsigned>(previous))) continue;
                previous = provider.postTaskWithOptions(
                    [&, t] {
                        if (inFlight[t].fetch_add(1) != 0) overlaps.fetch_add(1);
                        runs.fetch_add(1);
                        inFlight[t].fetch_sub(1);
                    },
                    UITaskOptions{previous, i % 3, true});
                ASSERT_GE(previous, 0);
            }
        });
    }
    for (auto& p : posters) p.join();
    provider.shutdown();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_GT(runs.load(), 0);
}

// The parallel provider runs one task per processor at once: as many held
// tasks all start, and one more waits for a worker to come free.
TEST(UITaskProviderConcurrency, TheParallelProviderRunsOneTaskPerProcessorAtOnce) {
    UITaskProvider& provider = UITaskProvider::instance(0);
    const int processors = kutil::threads::processorCount();
    ASSERT_GT(processors, 0);
    // Shared with the tasks: the process-wide provider outlives this test.
    struct Held {
        Gate release;
        Count started;
        Count ended;
        std::atomic<bool> extraStarted{false};
    };
    auto held = std::make_shared<Held>();
    for (int i = 0; i < processors; ++i) {
        ASSERT_GE(provider.postTask([held] {
            held->started.add();
            held->release.wait();
            held->ended.add();
        }),
                  0);
    }
    ASSERT_GE(provider.postTask([held] {
        held->extraStarted = true;
        held->ended.add();
    }),
              0);
    const bool allStarted = held->started.waitFor(processors);
    const int startedHeld = held->started.value();
    const bool extraWaited = !held->extraStarted.load();
    held->release.open();
    ASSERT_TRUE(held->ended.waitFor(processors + 1));
    EXPECT_TRUE(allStarted) << startedHeld << " of " << processors << " held tasks started";
    EXPECT_TRUE(extraWaited);
}

// Tasks waiting for the one worker start by priority, higher first, and
// among equal priorities in the order they were posted, whichever kind of
// post queued them.
TEST(UITaskProviderConcurrency, WaitingTasksStartByPriorityThenByPost) {
    struct Post {
        int label;
        int priority;
        int kind;  // 0 task, 1 parameter task, 2 int request
    };
    const Post posts[] = {{0, 0, 0}, {1, 2, 1}, {2, 1, 2}, {3, 2, 0}, {4, 0, 1},
                          {5, 1, 0}, {6, 2, 2}, {7, 0, 2}, {8, 1, 1}};
    const std::vector<int> expected = {1, 3, 6, 2, 5, 8, 0, 4, 7};
    UITaskProvider provider(1);
    Gate release;
    Count holding;
    ASSERT_GE(provider.postTask([&] {
        holding.add();
        release.wait();
    }),
              0);
    ASSERT_TRUE(holding.waitFor(1));
    std::mutex orderMutex;
    std::vector<int> order;  // guarded by orderMutex
    int labels[9];
    for (const Post& post : posts) {
        labels[post.label] = post.label;
        const UITaskOptions options{0, post.priority, false};
        int id = -1;
        if (post.kind == 0) {
            id = provider.postTaskWithOptions(
                [&, label = post.label] {
                    std::lock_guard<std::mutex> lock(orderMutex);
                    order.push_back(label);
                },
                options);
        } else if (post.kind == 1) {
            id = provider.postParameterTaskWithOptions(
                [&](void* label) {
                    std::lock_guard<std::mutex> lock(orderMutex);
                    order.push_back(*static_cast<int*>(label));
                },
                &labels[post.label], options);
        } else {
            id = provider.postIntRequestWithOptions(
                [&, label = post.label] {
                    std::lock_guard<std::mutex> lock(orderMutex);
                    order.push_back(label);
                    return 0;
                },
                options, [](int, UITaskProvider::Request) {});
        }
        ASSERT_GE(id, 0) << post.label;
    }
    release.open();
    ASSERT_TRUE(drainSerial(provider));
    std::lock_guard<std::mutex> lock(orderMutex);
    EXPECT_EQ(order, expected);
}

}  // namespace
