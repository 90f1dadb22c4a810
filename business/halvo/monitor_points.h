#pragma once

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "business/halvo/device_tree_cache_db.h"
#include "business/halvo/monitor_info.h"
#include "business/halvo/region.h"
#include "business/halvo/region_device.h"
#include "business/halvo/shared_monitor_list.h"

namespace kbusiness::HalvoBusiness::deviceList {

// The monitor points (devices and their channels) and regions of the
// signed-in user's projects, in memory, with the queries that select, drop,
// save and reload them by project and region.
//
// Threads: no lock of its own; the loaders that fill it and the callers of
// these queries take turns (they run on the gateway's thread).
class MonitorPoints {
public:
    using Devices = std::map<std::string, RegionDevice>;
    using RegionGroups = std::unordered_map<std::string, std::list<MonitorInfo>>;
    // Each device's id with its storage list, shared with the device's entry.
    using StreamLists = std::list<std::pair<std::string, SharedStorageList>>;

    // `cache` is the device-tree cache the project table and the two maps
    // are read from and written to (DeviceTreeCacheDb::instance by default).
    explicit MonitorPoints(std::shared_ptr<DeviceTreeCacheDb> cache = DeviceTreeCacheDb::instance());
    // A copy files its own devices: the index points into the nodes of the
    // map it belongs to.
    MonitorPoints(const MonitorPoints& other);
    MonitorPoints& operator=(const MonitorPoints& other);
    MonitorPoints(MonitorPoints&&) = default;
    MonitorPoints& operator=(MonitorPoints&&) = default;

    // Every device by its id. Written only through the operations below,
    // which keep the devices of each region at hand with them.
    const Devices& devices() const { return devices_; }
    std::map<std::string, Region> regions;
    // The cloud's answer whether the user may reach a device, by device id.
    std::map<std::string, bool> deviceAuthority;

    // Keeps the answer for a device these points hold; false (nothing kept)
    // for any other id.
    bool setDeviceAuthority(const std::string& deviceId, bool allowed);

    // Inserts or overwrites a region by its id.
    void putRegion(const Region& region);
    // Inserts or overwrites the monitor of a device by its id; the device's
    // storage list stays as it was.
    void putDevice(const MonitorInfo& monitor);
    // Several monitors at once, as putDevice each in turn.
    void putDevices(const std::vector<MonitorInfo>& monitors);
    // The same for a page's shared list: each device's entry shares its
    // record with the list instead of copying it.
    void putDevices(const SharedMonitorList& monitors);
    // Inserts or overwrites the whole entry (monitor and storage list) of
    // the device `device.monitor->deviceId`.
    void putRegionDevice(const RegionDevice& device);
    // Every device replaced by these (keyed by device id).
    void replaceDevices(Devices devices);
    // Sets the storage list of the pair's device (sharing the pair's list),
    // creating the entry when there is none.
    void setDeviceStorages(const DeviceStoragePair& pair);
    // Several devices' storage lists at once, as setDeviceStorages each in
    // turn.
    void setDevicesStorages(const std::vector<DeviceStoragePair>& pairs);
    // Drops the region, every region below it and the devices filed below
    // it; devices filed directly under the region itself stay.
    void removeRegionTree(const std::string& regionId);

    // Drops every device and region of the project and of all its
    // sub-projects (by the cache's project table).
    void removeProjectTree(const std::string& projectId);
    // Keeps only the devices and regions of the project and of its
    // sub-projects (by the cache's project table).
    void keepProject(const std::string& projectId);
    // Drops every device, region and authority answer.
    void clear();
    // The monitors filed directly under the region, in monitorOrderLess order.
    std::vector<MonitorInfo> monitorsOfRegion(const std::string& regionId) const;
    // The same for several regions in one pass over the devices: entry i
    // holds the monitors of regionIds[i].
    std::vector<std::vector<MonitorInfo>> monitorsOfRegions(const std::vector<std::string>& regionIds) const;
    // Whether one of the device's storages is of type 4 (cloud storage).
    bool hasKind4Storage(const std::string& deviceId) const;
    // The device's storage list; false, `storages` untouched, when the
    // device is unknown.
    bool storageList(const std::string& deviceId, std::vector<StorageInfo>& storages) const;
    // The same lookup under the names the message, record and export pages
    // call it by.
    bool storagePositions(const std::string& deviceId, std::vector<StorageInfo>& storages) const {
        return storageList(deviceId, storages);
    }
    bool getStorageList(const std::string& deviceId, std::vector<StorageInfo>& storages) const {
        return storageList(deviceId, storages);
    }
    bool getStorageLinks(const std::string& deviceId, std::vector<StorageInfo>& storages) const {
        return storageList(deviceId, storages);
    }
    // A copy of the monitor point with exactly this id; false, `monitor`
    // untouched, when there is none.
    bool findMonitorPoint(const std::string& deviceId, MonitorInfo& monitor) const;
    bool find(const std::string& deviceId, MonitorInfo& monitor) const { return findMonitorPoint(deviceId, monitor); }
    // How many monitor points (devices and channels) are held.
    int count() const { return static_cast<int>(devices_.size()); }
    void forEachMonitorOfProject(const std::string& projectId, bool includeSubProjects,
                                 const std::function<void(const MonitorInfo&)>& callback) const;
    std::list<MonitorInfo> monitorsOfProject(const std::string& projectId, bool includeSubProjects) const;
    std::list<RegionDevice> regionDevicesOfProject(const std::string& projectId, bool includeSubProjects) const;
    // The devices of a region and of the regions below it, grouped by their
    // own region, with their storage lists.
    void collectRegionMonitors(const std::string& regionId, RegionGroups& groups, StreamLists& streams) const;
    // The same for the devices of exactly this project.
    void collectProjectMonitors(const std::string& projectId, RegionGroups& groups, StreamLists& streams) const;
    // The regions of a project by `order`, ascending (unsigned).
    std::list<Region> regionsOfProject(const std::string& projectId) const;
    bool findRegion(const std::string& regionId, Region& region) const;
    // Every region below `regionId`, grouped under its parent.
    std::map<std::string, std::list<Region>> subRegionsByParent(const std::string& regionId) const;
    // Both maps replaced by the cache's tables; where the rows the cache
    // could not give were filed, so that no branch short of them is taken
    // for whole.
    DeviceTreeCacheDb::Unread reloadFromCache();
    // Both maps written to the cache, then emptied.
    void saveToCacheAndClear();
    // Whether the device (streamId == deviceId) or one entry of its storage
    // list speaks the multitrans protocol.
    bool supportsMultitrans(const std::string& deviceId, const std::string& streamId) const;

    // True when region `a` lies below region `b`; a loop in the parent links
    // ends the walk with false.
    bool isRegionBelow(const std::string& a, const std::string& b) const;

private:
    using RegionIndex = std::unordered_map<std::string, std::vector<const RegionDevice*>>;

    std::set<std::string> projectTree(const std::string& projectId) const;
    // The entry of `deviceId`, made (filed nowhere yet: `made`) when there
    // is none; `hint` as for std::map::try_emplace.
    Devices::iterator entryOf(const std::string& deviceId, Devices::iterator hint, bool& made);
    Devices::iterator putOne(const SharedMonitor& monitor, Devices::iterator hint);
    Devices::iterator storeStorages(const DeviceStoragePair& pair, Devices::iterator hint);
    // Drops the device from the list of its region in the index.
    void unfile(const RegionDevice& device);
    void rebuildRegionIndex();

    std::shared_ptr<DeviceTreeCacheDb> cache_;
    Devices devices_;
    // The devices of each region by their region id, in no order: the tree
    // asks for a region's devices as each batch of regions arrives, and a
    // walk over every device per batch made a large tree's load cost its
    // batches times its devices. Points into devices_' nodes, which stay
    // put; every write of devices_ keeps it.
    RegionIndex byRegion_;
};

// Compares dotted version texts by their numbers ("10.1" above "2.0"); a
// part that is not a number counts as 0.
int compareVersions(const std::string& a, const std::string& b);

}  // namespace kbusiness::HalvoBusiness::deviceList
