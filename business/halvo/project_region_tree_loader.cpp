#include "business/halvo/project_region_tree_loader.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "business/device/json/dump.h"
#include "business/halvo/cloud_reply_reader.h"
#include "business/halvo/halvo_protocol_spec.h"
#include "business/halvo/project_list_reply.h"
#include "util/threads/default_task.h"

namespace kbusiness::HalvoBusiness {

using deviceList::MonitorPoints;
using deviceList::Region;
using deviceList::RegionMonitorsCallbackParams;
using project::Project;

namespace {

constexpr const char* kProjectLogTag = "project";

std::string projectBody(const std::string& projectId) {
    return device::json::dumpCompact(nlohmann::json{{"projectId", projectId}});
}

// Saved with these records, a failed walk's subtrees would be served from
// the cache as whole next time (a lost region list, a device page that
// failed): the records it took from the platform lose their stamps, those
// it served from the cache keep theirs.
void markNeverCached(project::Projects& projects, MonitorPoints& monitorPoints,
                     const std::set<std::string>& projectIds, const std::set<std::string>& regionIds) {
    for (const std::string& id : projectIds) {
        Project p;
        if (!projects.find(id, p)) continue;
        p.updateTime = -1;
        projects.update({p});
    }
    for (const std::string& id : regionIds) {
        const auto it = monitorPoints.regions.find(id);
        if (it != monitorPoints.regions.end()) it->second.updateTime = -1;
    }
}

}  // namespace

ProjectRegionTreeLoader::ProjectRegionTreeLoader(Callbacks callbacks, bool fullTree, bool withStorage,
                                                 std::shared_ptr<knet::gateway::ServiceGateway> gateway)
    : callbacks_(std::move(callbacks)),
      fullTree_(fullTree),
      withStorage_(withStorage),
      gateway_(std::move(gateway)),
      projects_(std::make_shared<project::Projects>()),
      monitorPoints_(std::make_shared<MonitorPoints>()) {}

bool ProjectRegionTreeLoader::isCacheMode() const {
    std::lock_guard<std::mutex> lock(storeMutex_);
    return cacheModeLocked();
}

bool ProjectRegionTreeLoader::cacheModeLocked() const {
    return useCache_ && !cloudLogin_ && HalvoProtocolSpec::instance().isVersion2();
}

int ProjectRegionTreeLoader::start(const std::string& projectId, const std::string& enterpriseId, bool cloudLogin,
                                   bool fromRoot, bool useCache) {
    const bool version2 = HalvoProtocolSpec::instance().isVersion2();
    // The walk before ends here as a cancel would end it: its answers still
    // on the way would go into this walk's stores and reports (another
    // enterprise's projects among this one's, saved with them).
    if (sender_) sender_->cancelAll();
    std::unique_lock<std::mutex> stores(storeMutex_);
    cloudLogin_ = cloudLogin;
    useCache_ = useCache;
    fromRoot_ = fromRoot;
    unsigned generation = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        askedChildren_.clear();
        firstFailure_ = 0;
        generation = ++generation_;
    }
    // The stores of an earlier walk went with its save; a walk starts from
    // fresh ones (or from the cache).
    projects_ = std::make_shared<project::Projects>();
    monitorPoints_ = std::make_shared<MonitorPoints>();
    fetchedProjects_.clear();
    fetchedRegions_.clear();
    heard_ = Heard();
    cacheGaps_ = DeviceTreeCacheDb::Unread();
    // A project row lost leaves some project's cached subtree short, as a
    // device or region row does.
    DeviceTreeCacheDb::Unread projectGaps;
    if (cloudLogin || (useCache && version2)) {
        projects_->loadFromCache(fullTree_, projectGaps);
        if (cloudLogin) projects_->retainEnterprise(enterpriseId);
    }
    if (useCache && !cloudLogin && version2 && fullTree_) cacheGaps_ = monitorPoints_->reloadFromCache();
    cacheGaps_.anywhere = cacheGaps_.anywhere || projectGaps.anywhere;
    Project cached;
    const bool startCached = !fromRoot && projects_->findCachedProject(projectId, cached);
    stores.unlock();
    if (!sender_) {
        const std::weak_ptr<ProjectRegionTreeLoader> weakSelf = weak_from_this();
        sender_ = std::make_shared<CloudRequestSender>(
            [weakSelf] {
                if (auto self = weakSelf.lock()) self->onAllRequestsDone();
            },
            5, gateway_);
    }
    // Made here, on the caller's thread, before any request: the replies'
    // handlers on the network threads only read it. (Made by the first
    // reply that needed it, it was written there while a later start read
    // it here.)
    if (fullTree_ && !regionLoader_) regionLoader_ = makeRegionLoader();
    if (regionLoader_) regionLoader_->beginWalk();
    const std::weak_ptr<ProjectRegionTreeLoader> weakSelf = weak_from_this();
    if (fromRoot) {
        if (cloudLogin) {
            requestProjects(0, projectId, kRootProjectsPath, enterpriseId);
        } else if (version2) {
            // Not a call of the sender, so cancelAll cannot take it back: its
            // answer is dropped when the walk it began is no longer current.
            enterprise::getEnterpriseList(
                [weakSelf, generation](int code, const std::vector<enterprise::Enterprise>& list) {
                    if (auto self = weakSelf.lock()) self->onEnterpriseList(generation, code, list);
                },
                gateway_);
        } else {
            requestProjects(0, std::string(), kRootProjectsPath, enterpriseId);
        }
        return 0;
    }
    if (!startCached) {
        if (callbacks_.onFinish) callbacks_.onFinish(-1);
        return 0;
    }
    CloudRequestTask task;
    if (cached.level > 1) {
        task = projectTask(kProjectChildrenPath, projectBody(cached.parentId));
    } else if (cloudLogin || version2) {
        task = projectTask(kRootProjectsPath, projectBody(cached.projectId));
    } else {
        task = projectTask(kRootProjectsPath, "null");
    }
    const std::string startId = cached.projectId;
    const std::string startEnterprise = cached.enterpriseId;
    task.onSuccess = [weakSelf, startId, startEnterprise](const std::string& body) {
        if (auto self = weakSelf.lock()) self->onStartProjectReply(body, startId, startEnterprise);
    };
    sender_->enqueue(task, 0);
    return 0;
}

void ProjectRegionTreeLoader::cancel() {
    // The sender first: a reply delivered between the two would otherwise
    // drain the walk after the raise and hand its save the new generation.
    if (sender_) sender_->cancelAll();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++generation_;
    }
    // A save that began before the raise ends before the caller goes on: it
    // writes into the cache open now, which the caller may be about to
    // replace with the next user's.
    std::lock_guard<std::mutex> saving(saveMutex_);
}

CloudRequestTask ProjectRegionTreeLoader::projectTask(const std::string& path, const std::string& body) {
    const std::weak_ptr<ProjectRegionTreeLoader> weakSelf = weak_from_this();
    CloudRequestTask task;
    task.path = path;
    task.body = body;
    task.onError = [weakSelf](int code) {
        if (auto self = weakSelf.lock()) self->noteFailure(code);
    };
    return task;
}

void ProjectRegionTreeLoader::noteFailure(int code) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (firstFailure_ == 0) firstFailure_ = code;
}

void ProjectRegionTreeLoader::requestProjects(int level, const std::string& projectId, const char* path,
                                              const std::string& enterpriseId) {
    const std::weak_ptr<ProjectRegionTreeLoader> weakSelf = weak_from_this();
    CloudRequestTask task = projectTask(path, projectBody(projectId));
    const std::string childrenOf = path == std::string(kProjectChildrenPath) ? projectId : std::string();
    task.onSuccess = [weakSelf, level, enterpriseId, childrenOf](const std::string& body) {
        if (auto self = weakSelf.lock()) self->onProjectsReply(body, level, enterpriseId, childrenOf);
    };
    sender_->enqueue(task, level);
}

void ProjectRegionTreeLoader::onEnterpriseList(unsigned generation, int code,
                                               const std::vector<enterprise::Enterprise>& list) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (generation_ != generation) return;
    }
    if (code >= 0 && !list.empty() && !list.front().rootProjectId.empty()) {
        enterprise::setCurrentEnterpriseId(list.front().enterpriseId);
        requestProjects(0, list.front().rootProjectId, kRootProjectsPath, list.front().enterpriseId);
        return;
    }
    if (callbacks_.onFinish) callbacks_.onFinish(-1);
}

void ProjectRegionTreeLoader::expandProject(const Project& p, int level) {
    if (p.hasChildren && level <= kMaxDepth) {
        bool first = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            first = askedChildren_.insert(p.projectId).second;
        }
        if (first) requestProjects(level, p.projectId, kProjectChildrenPath, p.enterpriseId);
    }
    if (fullTree_) loadRegions(p.projectId, level);
}

void ProjectRegionTreeLoader::onProjectsReply(const std::string& body, int level, const std::string& enterpriseId,
                                              const std::string& childrenOf) {
    project::ProjectListReply reply;
    if (const int code = readCloudReply(kProjectLogTag, body, reply); code != 0) {
        noteFailure(code);
        return;
    }
    const std::vector<Project> list = project::toProjects(reply.result, enterpriseId);
    if (!childrenOf.empty()) {
        std::lock_guard<std::mutex> lock(storeMutex_);
        heard_.projectChildListsOf.insert(childrenOf);
    }
    if (!list.empty()) callbacks_.onProjects(list);
    for (const Project& p : list) {
        if (!tryCachedProject(p)) expandProject(p, level + 1);
    }
}

void ProjectRegionTreeLoader::onStartProjectReply(const std::string& body, const std::string& projectId,
                                                  const std::string& enterpriseId) {
    project::ProjectListReply reply;
    if (const int code = readCloudReply(kProjectLogTag, body, reply); code != 0) {
        noteFailure(code);
        return;
    }
    const std::vector<Project> list = project::toProjects(reply.result, enterpriseId);
    const auto it = std::find_if(list.begin(), list.end(), [&](const Project& p) { return p.projectId == projectId; });
    if (it == list.end()) return;
    callbacks_.onProjects({*it});
    if (!tryCachedProject(*it)) expandProject(*it, 0);
}

bool ProjectRegionTreeLoader::tryCachedProject(const Project& p) {
    std::lock_guard<std::mutex> lock(storeMutex_);
    // Every project of every reply comes here.
    heard_.projects.insert(p.projectId);
    Project cached;
    const bool unchanged = cacheModeLocked() && p.updateTime >= 0 && projects_->find(p.projectId, cached) &&
                           cached.updateTime >= p.updateTime;
    std::vector<Project> descendants;
    if (unchanged) projects_->collectDescendants(p.projectId, descendants);
    // A subtree the cache lost rows of is asked as one never cached.
    if (unchanged && cacheHoldsWholeLocked(p, descendants)) {
        if (!descendants.empty()) callbacks_.onProjects(descendants);
        if (fullTree_) {
            descendants.push_back(p);
            for (const Project& q : descendants) {
                const std::list<Region> regions = monitorPoints_->regionsOfProject(q.projectId);
                if (!regions.empty()) callbacks_.onRegions({regions.begin(), regions.end()});
                MonitorPoints::RegionGroups groups;
                MonitorPoints::StreamLists streams;
                monitorPoints_->collectProjectMonitors(q.projectId, groups, streams);
                emitCachedDevices(groups, streams);
            }
        }
        return true;
    }
    projects_->update({p});
    fetchedProjects_.insert(p.projectId);
    if (!p.hasChildren) heard_.projectChildListsOf.insert(p.projectId);
    return false;
}

bool ProjectRegionTreeLoader::tryCachedRegion(const Region& r, bool isRoot) {
    std::lock_guard<std::mutex> lock(storeMutex_);
    // Every region of every reply comes here, so a child list heard here
    // is the parent's whole list.
    heard_.regions.insert(r.regionId);
    if (!r.parentRegionId.empty()) heard_.childListsOf.insert(r.parentRegionId);
    Region cached;
    // As for projects: a subtree the cache lost rows of is asked.
    if (cacheModeLocked() && r.updateTime >= 0 && cacheHoldsWholeBelowLocked(r.regionId) &&
        monitorPoints_->findRegion(r.regionId, cached)) {
        if (cached.updateTime >= r.updateTime) {
            for (const auto& [parent, children] : monitorPoints_->subRegionsByParent(cached.regionId)) {
                callbacks_.onRegions({children.begin(), children.end()});
            }
            if (isRoot) {
                MonitorPoints::RegionGroups groups;
                MonitorPoints::StreamLists streams;
                monitorPoints_->collectRegionMonitors(cached.regionId, groups, streams);
                emitCachedDevices(groups, streams);
            }
            return true;
        }
        monitorPoints_->removeRegionTree(r.regionId);
    }
    monitorPoints_->putRegion(r);
    fetchedRegions_.insert(r.regionId);
    if (!r.hasChildren) heard_.childListsOf.insert(r.regionId);
    return false;
}

bool ProjectRegionTreeLoader::cacheHoldsWholeLocked(const Project& p, const std::vector<Project>& descendants) const {
    const std::set<std::string>& lost = cacheGaps_.projectIds;
    if (cacheGaps_.anywhere || lost.count(p.projectId)) return false;
    return std::none_of(descendants.begin(), descendants.end(),
                        [&](const Project& q) { return lost.count(q.projectId) > 0; });
}

bool ProjectRegionTreeLoader::cacheHoldsWholeBelowLocked(const std::string& regionId) const {
    if (cacheGaps_.anywhere) return false;
    return std::none_of(cacheGaps_.regionIds.begin(), cacheGaps_.regionIds.end(), [&](const std::string& id) {
        return id == regionId || monitorPoints_->isRegionBelow(id, regionId);
    });
}

void ProjectRegionTreeLoader::emitCachedDevices(const MonitorPoints::RegionGroups& groups,
                                                const MonitorPoints::StreamLists& streams) {
    for (const auto& [regionId, devices] : groups) {
        std::vector<deviceList::MonitorInfo> sorted(devices.begin(), devices.end());
        std::stable_sort(sorted.begin(), sorted.end(), deviceList::monitorOrderLess);
        RegionMonitorsCallbackParams params;
        params.monitorsByRegion.emplace_back(regionId, std::move(sorted));
        params.regionId = regionId;
        params.isFinished = true;
        callbacks_.onMonitors(params);
    }
    if (streams.empty()) return;
    std::vector<deviceList::DeviceStoragePair> pairs;
    pairs.reserve(streams.size());
    for (const auto& [deviceId, storages] : streams) {
        deviceList::DeviceStoragePair pair;
        pair.deviceId = deviceId;
        pair.storages = storages;
        pairs.push_back(std::move(pair));
    }
    callbacks_.onStorage(pairs);
}

std::set<std::string> ProjectRegionTreeLoader::dropUnheard(MonitorPoints& points,
                                                           const std::set<std::string>& projectIds,
                                                           const Heard& heard) {
    const std::set<std::string> gone =
        DeviceTreeCacheDb::regionsUnlisted(points.regions, projectIds, heard.childListsOf, heard.regions);
    // A root region's device list holds its whole subtree; a region gone
    // takes its devices along.
    std::set<std::string> deviceRegions = gone;
    for (const std::string& listed : heard.deviceListsOf) {
        deviceRegions.insert(listed);
        for (const auto& [id, region] : points.regions) {
            if (points.isRegionBelow(id, listed)) deviceRegions.insert(id);
        }
    }
    for (const std::string& id : gone) points.regions.erase(id);
    MonitorPoints::Devices kept;
    for (const auto& [id, device] : points.devices()) {
        if (heard.devices.count(id) || !deviceRegions.count(device.monitor->regionId)) kept.emplace(id, device);
    }
    if (kept.size() != points.devices().size()) points.replaceDevices(std::move(kept));
    return deviceRegions;
}

std::set<std::string> ProjectRegionTreeLoader::dropUnheardProjects(project::Projects& projects, const Heard& heard) {
    const std::set<std::string> gone =
        DeviceTreeCacheDb::projectsUnlisted(projects.all(), heard.projectChildListsOf, heard.projects);
    if (gone.empty()) return gone;
    std::vector<Project> kept;
    for (const auto& [id, p] : projects.all()) {
        if (!gone.count(id)) kept.push_back(p);
    }
    projects.clear();
    projects.update(kept);
    return gone;
}

std::shared_ptr<deviceList::RegionLoader> ProjectRegionTreeLoader::makeRegionLoader() {
    const std::weak_ptr<ProjectRegionTreeLoader> weakSelf = weak_from_this();
    deviceList::RegionLoader::Callbacks callbacks;
    callbacks.onFailure = [weakSelf](int code) {
        if (auto self = weakSelf.lock()) self->noteFailure(code);
    };
    callbacks.onRegions = [weakSelf](const std::vector<Region>& regions) {
        auto self = weakSelf.lock();
        if (self && self->callbacks_.onRegions) self->callbacks_.onRegions(regions);
    };
    callbacks.onMonitors = [weakSelf](const RegionMonitorsCallbackParams& params) {
        auto self = weakSelf.lock();
        if (!self) return;
        {
            std::lock_guard<std::mutex> lock(self->storeMutex_);
            Heard& heard = self->heard_;
            for (const auto& [regionId, monitors] : params.monitorsByRegion) {
                self->monitorPoints_->putDevices(monitors);
                for (const auto& m : monitors) heard.devices.insert(m.deviceId);
            }
            // A root region the user may not see is refused from its first
            // page on, with no device, and its children are not asked: none
            // of its subtree is the user's, a list as whole as an empty one.
            // A later page refused leaves the list short.
            const bool noRights = params.start == "0" && params.errorCode == deviceList::RegionLoader::kNoRights &&
                                  params.monitorsByRegion.empty();
            if (!params.regionId.empty() && ((params.isFinished && params.errorCode == 0) || noRights)) {
                heard.deviceListsOf.insert(params.regionId);
            }
        }
        if (self->callbacks_.onMonitors) self->callbacks_.onMonitors(params);
    };
    callbacks.onStorage = [weakSelf](const std::vector<deviceList::DeviceStoragePair>& pairs) {
        auto self = weakSelf.lock();
        if (!self) return;
        {
            std::lock_guard<std::mutex> lock(self->storeMutex_);
            self->monitorPoints_->setDevicesStorages(pairs);
        }
        if (self->callbacks_.onStorage) self->callbacks_.onStorage(pairs);
    };
    return std::make_shared<deviceList::RegionLoader>(
        std::move(callbacks), sender_, fullTree_, withStorage_, [weakSelf](const Region& r, bool isRoot) {
            auto self = weakSelf.lock();
            return self && self->tryCachedRegion(r, isRoot);
        },
        gateway_);
}

void ProjectRegionTreeLoader::loadRegions(const std::string& projectId, int level) {
    if (!regionLoader_) return;
    bool cloudLogin = false;
    {
        std::lock_guard<std::mutex> lock(storeMutex_);
        cloudLogin = cloudLogin_;
    }
    regionLoader_->loadRegions(projectId, level, cloudLogin);
}

void ProjectRegionTreeLoader::onAllRequestsDone() {
    // Runs under the sender's lock on a network thread: the save (thousands
    // of encrypted rows) goes to the pool with the stores' contents, and the
    // loader starts the next walk from empty stores.
    int failure = 0;
    unsigned generation = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        failure = firstFailure_;
        generation = generation_;
    }
    std::shared_ptr<project::Projects> projects;
    std::shared_ptr<MonitorPoints> monitorPoints;
    std::set<std::string> fetchedProjects;
    std::set<std::string> fetchedRegions;
    Heard heard;
    bool replace = false;
    {
        std::lock_guard<std::mutex> lock(storeMutex_);
        projects = std::move(projects_);
        monitorPoints = std::move(monitorPoints_);
        projects_ = std::make_shared<project::Projects>();
        monitorPoints_ = std::make_shared<MonitorPoints>();
        fetchedProjects.swap(fetchedProjects_);
        fetchedRegions.swap(fetchedRegions_);
        std::swap(heard, heard_);
        replace = failure == 0 && fromRoot_;
    }
    const std::weak_ptr<ProjectRegionTreeLoader> weakSelf = weak_from_this();
    const bool fullTree = fullTree_;
    auto task = std::make_shared<kutil::threads::DefaultTask>([weakSelf, projects, monitorPoints, failure,
                                                               generation, fullTree, replace,
                                                               fetchedProjects = std::move(fetchedProjects),
                                                               fetchedRegions = std::move(fetchedRegions),
                                                               heard = std::move(heard)] {
        auto self = weakSelf.lock();
        if (!self) return;
        {
            std::lock_guard<std::mutex> saving(self->saveMutex_);
            {
                std::lock_guard<std::mutex> lock(self->mutex_);
                if (self->generation_ != generation) return;
            }
            auto cache = DeviceTreeCacheDb::instance();
            // The parents whose whole lists the walk heard: only a walk
            // without failures has them (a failed one may have stopped
            // short in any list). A project fetched had its root regions
            // asked.
            std::set<std::string> projectChildListsOf;
            std::set<std::string> rootListsOf;
            std::set<std::string> childListsOf;
            std::set<std::string> deviceListsOf;
            // A project gone takes its root regions along, and so
            // everything below them.
            std::set<std::string> goneProjects;
            if (failure == 0) {
                projectChildListsOf = heard.projectChildListsOf;
                goneProjects = dropUnheardProjects(*projects, heard);
            }
            if (failure == 0 && fullTree) {
                rootListsOf = fetchedProjects;
                rootListsOf.insert(goneProjects.begin(), goneProjects.end());
                childListsOf = heard.childListsOf;
                deviceListsOf = dropUnheard(*monitorPoints, rootListsOf, heard);
                // A region whose device list came whole had its children
                // asked, unless it held no device, when nothing below it is
                // shown: either way the walk heard all there is below it.
                // The store no longer knows what dev.db files there (a
                // changed region's cached subtree left it when the region
                // was fetched), so the file's own rows below it are dropped.
                childListsOf.insert(deviceListsOf.begin(), deviceListsOf.end());
            }
            if (replace) {
                projects->saveToCache(fullTree);
                if (fullTree) monitorPoints->saveToCacheAndClear();
            } else {
                if (failure != 0) markNeverCached(*projects, *monitorPoints, fetchedProjects, fetchedRegions);
                // The projects first: the regions of those dropped go too.
                std::set<std::string> droppedProjects;
                cache->mergeProjects(projects->all(), fullTree, projectChildListsOf, droppedProjects);
                if (fullTree) {
                    rootListsOf.insert(droppedProjects.begin(), droppedProjects.end());
                    // The regions next: the devices of those dropped go too.
                    std::set<std::string> dropped;
                    cache->mergeRegions(monitorPoints->regions, rootListsOf, childListsOf, dropped);
                    deviceListsOf.insert(dropped.begin(), dropped.end());
                    cache->mergeMonitors(monitorPoints->devices(), deviceListsOf);
                }
            }
            // A cancel during the save waits for it and then for this: a
            // walk cancelled meanwhile reports nothing, and one that reports
            // does so before its cancel returns.
            {
                std::lock_guard<std::mutex> lock(self->mutex_);
                if (self->generation_ != generation) return;
            }
            self->callbacks_.onFinish(failure);
        }
    });
    savePool_.addTask(task);
}

}  // namespace kbusiness::HalvoBusiness
