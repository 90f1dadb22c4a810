#include "business/halvo/monitor_points.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <cstdint>
#include <string_view>

namespace kbusiness::HalvoBusiness::deviceList {

namespace {

constexpr const char* kMultitrans = "multitrans";
// The first version of the three protocols that carries multitrans.
constexpr const char* kMultitransVersion = "2.0";

// The next dotted part of `text` from `pos` as a number (0 when it is not
// one); `pos` moves past the dot.
uint64_t nextPart(std::string_view text, size_t& pos) {
    const size_t dot = text.find('.', pos);
    const std::string_view part = text.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    pos = dot == std::string_view::npos ? text.size() + 1 : dot + 1;
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    (void)end;
    return ec == std::errc() ? value : 0;
}

bool atLeastMultitrans(const std::vector<std::string>& versions) {
    if (versions.empty()) return false;
    const auto greatest = std::max_element(versions.begin(), versions.end(), [](const auto& a, const auto& b) {
        return compareVersions(a, b) < 0;
    });
    return compareVersions(*greatest, kMultitransVersion) >= 0;
}

}  // namespace

int compareVersions(const std::string& a, const std::string& b) {
    size_t pa = 0;
    size_t pb = 0;
    while (pa <= a.size() || pb <= b.size()) {
        const uint64_t x = pa <= a.size() ? nextPart(a, pa) : 0;
        const uint64_t y = pb <= b.size() ? nextPart(b, pb) : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

MonitorPoints::MonitorPoints(std::shared_ptr<DeviceTreeCacheDb> cache) : cache_(std::move(cache)) {}

MonitorPoints::MonitorPoints(const MonitorPoints& other)
    : regions(other.regions), deviceAuthority(other.deviceAuthority), cache_(other.cache_), devices_(other.devices_) {
    rebuildRegionIndex();
}

MonitorPoints& MonitorPoints::operator=(const MonitorPoints& other) {
    if (this == &other) return *this;
    regions = other.regions;
    deviceAuthority = other.deviceAuthority;
    cache_ = other.cache_;
    devices_ = other.devices_;
    rebuildRegionIndex();
    return *this;
}

std::set<std::string> MonitorPoints::projectTree(const std::string& projectId) const {
    std::set<std::string> tree{projectId};
    DeviceTreeCacheDb::Projects projects;
    if (cache_) cache_->loadProjects(false, projects);
    // Depth first, without recursion; an id already in the set is not
    // descended into again, so a loop in the parent links ends.
    std::vector<std::string> pending{projectId};
    while (!pending.empty()) {
        const std::string current = std::move(pending.back());
        pending.pop_back();
        for (const auto& [id, project] : projects) {
            if (project.parentId == current && tree.insert(project.projectId).second) {
                pending.push_back(project.projectId);
            }
        }
    }
    return tree;
}

void MonitorPoints::removeProjectTree(const std::string& projectId) {
    const std::set<std::string> tree = projectTree(projectId);
    std::map<std::string, RegionDevice> keptDevices;
    for (auto& [id, device] : devices_) {
        if (!tree.count(device.monitor->projectId)) keptDevices.emplace(id, std::move(device));
    }
    std::map<std::string, Region> keptRegions;
    for (auto& [id, region] : regions) {
        if (!tree.count(region.projectId)) keptRegions.emplace(id, std::move(region));
    }
    devices_.swap(keptDevices);
    regions.swap(keptRegions);
    rebuildRegionIndex();
}

void MonitorPoints::keepProject(const std::string& projectId) {
    // The devices of sub-projects belong to the project: the tree shows them
    // under it, and a reload must not lose them.
    const std::set<std::string> tree = projectTree(projectId);
    for (auto it = devices_.begin(); it != devices_.end();) {
        it = tree.count(it->second.monitor->projectId) ? std::next(it) : devices_.erase(it);
    }
    for (auto it = regions.begin(); it != regions.end();) {
        it = tree.count(it->second.projectId) ? std::next(it) : regions.erase(it);
    }
    rebuildRegionIndex();
}

void MonitorPoints::clear() {
    devices_.clear();
    byRegion_.clear();
    regions.clear();
    deviceAuthority.clear();
}

std::vector<MonitorInfo> MonitorPoints::monitorsOfRegion(const std::string& regionId) const {
    return std::move(monitorsOfRegions({regionId}).front());
}

std::vector<std::vector<MonitorInfo>> MonitorPoints::monitorsOfRegions(
    const std::vector<std::string>& regionIds) const {
    std::vector<std::vector<MonitorInfo>> out(regionIds.size());
    for (size_t i = 0; i < regionIds.size(); ++i) {
        const auto filed = byRegion_.find(regionIds[i]);
        if (filed == byRegion_.end()) continue;
        std::vector<MonitorInfo>& monitors = out[i];
        monitors.reserve(filed->second.size());
        for (const RegionDevice* device : filed->second) monitors.push_back(device->monitor);
        std::sort(monitors.begin(), monitors.end(), monitorOrderLess);
    }
    return out;
}

bool MonitorPoints::hasKind4Storage(const std::string& deviceId) const {
    const auto it = devices_.find(deviceId);
    if (it == devices_.end()) return false;
    return std::any_of(it->second.storageList.begin(), it->second.storageList.end(),
                       [](const StorageInfo& s) { return s.storageType == 4; });
}

bool MonitorPoints::storageList(const std::string& deviceId, std::vector<StorageInfo>& storages) const {
    const auto it = devices_.find(deviceId);
    if (it == devices_.end()) return false;
    storages = it->second.storageList.list();
    return true;
}

bool MonitorPoints::findMonitorPoint(const std::string& deviceId, MonitorInfo& monitor) const {
    const auto it = devices_.find(deviceId);
    if (it == devices_.end()) return false;
    monitor = it->second.monitor;
    return true;
}

void MonitorPoints::forEachMonitorOfProject(const std::string& projectId, bool includeSubProjects,
                                            const std::function<void(const MonitorInfo&)>& callback) const {
    const std::set<std::string> tree =
        includeSubProjects ? projectTree(projectId) : std::set<std::string>{projectId};
    for (const auto& [id, device] : devices_) {
        if (tree.count(device.monitor->projectId)) callback(device.monitor);
    }
}

std::list<MonitorInfo> MonitorPoints::monitorsOfProject(const std::string& projectId, bool includeSubProjects) const {
    std::list<MonitorInfo> out;
    forEachMonitorOfProject(projectId, includeSubProjects, [&](const MonitorInfo& m) { out.push_back(m); });
    return out;
}

std::list<RegionDevice> MonitorPoints::regionDevicesOfProject(const std::string& projectId,
                                                              bool includeSubProjects) const {
    std::list<RegionDevice> out;
    forEachMonitorOfProject(projectId, includeSubProjects,
                            [&](const MonitorInfo& m) { out.push_back(devices_.at(m.deviceId)); });
    return out;
}

void MonitorPoints::putRegion(const Region& region) { regions[region.regionId] = region; }

MonitorPoints::Devices::iterator MonitorPoints::entryOf(const std::string& deviceId, Devices::iterator hint,
                                                         bool& made) {
    const size_t before = devices_.size();
    const auto it = devices_.try_emplace(hint, deviceId);
    made = devices_.size() != before;
    return it;
}

void MonitorPoints::unfile(const RegionDevice& device) {
    const auto filed = byRegion_.find(device.monitor->regionId);
    if (filed == byRegion_.end()) return;
    std::vector<const RegionDevice*>& list = filed->second;
    const auto at = std::find(list.begin(), list.end(), &device);
    if (at == list.end()) return;
    *at = list.back();
    list.pop_back();
    if (list.empty()) byRegion_.erase(filed);
}

void MonitorPoints::rebuildRegionIndex() {
    byRegion_.clear();
    for (const auto& [id, device] : devices_) byRegion_[device.monitor->regionId].push_back(&device);
}

MonitorPoints::Devices::iterator MonitorPoints::putOne(const SharedMonitor& monitor, Devices::iterator hint) {
    bool made = false;
    const auto it = entryOf(monitor->deviceId, hint, made);
    RegionDevice& device = it->second;
    const bool moves = made || device.monitor->regionId != monitor->regionId;
    if (moves && !made) unfile(device);
    device.monitor = monitor;
    if (moves) byRegion_[device.monitor->regionId].push_back(&device);
    return it;
}

void MonitorPoints::putDevice(const MonitorInfo& monitor) { putOne(SharedMonitor(monitor), devices_.end()); }

void MonitorPoints::putDevices(const std::vector<MonitorInfo>& monitors) {
    // A page comes mostly in id order: the place after the last entry is
    // tried first, so most entries go in without a search from the root.
    auto hint = devices_.end();
    for (const MonitorInfo& monitor : monitors) hint = std::next(putOne(SharedMonitor(monitor), hint));
}

void MonitorPoints::putDevices(const SharedMonitorList& monitors) {
    // As above, each entry sharing its record with the list.
    auto hint = devices_.end();
    for (size_t i = 0; i < monitors.size(); ++i) hint = std::next(putOne(monitors.record(i), hint));
}

void MonitorPoints::replaceDevices(Devices devices) {
    devices_ = std::move(devices);
    rebuildRegionIndex();
}

void MonitorPoints::putRegionDevice(const RegionDevice& device) {
    bool made = false;
    RegionDevice& entry = entryOf(device.monitor->deviceId, devices_.end(), made)->second;
    const bool moves = made || entry.monitor->regionId != device.monitor->regionId;
    if (moves && !made) unfile(entry);
    entry = device;
    if (moves) byRegion_[entry.monitor->regionId].push_back(&entry);
}

bool MonitorPoints::setDeviceAuthority(const std::string& deviceId, bool allowed) {
    if (devices_.find(deviceId) == devices_.end()) return false;
    deviceAuthority[deviceId] = allowed;
    return true;
}

MonitorPoints::Devices::iterator MonitorPoints::storeStorages(const DeviceStoragePair& pair, Devices::iterator hint) {
    bool made = false;
    const auto it = entryOf(pair.deviceId, hint, made);
    RegionDevice& device = it->second;
    // A new entry belongs to no region until its monitor comes.
    if (made) byRegion_[device.monitor->regionId].push_back(&device);
    if (device.monitor->deviceId.empty()) device.monitor.edit().deviceId = pair.deviceId;
    device.storageList = pair.storages;
    return it;
}

void MonitorPoints::setDeviceStorages(const DeviceStoragePair& pair) { storeStorages(pair, devices_.end()); }

void MonitorPoints::setDevicesStorages(const std::vector<DeviceStoragePair>& pairs) {
    // An answer lists its devices as they were asked, a page's in id order
    // and stored already: the entry after the last one is tried first, and
    // is most often the very entry, found without a search from the root.
    auto hint = devices_.end();
    for (const DeviceStoragePair& pair : pairs) hint = std::next(storeStorages(pair, hint));
}

void MonitorPoints::removeRegionTree(const std::string& regionId) {
    // Decided against the regions as they were before anything is dropped,
    // so the order of erasing does not change what lies below.
    std::set<std::string> below;
    for (const auto& [id, region] : regions) {
        if (id != regionId && isRegionBelow(id, regionId)) below.insert(id);
    }
    for (auto it = devices_.begin(); it != devices_.end();) {
        it = below.count(it->second.monitor->regionId) ? devices_.erase(it) : std::next(it);
    }
    for (const std::string& id : below) regions.erase(id);
    regions.erase(regionId);
    rebuildRegionIndex();
}

bool MonitorPoints::isRegionBelow(const std::string& a, const std::string& b) const {
    std::set<std::string> seen;
    std::string current = a;
    while (seen.insert(current).second) {
        const auto it = regions.find(current);
        if (it == regions.end()) return false;
        if (it->second.parentRegionId == b) return true;
        current = it->second.parentRegionId;
    }
    return false;
}

void MonitorPoints::collectRegionMonitors(const std::string& regionId, RegionGroups& groups,
                                          StreamLists& streams) const {
    for (const auto& [id, device] : devices_) {
        const MonitorInfo& m = device.monitor;
        if (m.regionId == regionId || isRegionBelow(m.regionId, regionId)) {
            groups[m.regionId].push_back(m);
            streams.emplace_back(id, device.storageList);
        }
    }
}

void MonitorPoints::collectProjectMonitors(const std::string& projectId, RegionGroups& groups,
                                           StreamLists& streams) const {
    for (const auto& [id, device] : devices_) {
        const MonitorInfo& m = device.monitor;
        if (m.projectId == projectId) {
            groups[m.regionId].push_back(m);
            streams.emplace_back(id, device.storageList);
        }
    }
}

std::list<Region> MonitorPoints::regionsOfProject(const std::string& projectId) const {
    std::vector<Region> found;
    for (const auto& [id, region] : regions) {
        if (region.projectId == projectId) found.push_back(region);
    }
    std::stable_sort(found.begin(), found.end(), [](const Region& a, const Region& b) { return a.order < b.order; });
    return {found.begin(), found.end()};
}

bool MonitorPoints::findRegion(const std::string& regionId, Region& region) const {
    const auto it = regions.find(regionId);
    if (it == regions.end()) return false;
    region = it->second;
    return true;
}

std::map<std::string, std::list<Region>> MonitorPoints::subRegionsByParent(const std::string& regionId) const {
    std::map<std::string, std::list<Region>> out;
    for (const auto& [id, region] : regions) {
        if (isRegionBelow(id, regionId)) out[region.parentRegionId].push_back(region);
    }
    return out;
}

DeviceTreeCacheDb::Unread MonitorPoints::reloadFromCache() {
    devices_.clear();
    byRegion_.clear();
    regions.clear();
    DeviceTreeCacheDb::Unread unread;
    if (!cache_) return unread;
    cache_->loadMonitors(devices_, unread);
    cache_->loadRegions(regions, unread);
    rebuildRegionIndex();
    return unread;
}

void MonitorPoints::saveToCacheAndClear() {
    if (cache_) {
        cache_->saveMonitors(devices_);
        cache_->saveRegions(regions);
    }
    devices_.clear();
    byRegion_.clear();
    regions.clear();
}

bool MonitorPoints::supportsMultitrans(const std::string& deviceId, const std::string& streamId) const {
    const auto it = devices_.find(deviceId);
    if (it == devices_.end()) return false;
    if (deviceId == streamId) {
        const MonitorInfo& m = it->second.monitor;
        return atLeastMultitrans(m.p2pSupportVersions) && atLeastMultitrans(m.relaySupportVersions) &&
               atLeastMultitrans(m.streamSupportVersions);
    }
    for (const StorageInfo& s : it->second.storageList) {
        if (s.storageDevId == streamId && s.protocol == kMultitrans) return true;
    }
    return false;
}

}  // namespace kbusiness::HalvoBusiness::deviceList
