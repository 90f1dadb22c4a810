#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "media/avprocess/process_chain.h"
#include "util/container/callback_message.h"
#include "util/container/link_queue.h"
#include "util/threads/semaphore.h"
#include "util/threads/thread_pool.h"
#include "util/threads/thread_pool_task.h"

namespace kmedia::avprocess {

// Runs one chain of one kind for one processing context and reports its
// outcome to a StatusListener. Synchronous (audio): one pass per process()
// on the engine's thread. Asynchronous (video): the chain lives in a Task on
// a thread pool; changes reach it through the task's pending fields, and its
// notices come back through a 32-entry message queue that process() empties.
//
// Threads: every Manager operation, and every listener call, on the engine's
// thread. The Task runs on one pool worker at a time.
class Manager {
public:
    enum State : int32_t { kIdle = 0, kRunning = 1, kDraining = 2, kStopped = 3 };
    enum class Error : int32_t { Failed = -1, Finished = 2 };
    static constexpr int32_t kMessageQueueSize = 32;
    static constexpr int32_t kPending = -2;

    class StatusListener {
    public:
        virtual void onStopped(int32_t kind, Error error) = 0;
        virtual void onFlushed(int32_t kind) = 0;
        virtual void onProgress(int32_t kind, int32_t progress) = 0;

    protected:
        ~StatusListener() = default;
    };

    struct TaskCallbacks {
        std::function<void(int32_t)> progress;
        std::function<void()> flushed;
        std::function<void(Error)> stopped;
    };

    // The chain of an asynchronous manager, run on the pool.
    //
    // Threads: the engine's thread calls schedule and writes the pending
    // fields under `mutex`; run and onFinished run on a pool worker.
    class Task : public kutil::threads::ThreadPoolTask, public std::enable_shared_from_this<Task> {
    public:
        Task(const TaskCallbacks& callbacks, kutil::threads::ThreadPool* pool);
        ~Task() override;

        int32_t run() override;
        void onFinished() override;
        void applyPending();
        // Puts the task on the pool unless it is there already. A refused
        // task is not scheduled, so the next schedule retries.
        void schedule();

        bool isScheduled() const { return scheduled.load(); }
        int32_t runCount() const { return runs_.load(); }
        // The processors as the last run left them.
        std::vector<std::shared_ptr<Processor>> processorsSnapshot();

        ProcessChain chain;
        // Guards every pending field below and the chain's frame callback.
        std::mutex mutex;
        bool pending = false;
        std::vector<std::shared_ptr<Processor>> pendingAdd;
        std::vector<int32_t> pendingRemove;
        std::vector<std::shared_ptr<FrameQueue>> pendingFinishedInputs;
        bool pendingConnect = false;
        Processor::Queues pendingInputs;
        std::shared_ptr<FrameQueue> pendingOutput;
        Processor::FrameCallback pendingFrameCallback;
        bool pendingFrameCallbackSet = false;
        std::vector<std::shared_ptr<Processor>> snapshot;

        TaskCallbacks callbacks;
        std::atomic<bool> flushRequested{false};
        std::atomic<bool> scheduled{false};

    private:
        kutil::threads::ThreadPool* const pool_;  // not owned; outlives every task
        // Set by every schedule, cleared when a run starts: a schedule that
        // found the task still on the pool gets its run after all.
        std::atomic<bool> wanted_{false};
        std::atomic<int32_t> runs_{0};
    };

    // pool: where an asynchronous chain runs (not owned).
    Manager(int32_t kind, StatusListener* listener, bool async, kutil::threads::ThreadPool* pool = nullptr);
    ~Manager();
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    int32_t addProcessor(std::shared_ptr<Processor> processor);
    void removeProcessor(int32_t type);
    std::shared_ptr<Processor> findProcessor(int32_t type);
    void connect(Processor::Queues inputs, std::shared_ptr<FrameQueue> output);
    void setFrameCallback(Processor::FrameCallback callback);
    void setWakeSemaphore(std::shared_ptr<kutil::threads::Semaphore> semaphore);
    void notifyInputFinished(std::shared_ptr<FrameQueue> queue);
    int32_t process();
    int32_t flush();
    int32_t stopUntilFinish();
    int32_t abort();
    bool isRunning() const { return state_ == kRunning || state_ == kDraining; }
    void wake();

    State state() const { return state_; }
    bool isAsync() const { return async_; }
    int32_t kind() const { return kind_; }
    const std::shared_ptr<Task>& task() const { return task_; }
    ProcessChain& chain() { return chain_; }

private:
    using MessageQueue = kutil::container::LinkQueue<std::shared_ptr<kutil::container::CallbackMessage>>;
    // The message queue, and the terminal notices that did not fit into
    // it: they are delivered from these flags instead of being lost, so a
    // stop or a flush never hangs on a full queue. Shared with the task's
    // callbacks, which hold it weakly.
    struct Mailbox {
        explicit Mailbox(int32_t capacity) : queue(capacity, true) {}
        MessageQueue queue;
        std::atomic<bool> lostFlushed{false};
        std::atomic<bool> lostFinished{false};
        std::atomic<bool> lostFailed{false};
    };

    void setupTask(kutil::threads::ThreadPool* pool);
    static void post(const std::weak_ptr<Mailbox>& weak, Manager* self,
                     std::function<void(Manager&)> deliver, std::atomic<bool> Mailbox::*lostFlag, const char* what);
    void deliverLostNotices();

    const int32_t kind_;
    StatusListener* const listener_;  // not owned: the processing context owns the manager
    const bool async_;
    State state_ = kIdle;
    ProcessChain chain_;
    std::shared_ptr<kutil::threads::Semaphore> wakeSemaphore_;
    std::shared_ptr<Task> task_;
    std::shared_ptr<Mailbox> mailbox_;
};

}  // namespace kmedia::avprocess
