#include "app/devicetree/halvo_device_tree_loader.h"

#include <mutex>
#include <utility>

#include <QTimerEvent>

#include "app/account/halvo_account_manager.h"
#include "app/account/user_data_folder_manager.h"
#include "app/registry/service_registry.h"
#include "business/halvo/cloud_request_sender.h"
#include "business/halvo/current_project.h"
#include "business/halvo/device_info_sync.h"
#include "business/halvo/device_tree_cache_db.h"
#include "business/halvo/monitor_loader_v2.h"
#include "business/halvo/monitor_points.h"
#include "business/halvo/project_region_tree_loader.h"

namespace hb = kbusiness::HalvoBusiness;
namespace dl = kbusiness::HalvoBusiness::deviceList;

int openDeviceTreeCache() {
    return hb::DeviceTreeCacheDb::instance()->open(UserDataFolderManager::instance().currentFolder() + "/dev.db");
}

HalvoDeviceTreeLoader::Environment HalvoDeviceTreeLoader::Environment::process() {
    Environment env;
    env.platform = hb::account::Platform::process();
    env.isCloudLogin = [] {
        const auto manager = ServiceRegistry::instance().accountManager();
        return manager && manager->isCloudLogin();
    };
    env.currentUserFolder = [] { return UserDataFolderManager::instance().currentFolder(); };
    env.monitorPoints = ServiceRegistry::instance().monitorPoints();
    env.monitorPointsMutex = &ServiceRegistry::instance().monitorPointsMutex();
    return env;
}

std::shared_ptr<HalvoDeviceTreeLoader> HalvoDeviceTreeLoader::create(Environment environment) {
    return std::shared_ptr<HalvoDeviceTreeLoader>(new HalvoDeviceTreeLoader(std::move(environment)));
}

HalvoDeviceTreeLoader::HalvoDeviceTreeLoader(Environment environment) : env_(std::move(environment)) {
    qRegisterMetaType<std::vector<Project>>("std::vector<Project>");
    qRegisterMetaType<std::vector<DeviceStoragePair>>("std::vector<DeviceStoragePair>");
    qRegisterMetaType<RegionMonitorsCallbackParams>("RegionMonitorsCallbackParams");
    qRegisterMetaType<std::vector<Region>>("std::vector<Region>");
    connect(this, &HalvoDeviceTreeLoader::signalLoadProjectsInternal, this,
            [this](unsigned load, const std::vector<Project>& projects) {
                if (load == load_) Q_EMIT signalLoadProjects(projects);
            });
    connect(this, &HalvoDeviceTreeLoader::signalLoadRegionsInternal, this,
            [this](unsigned load, const std::vector<Region>& regions) {
                if (load == load_) Q_EMIT signalLoadRegions(regions);
            });
    connect(this, &HalvoDeviceTreeLoader::signalLoadMonitorsInternal, this,
            [this](unsigned load, const RegionMonitorsCallbackParams& params) {
                if (load == load_) Q_EMIT signalLoadMonitors(params);
            });
    connect(this, &HalvoDeviceTreeLoader::signalLoadStorageInternal, this,
            qOverload<unsigned, const std::vector<DeviceStoragePair>&>(&HalvoDeviceTreeLoader::slotLoadStorage));
    connect(this, &HalvoDeviceTreeLoader::signalStartTimer, this,
            qOverload<unsigned>(&HalvoDeviceTreeLoader::slotStartTimer));
    // The end of a load of the user before (its save ran into the user
    // change) must not end this user's load nor drop his group members.
    connect(this, &HalvoDeviceTreeLoader::signalLoadTreeFinishInternal, this, [this](unsigned load, int errorCode) {
        if (load == load_) slotLoadTreeFinish(errorCode);
    });
    connect(this, &HalvoDeviceTreeLoader::signalUpdateNumInternal, this, &HalvoDeviceTreeLoader::slotUpdateNum);
    connect(this, &HalvoDeviceTreeLoader::signalSyncReloadInternal, this, &HalvoDeviceTreeLoader::slotSyncReload);
}

HalvoDeviceTreeLoader::~HalvoDeviceTreeLoader() {
    stop();
    treeLoader_.reset();
    monitorLoader_.reset();
}

void HalvoDeviceTreeLoader::resetForCurrentUser() {
    const std::string folder = env_.currentUserFolder();
    if (folder == userFolder_) return;
    // A load of the user before outlives that user's logout: its answers
    // would fill this user's tree and be saved in this user's cache, and
    // while it counts as running this user's load would never start.
    if (!userFolder_.empty()) endLoad();
    {
        std::unique_lock<std::shared_mutex> lock(*env_.monitorPointsMutex);
        env_.monitorPoints->clear();
    }
    const bool userBefore = !userFolder_.empty();
    userFolder_ = folder;
    // The next user may have no project to load yet: until one loads, the
    // trees would list the user before's devices, and a click on one would
    // play it in this user's session.
    if (userBefore) Q_EMIT signalUserChanged();
}

void HalvoDeviceTreeLoader::startOnce() {
    if (loading_) return;
    loading_ = true;
    reload(useCache_);
}

void HalvoDeviceTreeLoader::restart() {
    endLoad();
    startOnce();
}

void HalvoDeviceTreeLoader::endLoad() {
    stop();
    // What the ended load still posts is dropped by its number.
    ++load_;
    if (syncTimerId_ != -1) {
        killTimer(syncTimerId_);
        syncTimerId_ = -1;
    }
    loading_ = false;
}

void HalvoDeviceTreeLoader::prepareLoaders() {
    if (monitorLoader_) monitorLoader_->cancel();
    ++load_;
    Q_EMIT signalLoadTreeStart();
    if (treeLoader_) return;
    const std::weak_ptr<HalvoDeviceTreeLoader> weak = weak_from_this();
    auto forwardStorage = [weak](const std::vector<DeviceStoragePair>& pairs) {
        if (const auto self = weak.lock()) Q_EMIT self->signalLoadStorageInternal(self->load_, pairs);
    };
    hb::ProjectRegionTreeLoader::Callbacks callbacks;
    callbacks.onFinish = [weak](int code) {
        if (const auto self = weak.lock()) Q_EMIT self->signalLoadTreeFinishInternal(self->load_, code);
    };
    callbacks.onProjects = [weak](const std::vector<Project>& projects) {
        if (const auto self = weak.lock()) Q_EMIT self->signalLoadProjectsInternal(self->load_, projects);
    };
    callbacks.onRegions = [weak](const std::vector<Region>& regions) {
        if (const auto self = weak.lock()) Q_EMIT self->signalLoadRegionsInternal(self->load_, regions);
    };
    callbacks.onMonitors = [weak](const RegionMonitorsCallbackParams& params) {
        if (const auto self = weak.lock()) Q_EMIT self->signalLoadMonitorsInternal(self->load_, params);
    };
    callbacks.onStorage = forwardStorage;
    treeLoader_ = std::make_shared<hb::ProjectRegionTreeLoader>(std::move(callbacks), true, true, env_.gateway);
    dl::LoaderCallbacks pageCallbacks;
    pageCallbacks.onStorage = forwardStorage;
    auto sender = std::make_shared<hb::CloudRequestSender>([] {}, 5, env_.gateway);
    monitorLoader_ = std::make_shared<dl::MonitorLoaderV2>(std::move(pageCallbacks), std::move(sender), true,
                                                           env_.gateway);
}

void HalvoDeviceTreeLoader::reload(bool refresh) {
    prepareLoaders();
    const std::string projectId = hb::project::getCurrentProjectId();
    {
        std::unique_lock<std::shared_mutex> lock(*env_.monitorPointsMutex);
        env_.monitorPoints->keepProject(projectId);
    }
    treeLoader_->start(projectId, std::string(), env_.isCloudLogin(), false, refresh);
}

void HalvoDeviceTreeLoader::loadAll() {
    if (loading_) return;
    loading_ = true;
    prepareLoaders();
    {
        std::unique_lock<std::shared_mutex> lock(*env_.monitorPointsMutex);
        env_.monitorPoints->clear();
    }
    treeLoader_->start(hb::project::getCurrentProjectId(), std::string(), env_.isCloudLogin(), true, false);
}

void HalvoDeviceTreeLoader::reloadMonitor(const std::string& projectId, const std::string& regionId,
                                          const std::string& start) {
    if (!monitorLoader_) return;
    const std::weak_ptr<HalvoDeviceTreeLoader> weak = weak_from_this();
    const unsigned load = load_;
    monitorLoader_->loadAuthorizedMonitors(
        projectId, regionId,
        [weak, load](const RegionMonitorsCallbackParams& params) {
            const auto self = weak.lock();
            if (!self) return;
            Q_EMIT self->signalLoadMonitorsInternal(load, params);
            Q_EMIT self->signalUpdateNumInternal();
        },
        0, start);
}

void HalvoDeviceTreeLoader::loadNvrForProject(const std::string& projectId) {
    if (!monitorLoader_) return;
    monitorLoader_->cancel();
    const std::weak_ptr<HalvoDeviceTreeLoader> weak = weak_from_this();
    const unsigned load = load_;
    monitorLoader_->loadNvrs(projectId, [weak, load](const RegionMonitorsCallbackParams& params) {
        const auto self = weak.lock();
        if (!self) return;
        RegionMonitorsCallbackParams recorders;
        recorders.regionId = params.regionId;
        recorders.start = params.start;
        recorders.errorCode = params.errorCode;
        recorders.isFinished = params.isFinished;
        for (const auto& [regionId, monitors] : params.monitorsByRegion) {
            std::vector<dl::MonitorInfo> kept;
            for (const dl::MonitorInfo& m : monitors) {
                if (m.deviceType == kRecorderType && m.channelMonitorIds.empty()) kept.push_back(m);
            }
            if (!kept.empty()) recorders.monitorsByRegion.emplace_back(regionId, std::move(kept));
        }
        Q_EMIT self->signalLoadMonitorsInternal(load, recorders);
        Q_EMIT self->signalLoadNVRFinish();
    });
}

bool HalvoDeviceTreeLoader::syncDeviceInfo() {
    if (loading_) return false;
    loading_ = true;
    syncPolls_ = 0;
    const std::weak_ptr<HalvoDeviceTreeLoader> weak = weak_from_this();
    // The request cannot be taken back: a restart or another user raises
    // load_, and what this sync posts after that is dropped by its number.
    const unsigned load = load_;
    dl::syncDevInfo(
        hb::project::getCurrentProjectId(),
        [weak, load](int code) {
            const auto self = weak.lock();
            if (!self) return;
            if (code != 0) {
                Q_EMIT self->signalSyncReloadInternal(load);
            } else {
                // The first status query, from the GUI thread like the later ones.
                Q_EMIT self->signalStartTimer(load);
            }
        },
        env_.isCloudLogin(), env_.platform);
    return true;
}

void HalvoDeviceTreeLoader::querySyncStatus(unsigned load) {
    const std::weak_ptr<HalvoDeviceTreeLoader> weak = weak_from_this();
    dl::getSyncDevStatus(
        hb::project::getCurrentProjectId(),
        [weak, load](int code, int percent) {
            const auto self = weak.lock();
            if (!self) return;
            if (code != 0 || percent > 99) {
                Q_EMIT self->signalSyncReloadInternal(load);
            } else {
                Q_EMIT self->signalStartTimer(load);
            }
        },
        env_.isCloudLogin(), env_.platform);
}

void HalvoDeviceTreeLoader::slotStartTimer(unsigned load) {
    if (load != load_) return;
    // A platform that never finishes must not hold the tree back for good.
    if (syncPolls_ >= kMaxSyncPolls) {
        slotSyncReload(load);
        return;
    }
    if (syncTimerId_ != -1) killTimer(syncTimerId_);
    syncLoad_ = load;
    // The first poll follows the sync's acceptance at once.
    syncTimerId_ = startTimer(syncPolls_ == 0 ? 0 : kSyncPollMs, Qt::CoarseTimer);
}

void HalvoDeviceTreeLoader::timerEvent(QTimerEvent* event) {
    if (event->timerId() != syncTimerId_) {
        QObject::timerEvent(event);
        return;
    }
    killTimer(syncTimerId_);
    syncTimerId_ = -1;
    // A reload since the timer started has replaced this sync.
    if (syncLoad_ != load_) return;
    ++syncPolls_;
    querySyncStatus(syncLoad_);
}

void HalvoDeviceTreeLoader::slotSyncReload(unsigned load) {
    if (load != load_) return;
    if (syncTimerId_ != -1) {
        killTimer(syncTimerId_);
        syncTimerId_ = -1;
    }
    reload(false);
}

void HalvoDeviceTreeLoader::stop() {
    if (treeLoader_) treeLoader_->cancel();
    if (monitorLoader_) monitorLoader_->cancel();
}

void HalvoDeviceTreeLoader::slotLoadTreeFinish(int errorCode) {
    loading_ = false;
    Q_EMIT signalLoadTreeFinish(errorCode);
}

void HalvoDeviceTreeLoader::slotUpdateNum() {
    if (!loading_) Q_EMIT signalUpdateNum();
}

void HalvoDeviceTreeLoader::slotLoadStorage(unsigned load, const std::vector<DeviceStoragePair>& storageList) {
    // Pairs of a load before would bring its devices back into the points
    // the next load cleared, and their storages onto the new tree's rows.
    if (load != load_) return;
    {
        std::unique_lock<std::shared_mutex> lock(*env_.monitorPointsMutex);
        env_.monitorPoints->setDevicesStorages(storageList);
    }
    Q_EMIT signalLoadStorage(storageList);
}
