#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "business/transfer/running_stage_table.h"
#include "business/transfer/transfer_process.h"
#include "business/transfer/transfer_task.h"
#include "net/utils/error.h"
#include "util/container/message.h"
#include "util/container/msg_queue.h"
#include "util/threads/semaphore.h"

namespace kbusiness::transfer {

// One kind of transfer: keeps its waiting tasks, starts one stage per task
// within a per-group limit, joins a second request for a running job to its
// stage, cancels, and turns stage events into the requester's callbacks.
//
// Threads: everything but post() runs on the engine thread, without locks.
// post() may come from any thread; its callable runs in runOnce. Stages'
// listeners reach the Transfer through a plain pointer: the engine keeps
// every Transfer for its own lifetime.
class Transfer : public std::enable_shared_from_this<Transfer> {
public:
    using ProcessFactory = std::function<std::shared_ptr<TransferProcess>()>;

    Transfer(ProcessFactory processFactory, int32_t maxPerGroup);
    // Stops nothing and calls no callback.
    virtual ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // A running task: its request is marked skipped and its stage stopped;
    // the requester still hears the stage's finish. A waiting one is dropped
    // silently.
    virtual void cancel(uint32_t requestId);
    virtual void cancelAll();
    // True when the task is consumed (started, or dropped as skipped), false
    // when it must wait.
    virtual bool tryStart(const TransferTask& task);
    virtual void onProcessFinished(knet::gateway::Error errorCode, knet::gateway::Error realError,
                                   const std::string& path, const TransferTask& task);
    virtual std::shared_ptr<TransferProcess> createProcess(const TransferTask& task);

    void setSemaphore(std::shared_ptr<kutil::threads::Semaphore> semaphore);
    // position < 0 appends; 0 or more inserts at that index.
    void addTask(const TransferTask& task, int position);
    // Reaps finished stages, runs the inbox, starts waiting tasks in order.
    void runOnce();
    bool isIdle();
    int64_t nextTimeoutMs();
    bool post(std::function<void(std::shared_ptr<kutil::container::Message>)> callable);
    // Posts from any thread like post, but holds neither the Transfer nor
    // its inbox, so a network thread never releases the last reference to
    // a Transfer; false once the Transfer is gone.
    using Poster = std::function<bool(std::function<void(std::shared_ptr<kutil::container::Message>)>)>;
    Poster poster() const;

    // For inspection (tests, logs).
    size_t pendingCount() const { return pendingTasks_.size(); }
    size_t runningCount() const { return running_.size(); }
    std::list<uint32_t> pendingIds() const;

protected:
    RunningStageTable& running() { return running_; }
    const std::shared_ptr<kutil::threads::Semaphore>& semaphore() const { return semaphore_; }

private:
    // Starts waiting tasks from the front until one must wait.
    void startPending();
    void insertPending(std::list<TransferTask>::iterator before, const TransferTask& task);
    std::list<TransferTask>::iterator erasePending(std::list<TransferTask>::iterator at);

    std::shared_ptr<kutil::threads::Semaphore> semaphore_;
    // Shared only so that a poster can reach it without the Transfer.
    std::shared_ptr<kutil::container::MsgQueue> inbox_;
    std::list<TransferTask> pendingTasks_;
    // How many waiting tasks carry each key, so that a new task looks for a
    // waiting twin only when there is one (many tasks may wait).
    std::unordered_map<std::string, int> pendingKeys_;
    ProcessFactory processFactory_;
    RunningStageTable running_;
};

}  // namespace kbusiness::transfer
