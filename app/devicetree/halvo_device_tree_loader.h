#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include <QObject>

#include "app/devicetree/device_tree_meta_types.h"
#include "business/halvo/account_requests.h"
#include "business/halvo/project.h"
#include "business/halvo/region.h"
#include "business/halvo/region_monitors_callback_params.h"
#include "business/halvo/storage_info.h"

namespace knet::gateway {
class ServiceGateway;
}
namespace kbusiness::HalvoBusiness {
class ProjectRegionTreeLoader;
namespace deviceList {
class MonitorLoaderV2;
class MonitorPoints;
}  // namespace deviceList
}  // namespace kbusiness::HalvoBusiness

// Opens dev.db of the current user data folder as the device-tree cache;
// the cache's result (0 opened).
int openDeviceTreeCache();

// The one way the screens get the current project's device tree: it starts
// the business layer's walk (one load at a time), the extra pages of a
// region and a project's recorders, and the device-information sync with
// its status poll, and turns every callback into a signal.
//
// Threads: made, called and destroyed on the GUI thread; loading_,
// syncTimerId_, syncLoad_ and syncPolls_ are GUI-thread state only. The
// business loaders call back on network threads: projects, regions,
// monitor pages, storage pairs, ends of loads, page counts and every sync
// step cross to the GUI thread through the Internal signals first, and
// every public signal is emitted there. Callbacks hold a weak reference.
// Always held by a shared_ptr (create()).
class HalvoDeviceTreeLoader : public QObject, public std::enable_shared_from_this<HalvoDeviceTreeLoader> {
    Q_OBJECT
public:
    using Project = kbusiness::HalvoBusiness::project::Project;
    using Region = kbusiness::HalvoBusiness::deviceList::Region;
    using RegionMonitorsCallbackParams = kbusiness::HalvoBusiness::deviceList::RegionMonitorsCallbackParams;
    using DeviceStoragePair = kbusiness::HalvoBusiness::deviceList::DeviceStoragePair;
    using MonitorPoints = kbusiness::HalvoBusiness::deviceList::MonitorPoints;

    // Status polls of one sync before the tree is reloaded anyway (about ten
    // minutes at one poll per kSyncPollMs).
    static constexpr int kMaxSyncPolls = 2000;
    static constexpr int kSyncPollMs = 300;
    static constexpr const char* kRecorderType = "NETWORKVIDEORECORDER";

    // What the loader works against; process() is the program's: the
    // business gateway, the account manager's login kind, the user data
    // folder and the service registry's monitor points with their lock.
    struct Environment {
        std::shared_ptr<knet::gateway::ServiceGateway> gateway;  // null: the business gateway
        kbusiness::HalvoBusiness::account::Platform platform;
        std::function<bool()> isCloudLogin;
        std::function<std::string()> currentUserFolder;
        std::shared_ptr<MonitorPoints> monitorPoints;
        std::shared_mutex* monitorPointsMutex = nullptr;  // guards *monitorPoints; outlives the loader

        static Environment process();
    };

    // Without a Qt parent: the shared owners alone end it, so a parent
    // going first cannot delete it under them.
    static std::shared_ptr<HalvoDeviceTreeLoader> create(Environment environment = Environment::process());
    ~HalvoDeviceTreeLoader() override;
    HalvoDeviceTreeLoader(const HalvoDeviceTreeLoader&) = delete;
    HalvoDeviceTreeLoader& operator=(const HalvoDeviceTreeLoader&) = delete;

    // Ends any load and empties the monitor points when the user data
    // folder changed since the last call; after another user's folder, the
    // trees drop that user's rows (signalUserChanged).
    void resetForCurrentUser();
    // Starts a load unless one runs.
    void startOnce();
    // Ends the load under way (or the sync that would end in one) and starts
    // one of the current project in its place: after a project change, the
    // load running is of the project before.
    void restart();
    void setUseCache(bool useCache) { useCache_ = useCache; }
    // The current project's tree (projects, regions, devices, storages),
    // from cached subtrees when `refresh` allows. Always inside a load.
    void reload(bool refresh);
    // Every project's tree from the root, unless a load runs.
    void loadAll();
    // The next page of one region's devices from `start`.
    void reloadMonitor(const std::string& projectId, const std::string& regionId, const std::string& start);
    // The recorders of a project without channel lists of their own.
    void loadNvrForProject(const std::string& projectId);
    // False while a load runs; otherwise starts the sync, which ends in a
    // reload.
    bool syncDeviceInfo();
    void stop();

    bool isLoading() const { return loading_; }
    int syncTimerId() const { return syncTimerId_; }

Q_SIGNALS:
    void signalLoadTreeStart();
    // Another user signed in: the trees drop what they show of the user
    // before (rows, checks, opened regions, search), though no load starts.
    void signalUserChanged();
    void signalLoadProjects(const std::vector<Project>& projects);
    void signalLoadRegions(const std::vector<Region>& regions);
    void signalLoadMonitors(const RegionMonitorsCallbackParams& params);
    void signalLoadStorage(const std::vector<DeviceStoragePair>& storage);
    void signalLoadTreeFinish(int errorCode);
    void signalLoadNVRFinish();
    // Each with the load it was reported for (load_ then).
    void signalLoadProjectsInternal(unsigned load, const std::vector<Project>& projects);
    void signalLoadRegionsInternal(unsigned load, const std::vector<Region>& regions);
    void signalLoadMonitorsInternal(unsigned load, const RegionMonitorsCallbackParams& params);
    void signalLoadStorageInternal(unsigned load, const std::vector<DeviceStoragePair>& storage);
    void signalLoadTreeFinishInternal(unsigned load, int errorCode);
    // The sync asks for its next status poll; with the load the sync
    // started under.
    void signalStartTimer(unsigned load);
    void signalUpdateNumInternal();
    void signalUpdateNum();
    // The sync has ended (done, failed, or polled too long): reload on the
    // GUI thread. With the load the sync started under.
    void signalSyncReloadInternal(unsigned load);

public Q_SLOTS:
    void slotLoadTreeFinish(int errorCode);
    void slotUpdateNum();
    // Both drop what a load or sync before the current one reports.
    void slotLoadStorage(unsigned load, const std::vector<DeviceStoragePair>& storageList);
    void slotStartTimer(unsigned load);
    // The same for the load under way: its storages go into the monitor
    // points and on to the trees; its sync polls next.
    void slotLoadStorage(const std::vector<DeviceStoragePair>& storageList) { slotLoadStorage(load_, storageList); }
    void slotStartTimer() { slotStartTimer(load_); }

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    explicit HalvoDeviceTreeLoader(Environment environment);
    void prepareLoaders();
    // Cancels the load or sync under way; nothing it posts counts any more.
    void endLoad();
    void querySyncStatus(unsigned load);
    void slotSyncReload(unsigned load);

    const Environment env_;
    std::shared_ptr<kbusiness::HalvoBusiness::ProjectRegionTreeLoader> treeLoader_;
    std::shared_ptr<kbusiness::HalvoBusiness::deviceList::MonitorLoaderV2> monitorLoader_;
    // Raised on the GUI thread as each load clears the tree, read by the
    // callbacks: a page still queued for the GUI thread when the next load
    // starts belongs to the tree that load cleared and is dropped there.
    std::atomic<unsigned> load_{0};
    int syncTimerId_ = -1;
    // The load the running poll timer's sync started under.
    unsigned syncLoad_ = 0;
    int syncPolls_ = 0;
    bool loading_ = false;
    bool useCache_ = false;
    std::string userFolder_;
};
