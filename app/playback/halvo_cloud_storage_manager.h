#pragma once

#include <QObject>

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "business/halvo/halvo_cloud_service_comm.h"

// The front of the business cloud's cloud-storage service for one window of
// the user interface. Here: the storage-service records of a project's, a
// region's or some devices' devices, kept per device id.
//
// Threads: operations on the GUI thread. Replies arrive on the service
// gateway's thread and are re-emitted there as signals, which reach GUI
// receivers queued, in the order they were emitted: the manager's own slot
// stores a page's records before the listing's end is handled. A new listing
// replaces one still under way: the older one's pages and end are no longer
// emitted, and its pages already on their way are not stored. serviceMutex_
// (taken after the relay's mutex) guards serviceInfos_, listing_ and
// queuedPages_; serviceLink_ and gateway_ are used on the GUI thread only.
// Reply handlers never own the manager: they reach it through a relay that
// the destructor empties under the relay's mutex, so the manager is
// destroyed where its owner lets it go, never on the gateway's thread, and
// no reply touches it afterwards.
class HalvoCloudStorageManager : public QObject, public std::enable_shared_from_this<HalvoCloudStorageManager> {
    Q_OBJECT
public:
    using CloudServiceInfo = kbusiness::HalvoBusiness::cloudService::CloudServiceInfo;
    using CloudServiceComm = kbusiness::HalvoBusiness::cloudService::HalvoCloudServiceComm;

    // Requests go to the business gateway, or to `gateway` when one is given.
    HalvoCloudStorageManager();
    explicit HalvoCloudStorageManager(std::shared_ptr<knet::gateway::ServiceGateway> gateway);
    ~HalvoCloudStorageManager() override;

    // Forgets the stored records and asks for those of the project's and the
    // region's devices (an empty filter is left out), or of each device of
    // `deviceIds` in turn when the list is not empty. Every reply page comes
    // as signalOnGetServiceInfos; the end, once, as
    // signalGetServiceInfosFinish: 0, or the first failure's code, which
    // ends the listing. A listing still under way is replaced: nothing more
    // of it is emitted or stored.
    void getServiceInfos(const std::string& projectId, const std::string& regionId,
                         const std::list<std::string>& deviceIds);
    // The device's record from the last listing, if it brought one.
    std::optional<CloudServiceInfo> serviceInfo(const std::string& deviceId) const;

Q_SIGNALS:
    void signalOnGetServiceInfos(std::list<CloudServiceInfo> infos);
    void signalGetServiceInfosFinish(int errorCode);

public Q_SLOTS:
    // Stores each record under its device id, replacing an older one.
    void slotOnGetServiceInfos(std::list<CloudServiceInfo> infos);

private:
    struct Relay {
        std::mutex mutex;
        HalvoCloudStorageManager* owner = nullptr;  // guarded by mutex
    };

    std::shared_ptr<Relay> relay_;
    std::shared_ptr<knet::gateway::ServiceGateway> gateway_;
    std::shared_ptr<CloudServiceComm> serviceLink_;  // made on the first query, then kept
    mutable std::mutex serviceMutex_;
    std::unordered_map<std::string, CloudServiceInfo> serviceInfos_;
    // The number of the latest listing, the only one whose replies count.
    uint64_t listing_ = 0;
    // The listing of each page emitted to the own slot and not yet stored,
    // oldest first (queued calls arrive in the order they were emitted).
    std::deque<uint64_t> queuedPages_;
};
