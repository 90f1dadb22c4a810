#pragma once

#include <memory>

#include "business/transfer/transfer_proc_delegate.h"
#include "business/transfer/transfer_process.h"

namespace kbusiness::transfer {

// A stage that hands the whole job to a delegate and relays the delegate's
// events onto the engine thread.
class SimpleTransferProcess : public TransferProcess {
public:
    ~SimpleTransferProcess() override;
    // A non-zero result of the delegate's start finishes the stage before
    // start returns (-600601, that result, "").
    void start() override;
    void stop() override;

    std::shared_ptr<TransferProcDelegate> delegate;
};

}  // namespace kbusiness::transfer
