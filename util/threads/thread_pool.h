#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "util/id_generator.h"
#include "util/threads/thread_pool_task.h"

namespace kutil::threads {

// A fixed set of unnamed worker threads taking tasks from one bounded
// priority queue. A task with a higher priority is taken first; among equal
// priorities the smaller id, that is the earlier queued task, until the
// 24-bit id sequence wraps: a task queued after the wrap has a small id
// again and is taken before older tasks of its priority still waiting.
//
// Threads: addTask may be called from any thread, also from a worker (that
// is how a task is queued again). stop is meant for the owner's thread; a
// worker may call it too (see stop). The destructor stops and joins.
class ThreadPool {
public:
    // Results of addTask.
    static constexpr int kQueued = 0;        // queued (or an empty pointer, ignored)
    static constexpr int kStopped = -1;      // the pool is stopped
    static constexpr int kQueueFull = -2;    // maxQueuedTasks tasks are already waiting

    // Starts threadCount workers at once (none for 0 or less); at most
    // maxQueuedTasks tasks wait at a time (none for 0 or less).
    ThreadPool(int threadCount, int maxQueuedTasks);

    // stop(true), then joins every worker not joined yet. Run from one of
    // the pool's own workers, it leaves that worker to end by itself once it
    // is back from its task (its state outlives the pool object).
    ~ThreadPool();

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Gives the task a fresh id (even when it is then refused), then queues
    // it: kQueued, kStopped or kQueueFull. A refused task is not kept and
    // none of its operations is called. An empty pointer returns kQueued
    // and draws no id.
    int addTask(const std::shared_ptr<ThreadPoolTask>& task);

    // Stops the pool: later addTask calls return kStopped. With
    // discardQueued the waiting tasks are dropped without any of their
    // operations being called, and each worker ends after its current task;
    // without it the workers first run every task still waiting. Blocks
    // until the workers have ended. A task that asks to run again meanwhile
    // is not queued again and gets no onFinished().
    //
    // Only the first call stops; any later or concurrent call returns at
    // once, without waiting for the workers.
    //
    // Called from one of the pool's own workers (a task stopping its pool),
    // it joins all other workers and returns; the calling worker goes on
    // with its task and ends when it is back in the pool's loop. The
    // destructor joins it.
    void stop(bool discardQueued = true);

    int threadCount() const { return threadCount_; }
    int maxQueuedTasks() const;

protected:
    // For subclasses that need to see the pool's numbering or state (tests
    // advance the id sequence to its wrap).
    IdGenerator& idGenerator();
    bool isStopped() const;

private:
    struct Shared;

    static void workerLoop(std::shared_ptr<Shared> shared);
    void joinWorkers();

    const int threadCount_;
    // Queue, id generator, wake-up signal and stop flag. Each worker holds a
    // reference too, so a worker that outlives the pool object (the pool was
    // destroyed from inside one of its tasks) still finds them.
    const std::shared_ptr<Shared> shared_;

    // Guards workers_ against stop and the destructor joining at once.
    std::mutex joinMutex_;
    std::vector<std::thread> workers_;  // in start order; filled by the constructor only
};

}  // namespace kutil::threads
