#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "business/transfer/transfer.h"
#include "business/transfer/transfer_request.h"
#include "business/transfer/transfer_task.h"
#include "util/container/message.h"
#include "util/container/msg_queue.h"
#include "util/id_generator.h"
#include "util/threads/semaphore.h"

namespace kbusiness::transfer {

// The one worker under every download and upload: a thread named
// "TransferEngine", an inbox, a registry of named Transfers and the
// request ids.
//
// Threads: every public operation may be called from any thread; all but
// start and stop only post onto the inbox, and the work runs on the engine
// thread in posting order. The registry, the Transfers and their stages
// are touched on the engine thread alone. Every inbox of the engine (its
// own, each Transfer's, each stage's) signals `semaphore_`; the worker takes
// its sleep decision and waits under that semaphore's mutex, so a post made
// meanwhile is never missed.
class TransferEngine : public std::enable_shared_from_this<TransferEngine> {
public:
    static constexpr int64_t kNoTimeoutMs = 2147483647;
    // The longest single wait.
    static constexpr int64_t kMaxWaitMs = 86400000;

    TransferEngine();
    // Stops and joins the worker first.
    ~TransferEngine();
    TransferEngine(const TransferEngine&) = delete;
    TransferEngine& operator=(const TransferEngine&) = delete;

    // Launches the worker; does nothing when one exists. Rethrows the
    // std::system_error of a thread that cannot be made.
    void start();
    // Ends the loop after its current pass and joins the worker. From the
    // worker itself the loop still ends, but the join throws
    // std::system_error and leaves the thread object for a later stop.
    void stop();

    bool post(std::function<void(std::shared_ptr<kutil::container::Message>)> callable);
    void registerTransfer(const std::string& name, std::shared_ptr<Transfer> transfer);
    bool unregisterTransfers(const std::vector<std::string>& names);
    void clearTransfers();
    // The id is taken before the task is posted, so it is known at once; a
    // name that nothing registered drops the task without a callback.
    uint32_t submit(const std::string& typeName, std::shared_ptr<TransferRequest> request,
                    const TransferCallbacks& callbacks, int position = -1);
    bool cancel(const std::string& typeName, uint32_t requestId);
    bool cancelAll(const std::string& typeName);
    void stopAll();

protected:
    // The request ids, for subclasses that must see their numbering (tests
    // advance the sequence to its wrap).
    kutil::IdGenerator& requestIds() { return ids_; }

private:
    void run();
    // Under semaphore_->mutex.
    bool shouldSleep();
    void forTransfer(const std::string& name, const std::function<void(Transfer&)>& action);

    // Read under semaphore_->mutex by the worker's sleep decision.
    std::atomic<bool> running_{false};
    std::unique_ptr<std::thread> worker_;
    std::shared_ptr<kutil::threads::Semaphore> semaphore_;
    kutil::container::MsgQueue inbox_{0, true};
    kutil::IdGenerator ids_{0};
    int64_t waitMs_ = kNoTimeoutMs;
    // Engine thread only.
    std::unordered_map<std::string, std::shared_ptr<Transfer>> transfers_;
};

}  // namespace kbusiness::transfer
