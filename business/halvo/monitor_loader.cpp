#include "business/halvo/monitor_loader.h"

#include <utility>

namespace kbusiness::HalvoBusiness::deviceList {

MonitorLoader::MonitorLoader(LoaderCallbacks callbacks, std::shared_ptr<CloudRequestSender> sender,
                             std::shared_ptr<knet::gateway::ServiceGateway> gateway)
    : callbacks_(std::move(callbacks)), gateway_(std::move(gateway)), sender_(std::move(sender)) {}

std::shared_ptr<CloudRequestSender> MonitorLoader::sender() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sender_;
}

std::shared_ptr<CloudRequestSender> MonitorLoader::senderForSend() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!sender_) {
        const std::weak_ptr<MonitorLoader> weakSelf = weak_from_this();
        sender_ = std::make_shared<CloudRequestSender>(
            [weakSelf] {
                auto self = weakSelf.lock();
                if (self && self->callbacks_.onFinished) self->callbacks_.onFinished(self->lastError_.load());
            },
            5, gateway_);
        ownSender_ = true;
    }
    return sender_;
}

void MonitorLoader::beginLoad() {
    std::shared_ptr<CloudRequestSender> own;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!ownSender_) return;
        own = sender_;
    }
    if (own->pendingCount() == 0 && own->queuedCount() == 0) lastError_.store(0);
}

void MonitorLoader::setOnFailure(std::function<void(int code)> onFailure) {
    std::lock_guard<std::mutex> lock(mutex_);
    onFailure_ = std::move(onFailure);
}

void MonitorLoader::noteFailure(int32_t code) {
    lastError_.store(code);
    std::function<void(int code)> onFailure;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        onFailure = onFailure_;
    }
    if (onFailure) onFailure(code);
}

void MonitorLoader::send(const CloudRequestTask& task, int priority) {
    const std::shared_ptr<CloudRequestSender> sender = senderForSend();
    CloudRequestTask copy = task;
    const std::weak_ptr<MonitorLoader> weakSelf = weak_from_this();
    copy.onError = [weakSelf, onError = task.onError](int code) {
        auto self = weakSelf.lock();
        if (!self) return;
        self->noteFailure(code);
        if (onError) onError(code);
    };
    sender->enqueue(copy, priority);
}

void MonitorLoader::loadStorages(const std::vector<std::string>& ids, int priority) {
    if (ids.empty()) return;
    std::shared_ptr<StorageLoader> storages;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!storageLoader_) {
            const std::weak_ptr<MonitorLoader> weakSelf = weak_from_this();
            // A failed batch belongs to this loader's walk, so its end sees it.
            storageLoader_ = std::make_shared<StorageLoader>(
                LoaderCallbacks{{}, callbacks_.onStorage}, sender_, gateway_, [weakSelf](int code) {
                    if (auto self = weakSelf.lock()) self->noteFailure(code);
                });
        }
        storages = storageLoader_;
    }
    storages->loadStorages(ids, priority + 1);
}

void MonitorLoader::cancel() {
    if (const std::shared_ptr<CloudRequestSender> s = sender()) s->cancelAll();
}

}  // namespace kbusiness::HalvoBusiness::deviceList
