#include "business/transfer/transfer_process.h"

#include "util/container/callback_message.h"

namespace kbusiness::transfer {

using kutil::container::CallbackMessage;
using kutil::container::Message;

void runQueuedCallbacks(kutil::container::MsgQueue& queue) {
    while (queue.size() > 0) {
        std::shared_ptr<Message> message = queue.pop();
        auto callback = std::dynamic_pointer_cast<CallbackMessage>(message);
        if (callback && callback->callback) callback->callback(message);
    }
}

namespace {

bool pushCallable(kutil::container::MsgQueue& queue, std::function<void()> callable) {
    auto message = CallbackMessage::create();
    message->callback = [callable = std::move(callable)](std::shared_ptr<Message>) {
        if (callable) callable();
    };
    return queue.push(std::shared_ptr<Message>(std::move(message)));
}

}  // namespace

TransferProcess::TransferProcess()
    : semaphore_(kutil::threads::Semaphore::create()),
      queue_(std::make_shared<kutil::container::MsgQueue>(0, true)) {
    queue_->setNotEmptySemaphore(semaphore_);
}

TransferProcess::~TransferProcess() = default;

void TransferProcess::processMessages() { runQueuedCallbacks(*queue_); }

bool TransferProcess::isIdle() { return queue_->size() == 0; }

int64_t TransferProcess::nextTimeoutMs() { return kNoTimeoutMs; }

void TransferProcess::finish(knet::gateway::Error errorCode, knet::gateway::Error realError,
                             const std::string& path) {
    finished_->store(true);
    NotifyTransferDelegates(listeners_, errorCode, realError, path);
}

void TransferProcess::progress(const TransferDataParams& params) {
    NotifyTransferProgress(listeners_, params);
}

void TransferProcess::notifyDestPathChange(const std::string& path) {
    NotifyTransferDestPathChange(listeners_, path);
}

void TransferProcess::addListener(TransferProcessListener listener) {
    listeners_.push_back(std::move(listener));
}

void TransferProcess::setSemaphore(std::shared_ptr<kutil::threads::Semaphore> semaphore) {
    semaphore_ = std::move(semaphore);
    queue_->setNotEmptySemaphore(semaphore_);
}

bool TransferProcess::post(std::function<void()> callable) {
    return pushCallable(*queue_, std::move(callable));
}

TransferProcess::Poster TransferProcess::poster() const {
    std::weak_ptr<kutil::container::MsgQueue> weakQueue = queue_;
    return [weakQueue](std::function<void()> callable) {
        // Held only for the push: the inbox may go with its stage meanwhile,
        // and then only takes its messages, which hold the stage weakly.
        auto queue = weakQueue.lock();
        return queue && pushCallable(*queue, std::move(callable));
    };
}

TransferProcessListener TransferProcess::forwardingListener() {
    std::weak_ptr<TransferProcess> weak = shared_from_this();
    const Poster post = poster();
    TransferProcessListener listener;
    listener.finish = [weak, post](knet::gateway::Error e1, knet::gateway::Error e2, const std::string& path) {
        post([weak, e1, e2, path] {
            if (auto stage = weak.lock()) stage->finish(e1, e2, path);
        });
    };
    listener.progress = [weak, post](const TransferDataParams& params) {
        post([weak, params] {
            if (auto stage = weak.lock()) stage->progress(params);
        });
    };
    listener.destPathChange = [weak, post](const std::string& path) {
        post([weak, path] {
            if (auto stage = weak.lock()) stage->notifyDestPathChange(path);
        });
    };
    return listener;
}

}  // namespace kbusiness::transfer
