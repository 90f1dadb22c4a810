#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "business/transfer/transfer_process_listener.h"
#include "business/transfer/transfer_request.h"

namespace kbusiness::transfer {

// A worker that a SimpleTransferProcess drives. The stage fills the three
// members in its start, then calls start(); the worker reports through the
// listeners and runs code on the engine thread through poster.
class TransferProcDelegate : public std::enable_shared_from_this<TransferProcDelegate> {
public:
    virtual ~TransferProcDelegate() = default;
    // 0, or an error code that ends the stage at once.
    virtual int start() = 0;
    virtual void stop() = 0;

    // Runs `task` on the engine thread through poster; without a poster
    // the task is dropped.
    void post(std::function<void()> task) const {
        if (poster) poster(std::move(task));
    }

    std::shared_ptr<TransferRequest> request;
    TransferProcessListeners listeners;
    std::function<void(std::function<void()>)> poster;
};

}  // namespace kbusiness::transfer
