#pragma once

// The device lists that gen_scenario.py makes, turned into the two maps a
// tree load leaves in MonitorPoints: one entry per device and per recorder
// channel with its storages, one per region. For the cache tests and the
// cache benchmark alike, so it uses no test-support library.

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "business/device/json/record_io.h"
#include "business/halvo/platform_device_records.h"
#include "business/halvo/region.h"
#include "business/halvo/region_device.h"
#include "business/halvo/storage_info.h"

namespace halvo::test::platform {

struct DeviceTree {
    std::map<std::string, kbusiness::HalvoBusiness::deviceList::RegionDevice> devices;
    std::map<std::string, kbusiness::HalvoBusiness::deviceList::Region> regions;
};

// An empty tree when the lists are not what gen_scenario.py writes.
inline DeviceTree deviceTreeOf(const nlohmann::json& lists) {
    namespace dl = kbusiness::HalvoBusiness::deviceList;
    namespace dj = kbusiness::device::json;
    DeviceTree tree;
    if (!lists.is_object() || !lists.contains("devices") || !lists.contains("regions")) return tree;
    const nlohmann::json& storages = lists.contains("storages") ? lists["storages"] : nlohmann::json::object();
    auto storagesOf = [&](const std::string& id) {
        std::vector<dl::StorageInfo> out;
        if (!storages.contains(id)) return out;
        for (const nlohmann::json& s : storages[id]) {
            dl::PlatformStorageInfo info;
            if (dj::isOk(dj::read(s, info))) out.push_back(info);
        }
        return out;
    };
    for (const nlohmann::json& d : lists["devices"]) {
        dl::PlatformDeviceRecord record;
        if (!dj::isOk(dj::read(d, record))) return {};
        dl::RegionDevice device{dl::MonitorInfo::fromPlatformDevice(record), {}};
        device.storageList = storagesOf(device.monitor->deviceId);
        for (const dl::PlatformChannelRecord& ch : record.extend.channelList) {
            dl::RegionDevice channel{dl::MonitorInfo::fromPlatformChannel(ch), {}};
            channel.storageList = storagesOf(channel.monitor->deviceId);
            tree.devices[channel.monitor->deviceId] = std::move(channel);
        }
        tree.devices[device.monitor->deviceId] = std::move(device);
    }
    uint32_t order = 0;
    for (const nlohmann::json& r : lists["regions"]) {
        dl::Region region;
        region.regionId = r.value("regionId", "");
        region.name = r.value("regionName", "");
        region.parentRegionId = r.value("parentId", "");
        region.projectId = r.value("projectId", "");
        region.order = order++;
        region.level = region.parentRegionId.empty() ? 1 : 2;
        region.updateTime = 1700000000000 + order;
        tree.regions[region.regionId] = std::move(region);
    }
    return tree;
}

}  // namespace halvo::test::platform
