#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace kutil::threads {

// The unit of work of a ThreadPool, always held through std::shared_ptr:
// the owner keeps a reference to read results, the pool's queue and the
// running worker hold theirs.
//
// Threads: the owner sets `priority` before handing the task to a pool and
// leaves it alone afterwards (the pool reads it when it queues the task).
// `cancelled` may be set from any thread at any time; `id` is written by
// the pool whenever it queues the task and may be read from any thread.
// run() and onFinished() are called on a worker thread with no pool lock
// held. Neither may let an exception escape: the pool catches none, and an
// exception leaving a worker thread ends the process.
class ThreadPoolTask {
public:
    // The value of run() that asks the pool to queue the task again.
    static constexpr int32_t kRunAgain = 1;
    // The id of a task no pool has numbered yet.
    static constexpr uint32_t kNoId = 0xFFFFFFFFu;

    ThreadPoolTask() = default;
    virtual ~ThreadPoolTask();
    ThreadPoolTask(const ThreadPoolTask&) = delete;
    ThreadPoolTask& operator=(const ThreadPoolTask&) = delete;

    // Does the work. kRunAgain puts the task back into the queue (with a
    // new id, behind tasks of equal priority queued meanwhile); any other
    // value means it is done and onFinished() follows.
    virtual int32_t run() = 0;

    // Called once the task is done: after run() returned anything but
    // kRunAgain, or instead of run() when the task was cancelled before a
    // worker took it. Not called for a task the pool refused or dropped.
    virtual void onFinished();

    // Given by the pool from its IdGenerator each time the task is queued,
    // also when the pool then refuses it.
    std::atomic<uint32_t> id{kNoId};
    // Higher values are taken from the queue first.
    int32_t priority = 0;
    // Seen when a worker takes the task: run() is skipped, onFinished() is
    // still called. The pool only reads it.
    std::atomic<bool> cancelled{false};
};

// How a ready-made task reports that it has ended: called with the task's
// id at the end of onFinished(), on the worker thread. Posters use it to
// forget ids they track.
using TaskEndReport = std::function<void(uint32_t taskId)>;

}  // namespace kutil::threads
