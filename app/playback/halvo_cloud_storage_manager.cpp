#include "app/playback/halvo_cloud_storage_manager.h"

#include <functional>
#include <utility>

namespace {

using Comm = kbusiness::HalvoBusiness::cloudService::HalvoCloudServiceComm;
using Info = kbusiness::HalvoBusiness::cloudService::CloudServiceInfo;
using Callbacks = kbusiness::HalvoBusiness::cloudService::CloudServiceInfoCallbacks;
using DeviceIds = std::shared_ptr<const std::list<std::string>>;

// One listing per device of `ids` from `next` on, each started when the one
// before has ended well; `page` gets every page, `finish` the end once.
void listDevices(std::shared_ptr<Comm> link, DeviceIds ids, std::list<std::string>::const_iterator next,
                 std::string projectId, std::string regionId, std::function<void(const std::list<Info>&)> page,
                 std::function<void(int)> finish) {
    const std::string devId = next == ids->end() ? std::string() : *next;
    const auto after = next == ids->end() ? next : std::next(next);
    Callbacks callbacks;
    callbacks.onPage = page;
    callbacks.onFinished = [link, ids, after, projectId, regionId, page, finish](int errorCode) {
        if (errorCode != 0 || after == ids->end()) {
            finish(errorCode);
            return;
        }
        listDevices(link, ids, after, projectId, regionId, page, finish);
    };
    link->getMonitorDeviceInfo(projectId, regionId, devId, std::move(callbacks));
}

}  // namespace

HalvoCloudStorageManager::HalvoCloudStorageManager() : HalvoCloudStorageManager(nullptr) {}

HalvoCloudStorageManager::HalvoCloudStorageManager(std::shared_ptr<knet::gateway::ServiceGateway> gateway)
    : relay_(std::make_shared<Relay>()), gateway_(std::move(gateway)) {
    relay_->owner = this;
    static const int registered = qRegisterMetaType<std::list<CloudServiceInfo>>("std::list<CloudServiceInfo>");
    (void)registered;
    // Emitted on the gateway's thread, so stored on this object's.
    connect(this, &HalvoCloudStorageManager::signalOnGetServiceInfos, this,
            &HalvoCloudStorageManager::slotOnGetServiceInfos);
}

HalvoCloudStorageManager::~HalvoCloudStorageManager() {
    // A reply being emitted is waited for; later ones find no owner.
    std::lock_guard<std::mutex> lock(relay_->mutex);
    relay_->owner = nullptr;
}

void HalvoCloudStorageManager::getServiceInfos(const std::string& projectId, const std::string& regionId,
                                               const std::list<std::string>& deviceIds) {
    if (!serviceLink_) serviceLink_ = gateway_ ? std::make_shared<CloudServiceComm>(gateway_) : std::make_shared<CloudServiceComm>();
    uint64_t listing = 0;
    {
        std::lock_guard<std::mutex> lock(serviceMutex_);
        serviceInfos_.clear();
        listing = ++listing_;
    }
    // The replies of a listing that a newer one replaced belong to no one:
    // they would otherwise be stored among the newer listing's records and
    // its end taken for the newer one's.
    std::shared_ptr<Relay> relay = relay_;
    auto page = [relay, listing](const std::list<Info>& infos) {
        std::lock_guard<std::mutex> lock(relay->mutex);
        HalvoCloudStorageManager* owner = relay->owner;
        if (!owner) return;
        {
            std::lock_guard<std::mutex> serviceLock(owner->serviceMutex_);
            if (owner->listing_ != listing) return;
            owner->queuedPages_.push_back(listing);
        }
        Q_EMIT owner->signalOnGetServiceInfos(infos);
    };
    auto finish = [relay, listing](int errorCode) {
        std::lock_guard<std::mutex> lock(relay->mutex);
        HalvoCloudStorageManager* owner = relay->owner;
        if (!owner) return;
        {
            std::lock_guard<std::mutex> serviceLock(owner->serviceMutex_);
            if (owner->listing_ != listing) return;
        }
        Q_EMIT owner->signalGetServiceInfosFinish(errorCode);
    };
    auto ids = std::make_shared<const std::list<std::string>>(deviceIds);
    listDevices(serviceLink_, ids, ids->begin(), projectId, regionId, std::move(page), std::move(finish));
}

std::optional<HalvoCloudStorageManager::CloudServiceInfo> HalvoCloudStorageManager::serviceInfo(
    const std::string& deviceId) const {
    std::lock_guard<std::mutex> lock(serviceMutex_);
    const auto it = serviceInfos_.find(deviceId);
    if (it == serviceInfos_.end()) return std::nullopt;
    return it->second;
}

void HalvoCloudStorageManager::slotOnGetServiceInfos(std::list<CloudServiceInfo> infos) {
    std::lock_guard<std::mutex> lock(serviceMutex_);
    if (sender() == this && !queuedPages_.empty()) {
        const uint64_t listing = queuedPages_.front();
        queuedPages_.pop_front();
        // Emitted before a newer listing began, delivered after it.
        if (listing != listing_) return;
    }
    for (CloudServiceInfo& info : infos) {
        std::string id = info.devId;
        serviceInfos_[std::move(id)] = std::move(info);
    }
}
