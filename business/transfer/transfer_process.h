#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "business/transfer/transfer_data_params.h"
#include "business/transfer/transfer_process_listener.h"
#include "business/transfer/transfer_request.h"
#include "net/utils/error.h"
#include "util/container/msg_queue.h"
#include "util/threads/semaphore.h"

namespace kbusiness::transfer {

// Base of every stage: the work of one task. A Transfer creates, wires,
// starts, polls and retires it.
//
// Threads: every virtual operation, the listener list and the finished flag
// belong to the engine thread. Other threads reach a stage only through
// poster() and forwardingListener(), which post onto its inbox without
// holding the stage: a network or worker thread never holds the last
// reference, so a stage is released and destroyed on the engine thread
// alone. The inbox has its own lock and signals the engine's semaphore, so
// a post wakes the engine.
class TransferProcess : public std::enable_shared_from_this<TransferProcess> {
public:
    // No timer wanted.
    static constexpr int64_t kNoTimeoutMs = 2147483647;

    TransferProcess();
    virtual ~TransferProcess();
    TransferProcess(const TransferProcess&) = delete;
    TransferProcess& operator=(const TransferProcess&) = delete;

    virtual void start() = 0;
    // The Transfer sets the request's skip flag before it calls this.
    virtual void stop() = 0;
    // Runs every queued callable, including those they post meanwhile.
    virtual void processMessages();
    virtual bool isIdle();
    virtual int64_t nextTimeoutMs();
    // Marks the stage finished and tells every listener; a second call tells
    // them again.
    virtual void finish(knet::gateway::Error errorCode, knet::gateway::Error realError,
                        const std::string& path);
    virtual void progress(const TransferDataParams& params);

    void notifyDestPathChange(const std::string& path);
    void addListener(TransferProcessListener listener);
    const std::shared_ptr<TransferRequest>& request() const { return request_; }
    void setRequest(std::shared_ptr<TransferRequest> request) { request_ = std::move(request); }
    const std::shared_ptr<kutil::threads::Semaphore>& semaphore() const { return semaphore_; }
    // Also makes it the inbox's not-empty signal. Before start only.
    void setSemaphore(std::shared_ptr<kutil::threads::Semaphore> semaphore);
    bool isFinished() const { return finished_->load(); }
    // The same mark, for a waiter that must not hold the stage itself.
    std::shared_ptr<const std::atomic<bool>> finishedMark() const { return finished_; }
    // Posts from any thread: the callable runs on the engine thread in
    // processMessages; false once the stage is gone.
    using Poster = std::function<bool(std::function<void()>)>;

    // Any thread: the callable runs on the engine thread in processMessages.
    bool post(std::function<void()> callable);
    // A Poster onto this stage's inbox that holds neither the stage nor the
    // inbox; the callables it posts should hold the stage weakly too.
    Poster poster() const;
    // A listener for another object's list whose events become this stage's
    // own on the engine thread; it holds the stage weakly. Throws
    // std::bad_weak_ptr when no shared pointer owns the stage.
    TransferProcessListener forwardingListener();

protected:
    const TransferProcessListeners& listeners() const { return listeners_; }

private:
    std::shared_ptr<kutil::threads::Semaphore> semaphore_;
    // Shared only so that a poster can reach it without the stage.
    std::shared_ptr<kutil::container::MsgQueue> queue_;
    std::shared_ptr<TransferRequest> request_;
    // Set on the engine thread; read from any (a reader asks before it posts
    // to an inbox that nobody reads once the stage has finished, and while
    // it waits for what it posted).
    const std::shared_ptr<std::atomic<bool>> finished_ = std::make_shared<std::atomic<bool>>(false);
    TransferProcessListeners listeners_;
};

// Runs every callback message of `queue` until it is empty (posted ones
// included); other messages are dropped.
void runQueuedCallbacks(kutil::container::MsgQueue& queue);

}  // namespace kbusiness::transfer
