#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "business/halvo/cloud_request_sender.h"
#include "business/halvo/cloud_request_task.h"
#include "business/halvo/storage_loader.h"
#include "net/gateway/service_gateway.h"

namespace kbusiness::HalvoBusiness::deviceList {

// The common core of the device list loaders: sends their requests through
// a sender (shared with the creator, or its own, made on the first send),
// keeps the code of the latest failed request, reports the end of all work
// of its own sender through onFinished, and looks up the storages of the
// devices it found. Always held by a shared_ptr (make_shared); callbacks
// hold weak references, so a reply for a loader that is gone does nothing.
//
// Threads: send and cancel may be called on any thread (the user interface
// starts loads, reply handlers queue the next pages); loadStorages and the
// replies run on the threads the sender delivers on, one at a time.
class MonitorLoader : public std::enable_shared_from_this<MonitorLoader> {
public:
    // `sender` shared with the creator (whose onAllDone then reports the
    // end), or empty: one of its own is made on `gateway` (the business
    // gateway when null), at most 5 calls in flight, and onFinished(lastError)
    // runs each time it has nothing left.
    MonitorLoader(LoaderCallbacks callbacks, std::shared_ptr<CloudRequestSender> sender,
                  std::shared_ptr<knet::gateway::ServiceGateway> gateway = nullptr);

    // Queues one call at `priority` (lower levels go first). A failure is
    // kept in lastError before the task's own onError runs.
    void send(const CloudRequestTask& task, int priority);
    // Looks up the storages of `ids` one level after `priority`, through a
    // storage loader on this loader's sender; no ids, nothing.
    void loadStorages(const std::vector<std::string>& ids, int priority);

    // A new load is starting: on an idle sender of this loader's own, the
    // failure of an earlier load is forgotten, so that its end does not
    // report it again.
    void beginLoad();
    // Cancels every queued and pending call of the sender (also a creator's
    // calls on a shared one); without a sender, nothing.
    void cancel();

    int32_t lastError() const { return lastError_.load(); }
    void setLastError(int32_t code) { lastError_.store(code); }
    // Keeps a failure of this loader (one of its calls, a reply it could not
    // read, a storage batch) in lastError and hands it to onFailure.
    void noteFailure(int32_t code);
    // Hears every failure as it comes: lastError keeps only the latest, so
    // the owner of a walk that must report the first one keeps it itself.
    // Set before the first send.
    void setOnFailure(std::function<void(int code)> onFailure);
    std::shared_ptr<CloudRequestSender> sender();

private:
    std::shared_ptr<CloudRequestSender> senderForSend();

    std::atomic<int32_t> lastError_{0};
    const LoaderCallbacks callbacks_;
    const std::shared_ptr<knet::gateway::ServiceGateway> gateway_;

    // The first send may come from the user interface while a reply handler
    // of a shared loader queues pages: the members are made under this lock,
    // and onFailure_ is read under it.
    std::mutex mutex_;
    std::shared_ptr<CloudRequestSender> sender_;
    bool ownSender_ = false;
    std::shared_ptr<StorageLoader> storageLoader_;
    std::function<void(int code)> onFailure_;
};

}  // namespace kbusiness::HalvoBusiness::deviceList
