#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <shared_mutex>
#include <atomic>

#include "util/id_generator.h"

class QObject;

namespace kutil::threads {
class ThreadPool;
class ThreadPoolTask;
}  // namespace kutil::threads

// Options of a post. A post without options uses all fields zero.
struct UITaskOptions {
    int taskId = 0;            // the owner's previous task id, tested when trackPending is set
    int priority = 0;          // higher priorities start first
    bool trackPending = false; // skip the post while taskId is pending; record the new id
};

// Runs the user interface's blocking work (device and cloud requests,
// database reads, file work) on a pool of worker threads, so the GUI
// thread never waits. It never touches widgets: posted callables report
// back through queued signals of long-lived objects such as the context
// object.
//
// Threads: every operation may be called from any thread. The GUI thread
// posts and queries; the pool's workers run the callables, int-request
// callbacks and taskFinished. Lock order: the pool holder (shared) before
// the id lock, the id lock before the pool's own lock; a task's end takes
// only the id lock, after the pool has released its own.
class UITaskProvider {
public:
    using Work = std::function<void()>;
    using ParameterWork = std::function<void(void*)>;
    using Request = std::function<int()>;
    using RequestCallback = std::function<void(int result, Request request)>;

    // The id a post returns when nothing was queued: after shutdown, or
    // when the pool already holds kQueueLimit waiting tasks.
    static constexpr int kRefused = -1;
    static constexpr int kQueueLimit = 10000;

    // Kind 1: the serial provider (one worker). Any other kind: the
    // parallel provider (one worker per processor). Each is built on its
    // first request and lives until the process ends.
    static UITaskProvider& instance(int kind);

    UITaskProvider();  // one worker per processor
    explicit UITaskProvider(int threadCount);
    // Stops the pool (queued tasks dropped, running ones finish) and joins it.
    virtual ~UITaskProvider();

    UITaskProvider(const UITaskProvider&) = delete;
    UITaskProvider& operator=(const UITaskProvider&) = delete;

    // Disconnects the context object, forgets pending and marked ids, stops
    // the pool dropping its queued tasks and waits for the running ones
    // (their end steps and callbacks included). Later posts return kRefused.
    virtual void shutdown();

    // Each returns the new task's id, the pending taskId of a tracked post
    // (nothing queued, the callables dropped uncalled), or kRefused (nothing
    // queued or recorded, the callables dropped uncalled).
    int postTask(Work work);
    int postTaskWithOptions(Work work, const UITaskOptions& options);
    int postParameterTask(ParameterWork work, void* parameter);
    int postParameterTaskWithOptions(ParameterWork work, void* parameter, const UITaskOptions& options);
    // The callback runs on the worker thread, only for a non-zero result,
    // with that result and a copy of the request.
    int postIntRequest(Request request, RequestCallback callback);
    int postIntRequestWithOptions(Request request, const UITaskOptions& options, RequestCallback callback);

    bool isTaskPending(unsigned id) const;
    // 0, 1, 2, ... on each provider, independent of the pool's task ids.
    int nextTaskId();
    void markTask(unsigned id);
    bool isTaskMarked(unsigned id) const;
    // A task's end: forgets its id as pending and as marked.
    void taskFinished(unsigned id);

    void setContextObject(QObject* object);
    QObject* contextObject() const;

private:
    int enqueue(const std::shared_ptr<kutil::threads::ThreadPoolTask>& task, const UITaskOptions& options);
    // How the tasks report their end to this provider.
    std::function<void(uint32_t)> endReport();

    // Held shared by posts for as long as they use the pool, exclusive by
    // shutdown only to take the pool away, so a post never sees a pool
    // being destroyed.
    mutable std::shared_mutex poolHolder_;
    std::unique_ptr<kutil::threads::ThreadPool> pool_;  // null after shutdown

    std::atomic<QObject*> contextObject_{nullptr};  // not owned

    mutable std::mutex lock_;
    std::unordered_set<uint32_t> pendingIds_;
    std::unordered_set<uint32_t> markedIds_;

    kutil::IdGenerator idCounter_{0};
};
