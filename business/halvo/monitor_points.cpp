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
    for (auto& [id, device] : devices) {
        if (!tree.count(device.monitor.projectId)) keptDevices.emplace(id, std::move(device));
    }
    std::map<std::string, Region> keptRegions;
    for (auto& [id, region] : regions) {
        if (!tree.count(region.projectId)) keptRegions.emplace(id, std::move(region));
    }
    devices.swap(keptDevices);
    regions.swap(keptRegions);
}

void MonitorPoints::keepProject(const std::string& projectId) {
    for (auto it = devices.begin(); it != devices.end();) {
        it = it->second.monitor.projectId == projectId ? std::next(it) : devices.erase(it);
    }
    for (auto it = regions.begin(); it != regions.end();) {
        it = it->second.projectId == projectId ? std::next(it) : regions.erase(it);
    }
}

void MonitorPoints::clear() {
    devices.clear();
    regions.clear();
    deviceAuthority.clear();
}

std::vector<MonitorInfo> MonitorPoints::monitorsOfRegion(const std::string& regionId) const {
    return std::move(monitorsOfRegions({regionId}).front());
}

std::vector<std::vector<MonitorInfo>> MonitorPoints::monitorsOfRegions(
    const std::vector<std::string>& regionIds) const {
    // The walk over the map's nodes costs far more than the few comparisons
    // with each id: one walk per region made a large tree's load cost its
    // regions times its devices.
    std::vector<std::vector<MonitorInfo>> out(regionIds.size());
    for (const auto& [id, device] : devices) {
        for (size_t i = 0; i < regionIds.size(); ++i) {
            if (device.monitor.regionId == regionIds[i]) out[i].push_back(device.monitor);
        }
    }
    for (std::vector<MonitorInfo>& monitors : out) std::sort(monitors.begin(), monitors.end(), monitorOrderLess);
    return out;
}

bool MonitorPoints::hasKind4Storage(const std::string& deviceId) const {
    const auto it = devices.find(deviceId);
    if (it == devices.end()) return false;
    return std::any_of(it->second.storageList.begin(), it->second.storageList.end(),
                       [](const StorageInfo& s) { return s.storageType == 4; });
}

bool MonitorPoints::storageList(const std::string& deviceId, std::vector<StorageInfo>& storages) const {
    const auto it = devices.find(deviceId);
    if (it == devices.end()) return false;
    storages = it->second.storageList;
    return true;
}

bool MonitorPoints::findMonitorPoint(const std::string& deviceId, MonitorInfo& monitor) const {
    const auto it = devices.find(deviceId);
    if (it == devices.end()) return false;
    monitor = it->second.monitor;
    return true;
}

void MonitorPoints::forEachMonitorOfProject(const std::string& projectId, bool includeSubProjects,
                                            const std::function<void(const MonitorInfo&)>& callback) const {
    const std::set<std::string> tree =
        includeSubProjects ? projectTree(projectId) : std::set<std::string>{projectId};
    for (const auto& [id, device] : devices) {
        if (tree.count(device.monitor.projectId)) callback(device.monitor);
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
                            [&](const MonitorInfo& m) { out.push_back(devices.at(m.deviceId)); });
    return out;
}

void MonitorPoints::putRegion(const Region& region) { regions[region.regionId] = region; }

void MonitorPoints::putDevice(const MonitorInfo& monitor) { devices[monitor.deviceId].monitor = monitor; }

bool MonitorPoints::setDeviceAuthority(const std::string& deviceId, bool allowed) {
    if (devices.find(deviceId) == devices.end()) return false;
    deviceAuthority[deviceId] = allowed;
    return true;
}

void MonitorPoints::setDeviceStorages(const DeviceStoragePair& pair) {
    RegionDevice& device = devices[pair.deviceId];
    if (device.monitor.deviceId.empty()) device.monitor.deviceId = pair.deviceId;
    device.storageList = pair.storages;
}

void MonitorPoints::removeRegionTree(const std::string& regionId) {
    // Decided against the regions as they were before anything is dropped,
    // so the order of erasing does not change what lies below.
    std::set<std::string> below;
    for (const auto& [id, region] : regions) {
        if (id != regionId && isRegionBelow(id, regionId)) below.insert(id);
    }
    for (auto it = devices.begin(); it != devices.end();) {
        it = below.count(it->second.monitor.regionId) ? devices.erase(it) : std::next(it);
    }
    for (const std::string& id : below) regions.erase(id);
    regions.erase(regionId);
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
    for (const auto& [id, device] : devices) {
        const MonitorInfo& m = device.monitor;
        if (m.regionId == regionId || isRegionBelow(m.regionId, regionId)) {
            groups[m.regionId].push_back(m);
            streams.emplace_back(id, device.storageList);
        }
    }
}

void MonitorPoints::collectProjectMonitors(const std::string& projectId, RegionGroups& groups,
                                           StreamLists& streams) const {
    for (const auto& [id, device] : devices) {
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

void MonitorPoints::reloadFromCache() {
    devices.clear();
    regions.clear();
    if (!cache_) return;
    cache_->loadMonitors(devices);
    cache_->loadRegions(regions);
}

void MonitorPoints::saveToCacheAndClear() {
    if (cache_) {
        cache_->saveMonitors(devices);
        cache_->saveRegions(regions);
    }
    devices.clear();
    regions.clear();
}

bool MonitorPoints::supportsMultitrans(const std::string& deviceId, const std::string& streamId) const {
    const auto it = devices.find(deviceId);
    if (it == devices.end()) return false;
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
