/*
 * Checks how a pool with running workers orders, refuses, requeues, drops and finishes tasks, and
 * what stopping or destroying it does to tasks in progress. The usual pattern is to occupy the
 * workers with blockers, wait for their started gates, queue the tasks under test, then open
 * release and stop the pool. Results are read from counters, labels and reference counts once a
 * stop or a gate shows that the workers are done with them. The task bodies mostly capture gates
 * and counters by reference, so these must live until the tasks have ended.
 */
#include "util/threads/thread_pool.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/util/threads/pool_test_tasks.h"
#include "util/threads/default_task.h"

// Behaviour that needs running workers. Workers are held busy with gates,
// never with sleeps, so every ordering below is decided before a worker may
// take the next task.

namespace {

using halvo::test::CountingTask;
using halvo::test::Gate;
using halvo::test::InspectablePool;
using kutil::threads::ThreadPool;
using kutil::threads::ThreadPoolTask;

// The order in which tasks ran, by the labels they were given.
class RunOrder {
public:
    // Called from task bodies on worker threads, hence the lock.
    void add(int label) {
        std::lock_guard<std::mutex> lock(mutex_);
        labels_.push_back(label);
    }
    // Returns a copy made under the lock, so the caller can compare it without holding anything.
    std::vector<int> labels() {
        std::lock_guard<std::mutex> lock(mutex_);
        return labels_;
    }

private:
    std::mutex mutex_;
    std::vector<int> labels_;  // guarded by mutex_
};

// A task that opens `started` and holds its worker until `release` opens.
std::shared_ptr<CountingTask> makeBlocker(Gate& started, Gate& release) {
    // Both gates are captured by reference and must outlive the run. Several blockers may share
    // one release gate, which then frees them together. Returning 0 ends the task after a single
    // pass.
    return std::make_shared<CountingTask>([&started, &release](int) {
        started.open();
        release.wait();
        return 0;
    });
}

// The label is captured by value because the parameter is gone when the task runs; the order is
// captured by reference and must outlive it.
std::shared_ptr<CountingTask> makeRecorder(RunOrder& order, int label, int32_t priority = 0) {
    auto task = std::make_shared<CountingTask>([&order, label](int) {
        order.add(label);
        return 0;
    });
    task->priority = priority;
    return task;
}

// A single worker turns the queue's order into one run order: with priorities 5, 5, 10 the labels
// come out as 2, 0, 1.
TEST(ThreadPoolConcurrencyTest, HigherPrioritiesFirstThenQueueOrder) {
    struct Case {
        const char* name;
        std::vector<int32_t> priorities;  // queued in this order, labelled 0, 1, ...
        std::vector<int> expected;
    };
    // The extremes would expose a wrong comparison: taken as unsigned, INT32_MIN would rank above
    // INT32_MAX and give 0, 1, 2 instead of 1, 2, 0.
    const Case cases[] = {
        {"10 overtakes two 5s", {5, 5, 10}, {2, 0, 1}},
        {"equal priorities keep queue order", {3, 3, 3, 3}, {0, 1, 2, 3}},
        {"negative priorities come last", {-1, 0, 1, -5}, {2, 1, 0, 3}},
        {"extremes compare signed", {INT32_MIN, INT32_MAX, 0}, {1, 2, 0}},
        {"interleaved", {1, 2, 1, 2}, {1, 3, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThreadPool pool(1, 100);
        Gate started, release;
        ASSERT_EQ(pool.addTask(makeBlocker(started, release)), ThreadPool::kQueued);
        // Without this wait the blocker could still be in the queue, where a task of higher
        // priority would overtake it and run before the rest are queued.
        started.wait();
        RunOrder order;
        for (size_t i = 0; i < c.priorities.size(); ++i) {
            ASSERT_EQ(pool.addTask(makeRecorder(order, static_cast<int>(i), c.priorities[i])), ThreadPool::kQueued);
        }
        release.open();
        // Drains the queue before it returns, so the recorded order is complete when it is
        // compared.
        pool.stop(false);
        EXPECT_EQ(order.labels(), c.expected);
    }
}

// Ids run up to 0xFFFFFF and then start again at 0. Tasks of equal priority are taken by smallest
// id, so the third task, with id 0, runs before the two queued ahead of it.
TEST(ThreadPoolConcurrencyTest, TaskQueuedAfterTheIdWrapOvertakesOlderEqualTasks) {
    InspectablePool pool(1, 100);
    Gate started, release;
    ASSERT_EQ(pool.addTask(makeBlocker(started, release)), ThreadPool::kQueued);
    started.wait();
    // Done after the blocker was queued, because that call draws an id too; the next task has to
    // get 0xFFFFFE.
    pool.advanceIdsTo(0xFFFFFE);

    RunOrder order;
    std::vector<std::shared_ptr<CountingTask>> tasks;
    for (int label = 0; label < 3; ++label) {
        tasks.push_back(makeRecorder(order, label));
        ASSERT_EQ(pool.addTask(tasks.back()), ThreadPool::kQueued);
    }
    EXPECT_EQ(tasks[0]->id.load(), 0xFFFFFEu);
    EXPECT_EQ(tasks[1]->id.load(), 0xFFFFFFu);
    EXPECT_EQ(tasks[2]->id.load(), 0u) << "the sequence wrapped";
    release.open();
    pool.stop(false);
    EXPECT_EQ(order.labels(), (std::vector<int>{2, 0, 1}));
}

// A load test: four producers queue tasks for six workers while many of the tasks ask to run
// again. Each task must run exactly passes + 1 times, finish once and never be in two workers at
// the same time.
TEST(ThreadPoolConcurrencyTest, NoTaskRunsTwiceOrOnTwoWorkersAtOnce) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer slows execution heavily, so that build uses 6000 tasks in all instead of
    // 40000.
    constexpr int kPerProducer = 1500;
#else
    constexpr int kPerProducer = 10000;
#endif
    constexpr int kProducers = 4;
    constexpr int kWorkers = 6;
    constexpr int kTotal = kProducers * kPerProducer;

    struct Tracked : CountingTask {
        // True while a worker is inside the body. If exchange finds it already true, a second
        // worker is running the same task.
        std::atomic<bool> inRun{false};
        std::atomic<int> overlaps{0};
        int passes = 0;  // extra passes asked for through kRunAgain; set before queuing
    };
    std::vector<std::shared_ptr<Tracked>> tasks(kTotal);
    std::atomic<int> finished{0};
    Gate allFinished;
    for (int i = 0; i < kTotal; ++i) {
        auto t = std::make_shared<Tracked>();
        // Gives 0, 1 or 2 extra passes, mixed with five priorities, so requeued tasks compete with
        // fresh ones at every level.
        t->passes = i % 3;
        t->priority = i % 5;
        // A plain pointer, because the task owns this body; a shared_ptr captured here would keep
        // the task alive through itself.
        Tracked* raw = t.get();
        t->body = [raw](int pass) {
            if (raw->inRun.exchange(true)) raw->overlaps.fetch_add(1);
            raw->inRun.store(false);
            // Passes count from 0. With passes = 2, passes 0 and 1 ask for another run and pass 2
            // returns 0, which makes three runs.
            return pass < raw->passes ? ThreadPoolTask::kRunAgain : 0;
        };
        t->finished = [&] {
            // fetch_add returns the value before the addition, so just one caller sees the total
            // reached and opens the gate.
            if (finished.fetch_add(1) + 1 == kTotal) allFinished.open();
        };
        tasks[static_cast<size_t>(i)] = std::move(t);
    }

    // The limit equals the number of tasks, so neither a first queuing nor a requeue can meet a
    // full queue; a refused requeue would end its task without finishing.
    ThreadPool pool(kWorkers, kTotal);
    std::atomic<int> refused{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            // Producer p takes p, p + 4, p + 8 and so on, so the producers share no task and
            // together cover them all.
            for (int i = p; i < kTotal; i += kProducers) {
                // Refusals are only counted here, since a fatal assertion would leave just this
                // lambda; the main thread checks the count after the join.
                if (pool.addTask(tasks[static_cast<size_t>(i)]) != ThreadPool::kQueued) refused.fetch_add(1);
            }
        });
    }
    for (auto& t : producers) t.join();
    // Must come before the wait below: a refused task never finishes, and the gate would stay
    // shut.
    ASSERT_EQ(refused.load(), 0);
    // Stopping earlier would cut off tasks that still want another pass, and the run and finish
    // counts would be wrong.
    allFinished.wait();
    pool.stop(true);

    int wrongRuns = 0, wrongFinishes = 0, overlaps = 0;
    for (const auto& t : tasks) {
        if (t->runs.load() != t->passes + 1) ++wrongRuns;
        if (t->finishes.load() != 1) ++wrongFinishes;
        overlaps += t->overlaps.load();
    }
    EXPECT_EQ(wrongRuns, 0);
    EXPECT_EQ(wrongFinishes, 0);
    EXPECT_EQ(overlaps, 0);
}

// The limit covers waiting tasks only; the one a worker is running does not count. Each task taken
// therefore frees exactly one place.
TEST(ThreadPoolConcurrencyTest, FullQueueRefusesUntilAWorkerTakesATask) {
    constexpr int kLimit = 3;
    ThreadPool pool(1, kLimit);
    Gate firstStarted, firstRelease, secondStarted, secondRelease;
    ASSERT_EQ(pool.addTask(makeBlocker(firstStarted, firstRelease)), ThreadPool::kQueued);
    firstStarted.wait();  // taken: the queue is empty again

    std::vector<std::shared_ptr<CountingTask>> waiting;
    waiting.push_back(makeBlocker(secondStarted, secondRelease));  // the next one taken
    // Two plain tasks join the blocker queued first, which fills all three places.
    for (int i = 1; i < kLimit; ++i) waiting.push_back(std::make_shared<CountingTask>());
    for (const auto& t : waiting) ASSERT_EQ(pool.addTask(t), ThreadPool::kQueued);

    auto refusedTask = std::make_shared<CountingTask>();
    EXPECT_EQ(pool.addTask(refusedTask), ThreadPool::kQueueFull);
    EXPECT_EQ(refusedTask.use_count(), 1) << "a refused task is not kept";

    firstRelease.open();
    secondStarted.wait();  // one waiting task was taken
    // Takes the single free place, so the queue is full again and the next call is refused.
    auto accepted = std::make_shared<CountingTask>();
    EXPECT_EQ(pool.addTask(accepted), ThreadPool::kQueued);
    EXPECT_EQ(pool.addTask(std::make_shared<CountingTask>()), ThreadPool::kQueueFull);

    secondRelease.open();
    pool.stop(false);
    EXPECT_EQ(refusedTask->runs.load() + refusedTask->finishes.load(), 0);
    EXPECT_EQ(accepted->runs.load(), 1);
    EXPECT_EQ(accepted->finishes.load(), 1);
}

// Cancelling does not remove a task from the queue: the worker still takes it, skips its run and
// reports its end.
TEST(ThreadPoolConcurrencyTest, TaskCancelledWhileWaitingOnlyFinishes) {
    ThreadPool pool(1, 10);
    Gate started, release;
    ASSERT_EQ(pool.addTask(makeBlocker(started, release)), ThreadPool::kQueued);
    started.wait();
    auto cancelled = std::make_shared<CountingTask>();
    auto kept = std::make_shared<CountingTask>();
    ASSERT_EQ(pool.addTask(cancelled), ThreadPool::kQueued);
    ASSERT_EQ(pool.addTask(kept), ThreadPool::kQueued);
    // The only worker is held, so the flag is set before anything can look at the task.
    cancelled->cancelled = true;
    release.open();
    pool.stop(false);
    EXPECT_EQ(cancelled->runs.load(), 0);
    EXPECT_EQ(cancelled->finishes.load(), 1);
    EXPECT_EQ(kept->runs.load(), 1);
    EXPECT_EQ(kept->finishes.load(), 1);
}

// A requeued task draws a new, higher id and so loses its place among equals. Pass 0 records 100,
// the recorder queued meanwhile records 1, then the remaining passes record 101 and 102.
TEST(ThreadPoolConcurrencyTest, RunAgainRequeuesWithANewIdBehindEqualTasksQueuedMeanwhile) {
    ThreadPool pool(1, 10);
    Gate started, release;
    RunOrder order;
    std::vector<uint32_t> ids;  // written by the one worker, read after stop
    // Declared before it is assigned because the body reads the task's own id through it.
    std::shared_ptr<CountingTask> again;
    again = std::make_shared<CountingTask>([&](int pass) {
        ids.push_back(again->id.load());
        // The offset of 100 keeps the passes apart from the recorder's label 1.
        order.add(100 + pass);
        // Only the first pass blocks; it gives the test time to queue the recorder ahead of the
        // second.
        if (pass == 0) {
            started.open();
            release.wait();
        }
        return pass < 2 ? ThreadPoolTask::kRunAgain : 0;
    });
    Gate finished;
    again->finished = [&] { finished.open(); };
    ASSERT_EQ(pool.addTask(again), ThreadPool::kQueued);
    started.wait();
    ASSERT_EQ(pool.addTask(makeRecorder(order, 1)), ThreadPool::kQueued);  // queued during pass 0
    release.open();
    finished.wait();  // a stop before the last pass would end the task early
    pool.stop(false);
    again->body = nullptr;  // drop the self-reference

    EXPECT_EQ(order.labels(), (std::vector<int>{100, 1, 101, 102}));
    EXPECT_EQ(again->runs.load(), 3);
    EXPECT_EQ(again->finishes.load(), 1) << "finished once, after the last pass";
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_LT(ids[0], ids[1]);
    EXPECT_LT(ids[1], ids[2]);
}

// A stopped pool refuses the requeue, and the task then ends with no finish call, whichever way
// the pool was stopped.
TEST(ThreadPoolConcurrencyTest, RunAgainDuringStopEndsTheTaskWithoutFinishing) {
    for (bool discard : {true, false}) {
        SCOPED_TRACE(discard ? "stop(true)" : "stop(false)");
        InspectablePool pool(1, 10);
        Gate started, release;
        auto task = std::make_shared<CountingTask>([&](int) {
            started.open();
            release.wait();
            // Asks again on every pass, so only the refused requeue ends this task.
            return ThreadPoolTask::kRunAgain;
        });
        ASSERT_EQ(pool.addTask(task), ThreadPool::kQueued);
        started.wait();
        // stop waits for the held worker, so it needs its own thread while this one opens the
        // gate.
        std::thread stopper([&] { pool.stop(discard); });
        // If release opened before the stop took effect, the requeue could succeed and the task
        // would run more than once.
        pool.waitUntilStopped();
        release.open();
        stopper.join();
        EXPECT_EQ(task->runs.load(), 1);
        EXPECT_EQ(task->finishes.load(), 0);
        EXPECT_EQ(task.use_count(), 1);
    }
}

// A requeue obeys the queue limit like any other queuing. If it is refused, the task is let go
// without a finish call.
TEST(ThreadPoolConcurrencyTest, RunAgainIntoAFullQueueEndsTheTaskWithoutFinishing) {
    ThreadPool pool(1, 1);
    Gate started, release, fillerDone;
    auto task = std::make_shared<CountingTask>([&](int pass) {
        // Should the requeue succeed after all, the second pass ends normally and the run count
        // shows it, instead of the test blocking again.
        if (pass > 0) return 0;
        started.open();
        release.wait();
        return ThreadPoolTask::kRunAgain;
    });
    ASSERT_EQ(pool.addTask(task), ThreadPool::kQueued);
    started.wait();
    // The one place of the queue is taken while the task runs.
    auto filler = std::make_shared<CountingTask>();
    filler->finished = [&fillerDone] { fillerDone.open(); };
    ASSERT_EQ(pool.addTask(filler), ThreadPool::kQueued);
    release.open();
    fillerDone.wait();  // the one worker tried to queue the task again first
    EXPECT_EQ(task->runs.load(), 1);
    EXPECT_EQ(task->finishes.load(), 0);
    EXPECT_EQ(task.use_count(), 1) << "the pool still holds the task it could not queue";
    EXPECT_EQ(filler->runs.load(), 1);
}

TEST(ThreadPoolConcurrencyTest, StopDrainsOrDropsWhatIsWaiting) {
    struct Case {
        const char* name;
        bool discard;
        int expectedCalls;  // run and onFinished calls of each waiting task
    };
    const Case cases[] = {{"stop(false) runs them all", false, 1}, {"stop(true) drops them untouched", true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InspectablePool pool(2, 100);
        Gate started1, started2, release;
        auto busy1 = makeBlocker(started1, release);
        auto busy2 = makeBlocker(started2, release);
        ASSERT_EQ(pool.addTask(busy1), ThreadPool::kQueued);
        ASSERT_EQ(pool.addTask(busy2), ThreadPool::kQueued);
        // Both workers must be held; a free one would start on the waiting tasks before the stop.
        started1.wait();
        started2.wait();
        std::vector<std::shared_ptr<CountingTask>> waiting;
        for (int i = 0; i < 20; ++i) {
            waiting.push_back(std::make_shared<CountingTask>());
            ASSERT_EQ(pool.addTask(waiting.back()), ThreadPool::kQueued);
        }
        std::thread stopper([&] { pool.stop(c.discard); });
        // Opening release only after the stop has begun ensures that the waiting tasks meet a
        // stopping pool, not one still working normally.
        pool.waitUntilStopped();
        release.open();
        stopper.join();  // stop returned: everything it waits for is done
        for (const auto& busy : {busy1, busy2}) {
            EXPECT_EQ(busy->runs.load(), 1);
            EXPECT_EQ(busy->finishes.load(), 1) << "a running task completes";
        }
        for (const auto& t : waiting) {
            EXPECT_EQ(t->runs.load(), c.expectedCalls);
            EXPECT_EQ(t->finishes.load(), c.expectedCalls);
            EXPECT_EQ(t.use_count(), 1);
        }
    }
}

// Only the first stop joins the workers. Later calls return at once, even while that join is still
// blocked and whatever argument they pass.
TEST(ThreadPoolConcurrencyTest, SecondStopReturnsWhileTheFirstIsJoining) {
    InspectablePool pool(1, 10);
    Gate started, release;
    ASSERT_EQ(pool.addTask(makeBlocker(started, release)), ThreadPool::kQueued);
    started.wait();
    std::thread stopper([&] { pool.stop(true); });
    pool.waitUntilStopped();
    pool.stop(true);  // would hang here if it joined the held worker
    pool.stop(false);
    // Shows that both calls above returned while the worker was still held.
    EXPECT_FALSE(release.isOpen());
    release.open();
    stopper.join();
}

// Destroying the pool acts like a discarding stop: waiting tasks vanish without a call, running
// ones complete, and the destructor returns after the workers have ended.
TEST(ThreadPoolConcurrencyTest, DestructorDropsWaitingTasksAndJoinsRunningOnes) {
    auto pool = std::make_unique<ThreadPool>(2, 100);
    Gate started1, started2, release;
    auto busy1 = makeBlocker(started1, release);
    auto busy2 = makeBlocker(started2, release);
    ASSERT_EQ(pool->addTask(busy1), ThreadPool::kQueued);
    ASSERT_EQ(pool->addTask(busy2), ThreadPool::kQueued);
    started1.wait();
    started2.wait();

    // Weak references show when the pool lets go of a task without keeping that task alive.
    std::vector<std::weak_ptr<CountingTask>> waiting;
    std::atomic<int> waitingCalls{0};
    for (int i = 0; i < 10; ++i) {
        auto t = std::make_shared<CountingTask>([&](int) {
            waitingCalls.fetch_add(1);
            return 0;
        });
        ASSERT_EQ(pool->addTask(t), ThreadPool::kQueued);
        waiting.push_back(t);  // the pool holds the only reference
    }

    std::atomic<int> finishedAtReturn{-1};
    // The destructor blocks on the held workers, so it runs on a thread of its own.
    std::thread destroyer([&] {
        pool.reset();
        finishedAtReturn = busy1->finishes.load() + busy2->finishes.load();
    });
    // The destructor's stop dropped the waiting tasks; the workers are still held.
    for (const auto& w : waiting) {
        while (!w.expired()) std::this_thread::yield();
    }
    // Opened only after every waiting task has expired; earlier, a freed worker could have taken
    // one before the stop and raised waitingCalls.
    release.open();
    destroyer.join();
    EXPECT_EQ(finishedAtReturn.load(), 2) << "the destructor returned before its workers ended";
    EXPECT_EQ(waitingCalls.load(), 0);
}

// A worker cannot join itself, so a stop called from a task joins the other workers and leaves its
// own thread to the destructor.
TEST(ThreadPoolConcurrencyTest, WorkerStoppingItsOwnPoolJoinsTheOthersAndReturns) {
    for (bool discard : {true, false}) {
        SCOPED_TRACE(discard ? "stop(true)" : "stop(false)");
        // Three workers: one is held by the blocker, one runs the stopper and one stays idle.
        auto pool = std::make_unique<ThreadPool>(3, 10);
        Gate started, release, stopReturned;
        auto busy = makeBlocker(started, release);
        ASSERT_EQ(pool->addTask(busy), ThreadPool::kQueued);
        started.wait();

        std::atomic<int> busyFinishedAtReturn{-1};
        ThreadPool* raw = pool.get();
        auto stopper = std::make_shared<CountingTask>([&, raw](int) {
            raw->stop(discard);
            // Read straight after stop returns; a 0 here would mean that stop had not waited for
            // the blocker.
            busyFinishedAtReturn = busy->finishes.load();
            stopReturned.open();
            return 0;
        });
        ASSERT_EQ(pool->addTask(stopper), ThreadPool::kQueued);
        // The stopping worker waits for the held one; let it go.
        release.open();
        // The pool may only be reset once the stop made inside the task has returned.
        stopReturned.wait();
        EXPECT_EQ(busyFinishedAtReturn.load(), 1) << "the other workers were joined first";
        EXPECT_EQ(pool->addTask(std::make_shared<CountingTask>()), ThreadPool::kStopped);
        pool.reset();  // joins the worker that stopped the pool
        EXPECT_EQ(stopper->runs.load(), 1);
        EXPECT_EQ(stopper->finishes.load(), 1);
    }
}

// The pool's destructor runs on one of its own workers. That thread must still be able to leave
// the destructor, finish the task and end, although the pool object is gone.
TEST(ThreadPoolConcurrencyTest, PoolDestroyedFromItsOwnTaskLetsThatWorkerEnd) {
    auto pool = std::make_unique<ThreadPool>(2, 10);
    auto done = std::make_shared<Gate>();
    auto ran = std::make_shared<std::atomic<int>>(0);
    // Only the pool's worker may touch the task after the reset, so it
    // holds its own references to what it signals.
    auto task = std::make_shared<kutil::threads::DefaultTask>(
        [&pool, ran] {
            // Nothing after this may use the pool. The increment shows that the body went on past
            // the destruction.
            pool.reset();
            ran->fetch_add(1);
        },
        [done](uint32_t) { done->open(); });
    ASSERT_EQ(pool->addTask(task), ThreadPool::kQueued);
    // Gives up the test's reference, so that the worker side holds the last one and destroys the
    // task itself.
    task.reset();
    // Waiting first also makes it sound to read pool below, as the worker wrote to it before
    // opening the gate.
    done->wait();
    EXPECT_EQ(pool, nullptr);
    EXPECT_EQ(ran->load(), 1);
}

// The task that destroys its pool may be taken by a worker that is awake
// (back from another task) while addTask is still on its way out: the
// queuing call must not touch state that the worker's exit frees.
TEST(ThreadPoolConcurrencyTest, PoolDestroyedByTheTaskJustQueuedOutlivesTheQueuingCall) {
    // The overlap depends on timing, so many rounds are run to meet it in different interleavings.
    for (int round = 0; round < 400; ++round) {
        auto pool = std::make_unique<ThreadPool>(1, 10);
        Gate started, release;
        ASSERT_EQ(pool->addTask(makeBlocker(started, release)), ThreadPool::kQueued);
        started.wait();
        // Shared with the task, since the worker may still be inside open() when this round ends.
        auto done = std::make_shared<Gate>();
        auto task = std::make_shared<kutil::threads::DefaultTask>(
            [&pool] { pool.reset(); }, [done](uint32_t) { done->open(); });
        // The worker comes back for its next task while this one is queued.
        release.open();
        ASSERT_EQ(pool->addTask(task), ThreadPool::kQueued);
        task.reset();
        done->wait();
        EXPECT_EQ(pool, nullptr);
    }
}

// DefaultTask passes its id to the end callback even when it was cancelled and its body never ran.
TEST(ThreadPoolConcurrencyTest, ReadyMadeTasksReportThePoolsIdForTheirEnd) {
    ThreadPool pool(2, 10);
    std::mutex mutex;
    std::vector<uint32_t> ended;  // guarded by mutex
    // Either worker may call this, possibly both at once, hence the mutex.
    auto report = [&](uint32_t id) {
        std::lock_guard<std::mutex> lock(mutex);
        ended.push_back(id);
    };
    std::atomic<int> ran{0};
    auto first = std::make_shared<kutil::threads::DefaultTask>([&] { ran.fetch_add(1); }, report);
    auto second = std::make_shared<kutil::threads::DefaultTask>([&] { ran.fetch_add(1); }, report);
    // Set before queuing, so no worker can see the task uncancelled.
    second->cancelled = true;
    ASSERT_EQ(pool.addTask(first), ThreadPool::kQueued);
    ASSERT_EQ(pool.addTask(second), ThreadPool::kQueued);
    pool.stop(false);
    // The two workers may finish in either order. The expected list is already ascending, because
    // the first task queued drew the smaller id.
    std::sort(ended.begin(), ended.end());
    EXPECT_EQ(ended, (std::vector<uint32_t>{first->id.load(), second->id.load()}));
    EXPECT_EQ(ran.load(), 1) << "the cancelled one only reported its end";
}

}  // namespace
