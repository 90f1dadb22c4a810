#include "business/transfer/transfer_process_listener.h"

namespace kbusiness::transfer {

void NotifyTransferDelegates(const TransferProcessListeners& listeners, knet::gateway::Error errorCode,
                             knet::gateway::Error realError, const std::string& path) {
    // A listener may add another one to the same list (a joined duplicate):
    // std::list keeps the walk valid.
    for (const auto& listener : listeners) {
        if (listener.finish) listener.finish(errorCode, realError, path);
    }
}

void NotifyTransferProgress(const TransferProcessListeners& listeners, const TransferDataParams& params) {
    for (const auto& listener : listeners) {
        if (listener.progress) listener.progress(params);
    }
}

void NotifyTransferDestPathChange(const TransferProcessListeners& listeners, const std::string& path) {
    for (const auto& listener : listeners) {
        if (listener.destPathChange) listener.destPathChange(path);
    }
}

}  // namespace kbusiness::transfer
