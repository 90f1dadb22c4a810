#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "business/halvo/cloud_request_sender.h"
#include "business/halvo/storage_info.h"
#include "net/gateway/service_gateway.h"

namespace kbusiness::HalvoBusiness::deviceList {

// What a device list or storage loader reports: the end of all its work
// (with the code of the latest failure, 0 for none) and each batch of
// storages found. Either may be empty.
struct LoaderCallbacks {
    std::function<void(int errorCode)> onFinished;
    std::function<void(const std::vector<DeviceStoragePair>&)> onStorage;
};

// Asks the platform which storages keep the recordings of each device, five
// device ids a request, one request after the other: a batch is asked only
// once the previous one has been answered, and the first failed batch ends
// the lookup (the remaining ids are not looked up). Always held by a
// shared_ptr (make_shared); replies for a loader that is gone are dropped.
//
// Threads: loadStorages is called on the gateway's reply thread (from the
// device list handlers) or, for a loader of its own, on any one thread; every
// reply step and onStorage run on the threads the sender delivers on, one at
// a time.
class StorageLoader : public std::enable_shared_from_this<StorageLoader> {
public:
    static constexpr const char* kPath = "/korrin/playback/v1/getStoragesById";
    // Device ids one request may carry.
    static constexpr size_t kBatchSize = 5;

    // `sender` shared with the creator, or empty: one of its own (on
    // `gateway`, the business gateway when null) is made on the first
    // lookup, and onFinished follows when it has nothing left. A failed
    // batch's code also goes to `onBatchFailed` when given (the device list
    // loader that owns this one keeps it).
    StorageLoader(LoaderCallbacks callbacks, std::shared_ptr<CloudRequestSender> sender,
                  std::shared_ptr<knet::gateway::ServiceGateway> gateway = nullptr,
                  std::function<void(int code)> onBatchFailed = {});

    // Looks up the storages of `ids` in batches at `priority`; returns at
    // once.
    void loadStorages(const std::vector<std::string>& ids, int priority);

    // The code of the latest failed batch; 0 while none has failed.
    int32_t lastError() const { return lastError_.load(); }

private:
    void requestBatch(std::shared_ptr<const std::vector<std::string>> ids, size_t first, int priority);
    void onBatchReply(const std::string& body, std::shared_ptr<const std::vector<std::string>> ids,
                      size_t next, int priority);
    void onBatchError(int code);

    std::atomic<int32_t> lastError_{0};
    const LoaderCallbacks callbacks_;
    const std::shared_ptr<knet::gateway::ServiceGateway> gateway_;
    const std::function<void(int code)> onBatchFailed_;
    // Set at construction or by the first lookup, which runs before any of
    // its replies.
    std::shared_ptr<CloudRequestSender> sender_;
};

}  // namespace kbusiness::HalvoBusiness::deviceList
