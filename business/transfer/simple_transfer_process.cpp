#include "business/transfer/simple_transfer_process.h"

#include "business/transfer/transfer_error.h"

namespace kbusiness::transfer {

SimpleTransferProcess::~SimpleTransferProcess() = default;

void SimpleTransferProcess::start() {
    if (!delegate) {
        finish(knet::gateway::Error(error::kCannotStart), knet::gateway::Error(), std::string());
        return;
    }
    delegate->request = request();
    delegate->listeners.push_back(forwardingListener());
    const Poster post = poster();
    delegate->poster = [post](std::function<void()> callable) { post(std::move(callable)); };
    const int result = delegate->start();
    if (result != 0) {
        finish(knet::gateway::Error(error::kCannotStart), knet::gateway::Error(result), std::string());
    }
}

void SimpleTransferProcess::stop() {
    if (delegate) delegate->stop();
}

}  // namespace kbusiness::transfer
