#include "business/halvo/storage_loader.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "business/device/json/dump.h"
#include "business/halvo/cloud_reply_reader.h"

namespace kbusiness::HalvoBusiness::deviceList {

StorageLoader::StorageLoader(LoaderCallbacks callbacks, std::shared_ptr<CloudRequestSender> sender,
                             std::shared_ptr<knet::gateway::ServiceGateway> gateway,
                             std::function<void(int code)> onBatchFailed)
    : callbacks_(std::move(callbacks)),
      gateway_(std::move(gateway)),
      onBatchFailed_(std::move(onBatchFailed)),
      sender_(std::move(sender)) {}

void StorageLoader::loadStorages(const std::vector<std::string>& ids, int priority) {
    if (!sender_) {
        const std::weak_ptr<StorageLoader> weakSelf = weak_from_this();
        sender_ = std::make_shared<CloudRequestSender>(
            [weakSelf] {
                auto self = weakSelf.lock();
                if (self && self->callbacks_.onFinished) self->callbacks_.onFinished(self->lastError_.load());
            },
            5, gateway_);
    }
    requestBatch(std::make_shared<const std::vector<std::string>>(ids), 0, priority);
}

void StorageLoader::requestBatch(std::shared_ptr<const std::vector<std::string>> ids, size_t first,
                                 int priority) {
    if (first >= ids->size()) return;
    const size_t next = std::min(first + kBatchSize, ids->size());
    nlohmann::json devIds = nlohmann::json::array();
    for (size_t i = first; i < next; ++i) devIds.push_back((*ids)[i]);

    const std::weak_ptr<StorageLoader> weakSelf = weak_from_this();
    CloudRequestTask task;
    task.path = kPath;
    task.body = device::json::dumpCompact(nlohmann::json{{"devIds", std::move(devIds)}});
    task.onSuccess = [weakSelf, ids, next, priority](const std::string& body) {
        if (auto self = weakSelf.lock()) self->onBatchReply(body, ids, next, priority);
    };
    task.onError = [weakSelf](int code) {
        if (auto self = weakSelf.lock()) self->onBatchError(code);
    };
    sender_->enqueue(task, priority);
}

void StorageLoader::onBatchReply(const std::string& body, std::shared_ptr<const std::vector<std::string>> ids,
                                 size_t next, int priority) {
    StoragesByIdReply reply;
    if (const int code = readCloudReply(CloudRequestSender::kLogTag, body, reply); code != 0) {
        // A batch that cannot be read ends the lookup like a failed one.
        onBatchError(code);
        return;
    }
    if (callbacks_.onStorage) callbacks_.onStorage(reply.pairs());
    requestBatch(std::move(ids), next, priority);
}

void StorageLoader::onBatchError(int code) {
    lastError_.store(code);
    if (onBatchFailed_) onBatchFailed_(code);
}

}  // namespace kbusiness::HalvoBusiness::deviceList
