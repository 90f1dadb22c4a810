#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "business/transfer/transfer_data_params.h"
#include "business/transfer/transfer_request.h"
#include "net/utils/error.h"

namespace kbusiness::transfer {

// The requester's callables, each with the request id first; any may be
// empty. Always called on the engine thread.
struct TransferCallbacks {
    std::function<void(uint32_t requestId, const TransferDataParams&)> progress;
    std::function<void(uint32_t requestId, const std::string& path)> destPathChange;
    std::function<void(uint32_t requestId, knet::gateway::Error errorCode,
                       knet::gateway::Error realError, const std::string& path)>
        finish;
};

// One submitted request while its Transfer holds it.
struct TransferTask {
    uint32_t id = 0;
    int32_t state = 0;
    std::shared_ptr<TransferRequest> request;
    TransferCallbacks callbacks;
};

}  // namespace kbusiness::transfer
