#include "util/threads/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <utility>

#include <openssl/crypto.h>


namespace kutil::threads {

namespace {

// A waiting task with the priority and id it was queued under. The heap
// orders by these copies, so an owner touching the task's fields while it
// waits cannot break the heap.
struct QueueEntry {
    int32_t priority;
    uint32_t id;
    std::shared_ptr<ThreadPoolTask> task;
};

// Heap order: true when `a` is taken after `b` (std heaps keep the greatest
// element on top).
bool takenAfter(const QueueEntry& a, const QueueEntry& b) {
    if (a.priority != b.priority) return a.priority < b.priority;
    return a.id > b.id;
}

}  // namespace

struct ThreadPool::Shared {
    explicit Shared(int maxQueued) : maxQueuedTasks(maxQueued) {}

    int addTask(std::shared_ptr<ThreadPoolTask> task);

    const int maxQueuedTasks;
    IdGenerator idGenerator{0};

    // One mutex for the queue and the workers' sleep: a post takes one lock
    // and wakes a worker only when one sleeps, and a worker takes its task
    // under the lock it tested the queue with.
    std::mutex queueMutex;
    // Notified after a task is queued while a worker sleeps (one) and by
    // stop (all); always outside queueMutex.
    std::condition_variable wake;
    std::vector<QueueEntry> queue;  // a heap by takenAfter; guarded by queueMutex
    int sleeping = 0;               // workers waiting on `wake`; guarded by queueMutex
    // Written under queueMutex; also read without it by stop's early return.
    std::atomic<bool> stopped{false};
};

int ThreadPool::Shared::addTask(std::shared_ptr<ThreadPoolTask> task) {
    if (!task) return kQueued;
    const uint32_t id = idGenerator.next();
    task->id.store(id);
    const int32_t priority = task->priority;

    int result = kQueued;
    bool wakeOne = false;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        if (stopped.load(std::memory_order_relaxed)) {
            result = kStopped;
        } else if (static_cast<int64_t>(queue.size()) >= maxQueuedTasks) {
            result = kQueueFull;
        } else {
            queue.push_back(QueueEntry{priority, id, std::move(task)});
            std::push_heap(queue.begin(), queue.end(), takenAfter);
            // A worker that is awake takes the task at its next look at the
            // queue, which happens under this mutex after this push.
            wakeOne = sleeping > 0;
        }
    }
    if (wakeOne) wake.notify_one();
    // A refused task's reference goes here, outside the lock, in case its
    // destructor calls back into the pool.
    return result;
}

ThreadPool::ThreadPool(int threadCount, int maxQueuedTasks)
    : threadCount_(threadCount), shared_(std::make_shared<Shared>(maxQueuedTasks)) {
    if (threadCount > 0) workers_.reserve(static_cast<size_t>(threadCount));
    try {
        for (int i = 0; i < threadCount; ++i) workers_.emplace_back(&ThreadPool::workerLoop, shared_);
    } catch (...) {
        // A thread that cannot be started fails the construction; the ones
        // already running must end first, or their handles would abort.
        stop(true);
        throw;
    }
}

ThreadPool::~ThreadPool() {
    stop(true);
    // stop may have returned without joining: it already ran (perhaps
    // still joining on another thread, hence the lock), or it ran on a
    // worker, which cannot join itself.
    std::lock_guard<std::mutex> lock(joinMutex_);
    const std::thread::id self = std::this_thread::get_id();
    for (std::thread& worker : workers_) {
        if (!worker.joinable()) continue;
        if (worker.get_id() == self) {
            // Destroyed from inside one of our own tasks: that worker holds
            // its own reference to the shared state and ends by itself.
            worker.detach();
        } else {
            worker.join();
        }
    }
}

int ThreadPool::addTask(const std::shared_ptr<ThreadPoolTask>& task) {
    // The task may destroy this pool on a worker before the call is back
    // from its wake-up; the worker's exit would then free the shared state
    // (and its Semaphore) under the call, so the call holds it too.
    const std::shared_ptr<Shared> shared = shared_;
    return shared->addTask(task);
}

void ThreadPool::stop(bool discardQueued) {
    if (shared_->stopped.load()) return;
    std::vector<QueueEntry> dropped;
    {
        std::lock_guard<std::mutex> lock(shared_->queueMutex);
        // Two callers may both pass the early test; only the first stops.
        if (shared_->stopped.exchange(true)) return;
        if (discardQueued) dropped.swap(shared_->queue);
    }
    // Released without the pool lock: a task's destructor may call addTask.
    dropped.clear();
    shared_->wake.notify_all();
    joinWorkers();
}

void ThreadPool::joinWorkers() {
    std::lock_guard<std::mutex> lock(joinMutex_);
    const std::thread::id self = std::this_thread::get_id();
    for (std::thread& worker : workers_) {
        // A worker stopping its own pool cannot join itself; the destructor
        // joins it later.
        if (worker.joinable() && worker.get_id() != self) worker.join();
    }
}

int ThreadPool::maxQueuedTasks() const { return shared_->maxQueuedTasks; }

IdGenerator& ThreadPool::idGenerator() { return shared_->idGenerator; }

bool ThreadPool::isStopped() const { return shared_->stopped.load(); }

void ThreadPool::workerLoop(std::shared_ptr<Shared> shared) {
    // Tasks make keys, sign and encrypt: the OpenSSL state each worker
    // gathers (error queue, random generators) goes with the worker, not
    // with the process.
    struct OpenSslThreadState {
        ~OpenSslThreadState() { OPENSSL_thread_stop(); }
    } openSslState;
    for (;;) {
        std::shared_ptr<ThreadPoolTask> task;
        {
            std::unique_lock<std::mutex> lock(shared->queueMutex);
            while (shared->queue.empty()) {
                if (shared->stopped.load(std::memory_order_relaxed)) return;
                ++shared->sleeping;
                shared->wake.wait(lock);
                --shared->sleeping;
            }
            std::pop_heap(shared->queue.begin(), shared->queue.end(), takenAfter);
            task = std::move(shared->queue.back().task);
            shared->queue.pop_back();
        }
        if (!task) continue;

        if (task->cancelled.load()) {
            task->onFinished();
        } else if (task->run() == ThreadPoolTask::kRunAgain) {
            // Refused once the pool is stopped: then the task simply ends.
            shared->addTask(task);
        } else {
            task->onFinished();
        }
    }
}

}  // namespace kutil::threads
