#pragma once

#include <functional>
#include <list>
#include <string>

#include "business/transfer/transfer_data_params.h"
#include "net/utils/error.h"

namespace kbusiness::transfer {

// What a stage reports; always called on the engine thread. Empty members
// are skipped.
struct TransferProcessListener {
    std::function<void(knet::gateway::Error errorCode, knet::gateway::Error realError,
                       const std::string& path)>
        finish;
    std::function<void(const TransferDataParams&)> progress;
    std::function<void(const std::string& path)> destPathChange;
};

using TransferProcessListeners = std::list<TransferProcessListener>;

// Each walks the listeners in list order.
void NotifyTransferDelegates(const TransferProcessListeners& listeners, knet::gateway::Error errorCode,
                             knet::gateway::Error realError, const std::string& path);
void NotifyTransferProgress(const TransferProcessListeners& listeners, const TransferDataParams& params);
void NotifyTransferDestPathChange(const TransferProcessListeners& listeners, const std::string& path);

}  // namespace kbusiness::transfer
