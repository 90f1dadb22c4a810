/*
 * Checks what addTask returns, which id it draws and whether the pool keeps a reference, on pools
 * where a queued task stays put because no worker can take it. The counters of CountingTask show
 * that nothing ran, and a use_count of 1 shows that the pool has let go. Ids start at 0 in a new
 * pool and are drawn for refused tasks too, but not for empty pointers.
 */
#include "util/threads/thread_pool.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/util/threads/pool_test_tasks.h"

// Single-threaded behaviour, on pools without workers. Anything that needs
// a running worker is in thread_pool_concurrency_test.cpp.

namespace {

using halvo::test::CountingTask;
using kutil::threads::ThreadPool;
using kutil::threads::ThreadPoolTask;

TEST(ThreadPoolTest, PoolWithoutWorkersQueuesUpToItsLimitAndRunsNothing) {
    struct Case {
        const char* name;
        int threadCount;
        int limit;
        int accepted;
    };
    const Case cases[] = {
        {"zero workers", 0, 5, 5},
        {"negative worker count", -3, 5, 5},
        {"limit of one", 0, 1, 1},
        {"limit of zero refuses all", 0, 0, 0},
        {"negative limit refuses all", 0, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::shared_ptr<CountingTask>> tasks;
        {
            ThreadPool pool(c.threadCount, c.limit);
            // Both values are reported as given; a worker count of -3 is not turned into 0.
            EXPECT_EQ(pool.threadCount(), c.threadCount);
            EXPECT_EQ(pool.maxQueuedTasks(), c.limit);
            // Goes two past the limit: with a limit of 5, tasks 0 to 4 are queued and 5 and 6 are
            // refused, yet the ids run from 0 to 6.
            for (int i = 0; i < c.accepted + 2; ++i) {
                tasks.push_back(std::make_shared<CountingTask>());
                const int expected = i < c.accepted ? ThreadPool::kQueued : ThreadPool::kQueueFull;
                EXPECT_EQ(pool.addTask(tasks.back()), expected) << "task " << i;
                EXPECT_EQ(tasks.back()->id.load(), static_cast<uint32_t>(i))
                    << "refused or not, every task is numbered";
            }
            pool.stop(false);  // no workers: returns at once, nothing drains
        }
        // The pool is destroyed by now, so any reference beyond the one in this vector would be a
        // leak.
        for (const auto& t : tasks) {
            EXPECT_EQ(t->runs.load(), 0);
            EXPECT_EQ(t->finishes.load(), 0);
            EXPECT_EQ(t.use_count(), 1) << "the pool kept a reference";
        }
    }
}

TEST(ThreadPoolTest, AfterStopTasksAreRefusedButStillNumbered) {
    for (bool discard : {false, true}) {
        SCOPED_TRACE(discard ? "stop(true)" : "stop(false)");
        ThreadPool pool(0, 10);
        ASSERT_EQ(pool.addTask(std::make_shared<CountingTask>()), ThreadPool::kQueued);  // id 0
        pool.stop(discard);
        auto late = std::make_shared<CountingTask>();
        // Confirms that the task had no number before, so the 1 below must come from the refused
        // call.
        ASSERT_EQ(late->id.load(), ThreadPoolTask::kNoId);
        EXPECT_EQ(pool.addTask(late), ThreadPool::kStopped);
        EXPECT_EQ(late->id.load(), 1u);
        EXPECT_EQ(late.use_count(), 1);
        EXPECT_EQ(late->runs.load() + late->finishes.load(), 0);
    }
}

// An empty pointer counts as success and leaves no trace: the first real task still gets id 0.
// This holds after a stop as well.
TEST(ThreadPoolTest, EmptyPointerIsAcceptedWithoutDrawingAnId) {
    ThreadPool pool(0, 10);
    EXPECT_EQ(pool.addTask(nullptr), ThreadPool::kQueued);
    EXPECT_EQ(pool.addTask(std::shared_ptr<ThreadPoolTask>()), ThreadPool::kQueued);
    auto task = std::make_shared<CountingTask>();
    EXPECT_EQ(pool.addTask(task), ThreadPool::kQueued);
    EXPECT_EQ(task->id.load(), 0u) << "the empty pointers drew no id";
    pool.stop(true);
    EXPECT_EQ(pool.addTask(nullptr), ThreadPool::kQueued) << "checked before the stop flag";
}

TEST(ThreadPoolTest, RepeatedStopReturnsAtOnce) {
    ThreadPool pool(0, 10);
    pool.stop(true);
    pool.stop(true);
    pool.stop(false);
    // The destructor stops again and must not join anything twice.
}

TEST(ThreadPoolTest, StopWithDiscardDropsWaitingTasksWithoutCallingThem) {
    // A bare stop() is the discarding stop every owner asks for.
    struct Case {
        const char* name;
        // A plain function pointer is enough, because the lambdas below capture nothing.
        void (*stop)(ThreadPool&);
    };
    const Case cases[] = {
        {"stop(true)", [](ThreadPool& p) { p.stop(true); }},
        {"stop()", [](ThreadPool& p) { p.stop(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThreadPool pool(0, 10);
        std::vector<std::shared_ptr<CountingTask>> tasks;
        for (int i = 0; i < 5; ++i) {
            tasks.push_back(std::make_shared<CountingTask>());
            // Gives priorities 0, 1, 2, 0, 1, so the stop has to clear more than one priority
            // level.
            tasks.back()->priority = i % 3;
            ASSERT_EQ(pool.addTask(tasks.back()), ThreadPool::kQueued);
        }
        c.stop(pool);
        for (const auto& t : tasks) {
            // The pool is still alive here, so only stop can have released the reference.
            EXPECT_EQ(t.use_count(), 1) << "dropped by stop, not by the destructor";
            EXPECT_EQ(t->runs.load() + t->finishes.load(), 0);
        }
    }
}

// A task whose destructor queues another task: dropping it must not happen
// under the pool's lock.
class RequeueOnDestroyTask : public CountingTask {
public:
    explicit RequeueOnDestroyTask(ThreadPool* pool) : pool_(pool) {}
    // Calls addTask from whichever thread drops the last reference. If that thread held the pool's
    // lock, this call would need the same lock again.
    ~RequeueOnDestroyTask() override { result = pool_->addTask(std::make_shared<CountingTask>()); }
    // Static, because the object is gone when the test reads it. It keeps its start value until a
    // destructor has run.
    static inline int result = 99;

private:
    // Not owned; the pool must still be alive when this task is destroyed.
    ThreadPool* pool_;
};

TEST(ThreadPoolTest, DroppedTaskMayCallBackIntoThePool) {
    ThreadPool pool(0, 10);
    // The pool gets the only reference, so the stop below destroys the task.
    pool.addTask(std::make_shared<RequeueOnDestroyTask>(&pool));
    pool.stop(true);
    // kStopped also shows that the pool was already refusing tasks when it dropped this one.
    EXPECT_EQ(RequeueOnDestroyTask::result, ThreadPool::kStopped);
}

}  // namespace
