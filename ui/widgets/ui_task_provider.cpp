/*
 * Wraps callables as pool tasks, queues them and tracks the ids of those whose owner asked for it.
 * The post methods all end in enqueue, which hands the task to the pool and records its id if
 * tracked; when the task ends, endReport's callable leads to taskFinished, which forgets the id.
 * poolHolder_ guards the pool pointer and lock_ the two id sets. After shutdown the pool pointer
 * is null and stays so.
 */
#include "ui/widgets/ui_task_provider.h"

#include <QObject>

#include "util/threads/default_task.h"
#include "util/threads/int_ret_request_task.h"
#include "util/threads/parameter_task.h"
#include "util/threads/processor_count.h"
#include "util/threads/thread_pool.h"

using kutil::threads::ThreadPool;
using kutil::threads::ThreadPoolTask;

UITaskProvider& UITaskProvider::instance(int kind) {
    if (kind == 1) {
        // A function-local static is built once even if threads race here. After shutdown() the
        // same object is returned, so its posts stay refused.
        static UITaskProvider serial(1);
        return serial;
    }
    static UITaskProvider parallel;
    return parallel;
}

UITaskProvider::UITaskProvider() : UITaskProvider(kutil::threads::processorCount()) {}

UITaskProvider::UITaskProvider(int threadCount)
    : pool_(std::make_unique<ThreadPool>(threadCount, kQueueLimit)) {}

UITaskProvider::~UITaskProvider() {
    // The tasks report their end to this object: the workers must be gone
    // before the id sets are.
    std::unique_ptr<ThreadPool> pool;
    {
        std::unique_lock<std::shared_mutex> hold(poolHolder_);
        pool = std::move(pool_);
    }
    // Null when shutdown() has already taken the pool, so there is nothing left to stop.
    if (pool) pool->stop(true);
}

void UITaskProvider::shutdown() {
    // Drops the connections made to the context object's signals first, so what tasks emit through
    // it from here on reaches no receiver.
    if (QObject* context = contextObject_.load()) QObject::disconnect(context, nullptr, nullptr, nullptr);
    {
        std::lock_guard<std::mutex> guard(lock_);
        pendingIds_.clear();
        markedIds_.clear();
    }
    std::unique_ptr<ThreadPool> pool;
    {
        std::unique_lock<std::shared_mutex> hold(poolHolder_);
        pool = std::move(pool_);
    }
    // Outside every lock of ours: running tasks still end through taskFinished.
    if (pool) pool->stop(true);
}

std::function<void(uint32_t)> UITaskProvider::endReport() {
    // Captures a bare this, so the provider has to outlive its tasks; both the destructor and
    // shutdown() wait for them for that reason.
    return [this](uint32_t id) { taskFinished(id); };
}

int UITaskProvider::postTask(Work work) { return postTaskWithOptions(std::move(work), UITaskOptions{}); }

int UITaskProvider::postTaskWithOptions(Work work, const UITaskOptions& options) {
    // Example: an owner passes the id 7 from its last post. While 7 is in pendingIds_ it gets 7
    // back and the new work is discarded; once taskFinished(7) has run, the work is queued under a
    // new id.
    if (options.trackPending && isTaskPending(static_cast<unsigned>(options.taskId))) return options.taskId;
    return enqueue(std::make_shared<kutil::threads::DefaultTask>(std::move(work), endReport()), options);
}

int UITaskProvider::postParameterTask(ParameterWork work, void* parameter) {
    return postParameterTaskWithOptions(std::move(work), parameter, UITaskOptions{});
}

int UITaskProvider::postParameterTaskWithOptions(ParameterWork work, void* parameter, const UITaskOptions& options) {
    if (options.trackPending && isTaskPending(static_cast<unsigned>(options.taskId))) return options.taskId;
    return enqueue(std::make_shared<kutil::threads::ParameterTask>(std::move(work), parameter, endReport()), options);
}

int UITaskProvider::postIntRequest(Request request, RequestCallback callback) {
    return postIntRequestWithOptions(std::move(request), UITaskOptions{}, std::move(callback));
}

int UITaskProvider::postIntRequestWithOptions(Request request, const UITaskOptions& options, RequestCallback callback) {
    if (options.trackPending && isTaskPending(static_cast<unsigned>(options.taskId))) return options.taskId;
    return enqueue(std::make_shared<kutil::threads::IntRetRequestTask>(std::move(request), std::move(callback), endReport()),
                   options);
}

int UITaskProvider::enqueue(const std::shared_ptr<ThreadPoolTask>& task, const UITaskOptions& options) {
    // Set before the hand-over, since the pool may order or start the task as soon as it has it.
    task->priority = options.priority;
    std::shared_lock<std::shared_mutex> hold(poolHolder_);
    if (!pool_) return kRefused;
    if (!options.trackPending) {
        if (pool_->addTask(task) != ThreadPool::kQueued) return kRefused;
        // The shared pointer held by the caller keeps the task alive, so its id can be read even
        // if a worker has already finished it.
        return static_cast<int>(task->id.load());
    }
    // Held from before the hand-over until the id is recorded, so a task
    // that ends at once removes its id only after it was recorded.
    std::lock_guard<std::mutex> guard(lock_);
    // A refused post records nothing: a pending id of a task that never
    // runs would keep its owner from posting that work again for the run.
    if (pool_->addTask(task) != ThreadPool::kQueued) return kRefused;
    const uint32_t id = task->id.load();
    pendingIds_.insert(id);
    return static_cast<int>(id);
}

bool UITaskProvider::isTaskPending(unsigned id) const {
    std::lock_guard<std::mutex> guard(lock_);
    return pendingIds_.count(id) != 0;
}

int UITaskProvider::nextTaskId() { return static_cast<int>(idCounter_.next()); }

void UITaskProvider::markTask(unsigned id) {
    std::lock_guard<std::mutex> guard(lock_);
    // Any id is accepted, queued or not; the mark lasts until taskFinished() gets that id or
    // shutdown() clears the set.
    markedIds_.insert(id);
}

bool UITaskProvider::isTaskMarked(unsigned id) const {
    std::lock_guard<std::mutex> guard(lock_);
    return markedIds_.count(id) != 0;
}

void UITaskProvider::taskFinished(unsigned id) {
    std::lock_guard<std::mutex> guard(lock_);
    // Erasing an absent id does nothing, so untracked and unmarked tasks can report their end the
    // same way.
    markedIds_.erase(id);
    pendingIds_.erase(id);
}

void UITaskProvider::setContextObject(QObject* object) { contextObject_.store(object); }

QObject* UITaskProvider::contextObject() const { return contextObject_.load(); }
