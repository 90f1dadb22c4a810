// The monitor-point queries the device trees rely on: one project kept,
// everything cleared, a region's monitors in tree order (of one region or of
// several at once, after any write), and a device's storages with the cloud
// flag, and one monitor point by its id.

#include "business/halvo/monitor_points.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace dl = kbusiness::HalvoBusiness::deviceList;

dl::RegionDevice deviceOf(const std::string& id, const std::string& project, const std::string& region,
                          std::vector<int> storageTypes = {}) {
    dl::RegionDevice d;
    d.monitor.edit().deviceId = id;
    d.monitor.edit().projectId = project;
    d.monitor.edit().regionId = region;
    dl::StorageList storages;
    for (size_t i = 0; i < storageTypes.size(); ++i) {
        dl::StorageInfo s;
        s.storageType = storageTypes[i];
        s.storageDevId = id + "-S" + std::to_string(i);
        storages.push_back(s);
    }
    d.storageList = std::move(storages);
    return d;
}

dl::Region regionOf(const std::string& id, const std::string& project) {
    dl::Region r;
    r.regionId = id;
    r.projectId = project;
    return r;
}

class TreeQueries : public testing::Test {
protected:
    void SetUp() override {
        for (const auto& d : {deviceOf("D10", "P1", "R1", {1, 4}), deviceOf("D9", "P1", "R1", {2}),
                              deviceOf("A", "P1", "R1"), deviceOf("D2", "P2", "R1"), deviceOf("X", "P2", "R2")}) {
            points.putRegionDevice(d);
        }
        points.regions["R1"] = regionOf("R1", "P1");
        points.regions["R2"] = regionOf("R2", "P2");
        points.deviceAuthority["D10"] = true;
    }
    dl::MonitorPoints points;
};

TEST_F(TreeQueries, MonitorsOfARegionComeShortIdsFirst) {
    std::vector<std::string> ids;
    for (const auto& m : points.monitorsOfRegion("R1")) ids.push_back(m.deviceId);
    EXPECT_EQ(ids, (std::vector<std::string>{"A", "D2", "D9", "D10"}));
    EXPECT_TRUE(points.monitorsOfRegion("R9").empty());
}

TEST_F(TreeQueries, MonitorsOfSeveralRegionsAreEachRegionsOwn) {
    // In the order asked, a repeated or unknown region included.
    const std::vector<std::pair<std::string, std::vector<std::string>>> rows{
        {"R2", {"X"}}, {"R9", {}}, {"R1", {"A", "D2", "D9", "D10"}}, {"R2", {"X"}}};
    std::vector<std::string> regions;
    for (const auto& [region, ids] : rows) regions.push_back(region);
    const std::vector<std::vector<dl::MonitorInfo>> found = points.monitorsOfRegions(regions);
    ASSERT_EQ(found.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        std::vector<std::string> ids;
        for (const auto& m : found[i]) ids.push_back(m.deviceId);
        EXPECT_EQ(ids, rows[i].second) << i << ": " << rows[i].first;
    }
    EXPECT_TRUE(points.monitorsOfRegions({}).empty());
}

// The devices of a region are kept at hand beside the map: after every kind
// of write the answer must be what a walk over all the devices gives.
TEST_F(TreeQueries, MonitorsOfRegionsFollowEveryWrite) {
    points.regions["R3"] = regionOf("R3", "P1");
    points.regions["R3"].parentRegionId = "R1";
    const std::vector<std::string> regions{"R1", "R2", "R3", "", "R9"};
    auto walked = [&](const dl::MonitorPoints& p) {
        std::vector<std::vector<std::string>> out;
        for (const std::string& region : regions) {
            std::vector<dl::MonitorInfo> monitors;
            for (const auto& [id, d] : p.devices()) {
                if (d.monitor->regionId == region) monitors.push_back(d.monitor);
            }
            std::sort(monitors.begin(), monitors.end(), dl::monitorOrderLess);
            std::vector<std::string> ids;
            for (const auto& m : monitors) ids.push_back(m.deviceId);
            out.push_back(ids);
        }
        return out;
    };
    auto asked = [&](const dl::MonitorPoints& p) {
        std::vector<std::vector<std::string>> out;
        for (const auto& monitors : p.monitorsOfRegions(regions)) {
            std::vector<std::string> ids;
            for (const auto& m : monitors) ids.push_back(m.deviceId);
            out.push_back(ids);
        }
        return out;
    };
    auto moved = [](dl::RegionDevice d, const std::string& region) {
        d.monitor.edit().regionId = region;
        return d;
    };
    struct Step {
        const char* name;
        std::function<void()> write;
        size_t inR1;  // how many R1 holds after the step, so that each step changes something
    };
    const std::vector<Step> steps{
        {"a device moved by its monitor", [&] { points.putDevice(moved(points.devices().at("D9"), "R2").monitor); }, 3},
        {"a page of new and known devices",
         [&] {
             points.putDevices({deviceOf("N1", "P1", "R3").monitor, deviceOf("N2", "P1", "R1").monitor,
                                moved(points.devices().at("X"), "R1").monitor, deviceOf("N1", "P1", "R1").monitor});
         },
         6},
        {"a whole entry moved back", [&] { points.putRegionDevice(moved(points.devices().at("N1"), "R3")); }, 5},
        {"storages before their device", [&] { points.setDeviceStorages({"S1", {}}); }, 5},
        {"their device then", [&] { points.putDevice(deviceOf("S1", "P1", "R1").monitor); }, 6},
        {"storages of several at once, before some of their devices",
         [&] {
             points.setDevicesStorages({{"A", deviceOf("A", "P1", "R1", {1}).storageList},
                                        {"S0", {}},
                                        {"N2", deviceOf("N2", "P1", "R1", {4}).storageList},
                                        {"S3", deviceOf("S3", "P1", "R1", {2}).storageList}});
         },
         6},
        {"a region tree dropped", [&] { points.removeRegionTree("R1"); }, 6},
        {"one project kept", [&] { points.keepProject("P1"); }, 4},
        {"every device replaced",
         [&] {
             dl::MonitorPoints::Devices devices;
             devices["Z"] = deviceOf("Z", "P1", "R1");
             devices["Y"] = deviceOf("Y", "P2", "R2");
             points.replaceDevices(devices);
         },
         1},
        {"a copy assigned over",
         [&] {
             dl::MonitorPoints other;
             other.putRegionDevice(deviceOf("C", "P1", "R1"));
             other.putRegionDevice(deviceOf("C2", "P1", "R1"));
             points = other;
             other.putDevice(moved(other.devices().at("C"), "R2").monitor);
         },
         2},
        {"cleared", [&] { points.clear(); }, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.write();
        EXPECT_EQ(asked(points), walked(points));
        EXPECT_EQ(points.monitorsOfRegion("R1").size(), step.inR1);
        const dl::MonitorPoints copy(points);
        EXPECT_EQ(asked(copy), walked(points)) << "a copy answers for its own devices";
    }
}

// The batch takes the entry after the last one as its first guess: in any
// order, with repeats and unknown devices, it must store what one call per
// pair stores.
TEST_F(TreeQueries, StoragesOfSeveralDevicesAtOnceAreStoredAsOneByOne) {
    auto pairOf = [](const std::string& id, std::vector<int> types) {
        return dl::DeviceStoragePair{id, deviceOf(id, "", "", std::move(types)).storageList};
    };
    struct Row {
        const char* name;
        std::vector<dl::DeviceStoragePair> pairs;
    };
    const std::vector<Row> rows{
        {"in id order", {pairOf("A", {1}), pairOf("D10", {2}), pairOf("D2", {4}), pairOf("D9", {}), pairOf("X", {1})}},
        {"in reverse", {pairOf("X", {4}), pairOf("D9", {1, 2}), pairOf("D2", {}), pairOf("A", {2})}},
        {"a device twice: the later list stays", {pairOf("D9", {1}), pairOf("D9", {4}), pairOf("A", {}), pairOf("A", {2})}},
        {"new devices between and around known ones",
         {pairOf("0", {1}), pairOf("A", {2}), pairOf("B", {}), pairOf("D10", {4}), pairOf("D3", {1}), pairOf("Z", {2})}},
        {"none", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        dl::MonitorPoints batch(points);
        dl::MonitorPoints single(points);
        batch.setDevicesStorages(row.pairs);
        for (const auto& pair : row.pairs) single.setDeviceStorages(pair);
        ASSERT_EQ(batch.devices().size(), single.devices().size());
        for (const auto& [id, device] : single.devices()) {
            SCOPED_TRACE(id);
            ASSERT_EQ(batch.devices().count(id), 1u);
            const dl::RegionDevice& stored = batch.devices().at(id);
            EXPECT_EQ(stored.storageList, device.storageList);
            EXPECT_TRUE(kbusiness::device::json::equalValues(stored.monitor, device.monitor));
        }
        auto filed = [](const dl::MonitorPoints& p) {
            std::vector<std::vector<std::string>> out;
            for (const auto& monitors : p.monitorsOfRegions({"", "R1", "R2"})) {
                out.emplace_back();
                for (const auto& m : monitors) out.back().push_back(m.deviceId);
            }
            return out;
        };
        EXPECT_EQ(filed(batch), filed(single)) << "new entries are filed under no region";
    }
}

TEST_F(TreeQueries, StoragesAndTheCloudFlag) {
    struct Row {
        const char* device;
        bool known;
        size_t storages;
        bool cloud;
    };
    for (const Row& row : {Row{"D10", true, 2, true}, Row{"D9", true, 1, false}, Row{"A", true, 0, false},
                           Row{"missing", false, 7, false}}) {
        SCOPED_TRACE(row.device);
        // Every name of the lookup gives the same answer.
        using Lookup = bool (dl::MonitorPoints::*)(const std::string&, std::vector<dl::StorageInfo>&) const;
        for (Lookup lookup : {&dl::MonitorPoints::storageList, &dl::MonitorPoints::storagePositions,
                              &dl::MonitorPoints::getStorageList, &dl::MonitorPoints::getStorageLinks}) {
            std::vector<dl::StorageInfo> list(7);
            EXPECT_EQ((points.*lookup)(row.device, list), row.known);
            EXPECT_EQ(list.size(), row.storages) << "untouched when unknown";
        }
        EXPECT_EQ(points.hasKind4Storage(row.device), row.cloud);
    }
}

// A storage list reaches every holder as the one list the lookup gave, and
// a device given a new list leaves a list taken from it before whole: the
// device rows take a device's list under the points' lock and read it after.
TEST_F(TreeQueries, AStorageListIsSharedAndAReplacementLeavesEarlierHoldersTheirs) {
    const dl::DeviceStoragePair pair{"D9", dl::StorageList{dl::StorageInfo{4, "CLOUD1", "cloud", "https"}}};
    points.setDeviceStorages(pair);
    const dl::SharedStorageList held = points.devices().at("D9").storageList;
    EXPECT_TRUE(held.sharesWith(pair.storages)) << "held, not copied";
    dl::MonitorPoints::RegionGroups groups;
    dl::MonitorPoints::StreamLists streams;
    points.collectProjectMonitors("P1", groups, streams);
    size_t d9 = 0;
    for (const auto& [id, list] : streams) {
        if (id != "D9") continue;
        ++d9;
        EXPECT_TRUE(list.sharesWith(held)) << "the stream lists hold the device's own list";
    }
    EXPECT_EQ(d9, 1u);
    EXPECT_TRUE(dl::MonitorPoints(points).devices().at("D9").storageList.sharesWith(held)) << "a copy shares too";

    points.setDeviceStorages({"D9", dl::StorageList{dl::StorageInfo{1, "NVR2", "nvr", "rtsp"}}});
    EXPECT_EQ(points.devices().at("D9").storageList.at(0).storageDevId, "NVR2");
    EXPECT_FALSE(points.hasKind4Storage("D9"));
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].storageDevId, "CLOUD1");
    EXPECT_EQ(held[0].storageType, 4);
    EXPECT_EQ(held, pair.storages);
    EXPECT_NE(held, points.devices().at("D9").storageList);
}

TEST_F(TreeQueries, AMonitorPointIsFoundByItsExactId) {
    dl::RegionDevice gate = points.devices().at("D10");
    gate.monitor.edit().deviceName = "Gate";
    gate.monitor.edit().channelIndex = 3;
    gate.monitor.edit().managePermission = 1;
    points.putRegionDevice(gate);
    struct Row {
        const char* id;
        bool found;
    };
    for (const Row& row : {Row{"D10", true}, Row{"D1", false}, Row{"D100", false}, Row{"d10", false},
                           Row{"", false}, Row{"R1", false}}) {
        SCOPED_TRACE(row.id);
        dl::MonitorInfo monitor;
        monitor.deviceName = "untouched";
        ASSERT_EQ(points.findMonitorPoint(row.id, monitor), row.found);
        dl::MonitorInfo byShortName;
        byShortName.deviceName = "untouched";
        ASSERT_EQ(points.find(row.id, byShortName), row.found);
        EXPECT_EQ(byShortName.deviceName, monitor.deviceName);
        if (!row.found) {
            EXPECT_EQ(monitor.deviceName, "untouched");
            EXPECT_EQ(monitor.channelIndex, -1);
            continue;
        }
        EXPECT_EQ(monitor.deviceId, "D10");
        EXPECT_EQ(monitor.deviceName, "Gate");
        EXPECT_EQ(monitor.channelIndex, 3);
        EXPECT_EQ(monitor.managePermission, 1);
        EXPECT_EQ(monitor.projectId, "P1");
    }
    // A copy: changing it leaves the point as it was.
    dl::MonitorInfo copy;
    ASSERT_TRUE(points.findMonitorPoint("D10", copy));
    copy.deviceName = "changed";
    EXPECT_EQ(points.devices().at("D10").monitor->deviceName, "Gate");
}

TEST_F(TreeQueries, KeepProjectAndClear) {
    const int before = points.count();
    EXPECT_EQ(before, static_cast<int>(points.devices().size()));
    EXPECT_GT(before, 3);
    points.keepProject("P1");
    EXPECT_EQ(points.devices().size(), 3u);
    EXPECT_EQ(points.count(), 3);
    EXPECT_EQ(points.devices().count("D2"), 0u);
    EXPECT_EQ(points.regions.size(), 1u);
    EXPECT_EQ(points.regions.count("R1"), 1u);
    points.clear();
    EXPECT_TRUE(points.devices().empty());
    EXPECT_EQ(points.count(), 0);
    EXPECT_TRUE(points.regions.empty());
    EXPECT_TRUE(points.deviceAuthority.empty());
}

}  // namespace

// A page's list reaches the store as the very records it holds, and a copy
// of the store shares them too; a device put again gets a record of its
// own while a record handed out before keeps what it held; a record changed
// through edit() is the changer's own, leaving the page and the other
// holders as they were.
TEST(MonitorPointsSharing, PageRecordsAreSharedUntilReplaced) {
    std::vector<dl::MonitorInfo> list;
    for (const char* id : {"A", "B"}) list.push_back(deviceOf(id, "P1", "R1").monitor);
    const dl::SharedMonitorList page(std::move(list));
    dl::MonitorPoints points(nullptr);
    points.putDevices(page);
    EXPECT_TRUE(points.devices().at("A").monitor.sharesWith(page.record(0)));
    EXPECT_TRUE(points.devices().at("B").monitor.sharesWith(page.record(1)));
    EXPECT_EQ(points.monitorsOfRegion("R1").size(), 2u);
    const dl::MonitorPoints copy = points;
    EXPECT_TRUE(copy.devices().at("B").monitor.sharesWith(page.record(1)));

    const dl::SharedMonitor handedOut = points.devices().at("A").monitor;
    dl::MonitorInfo renamed = page[0];
    renamed.deviceName = "renamed";
    points.putDevice(renamed);
    EXPECT_FALSE(points.devices().at("A").monitor.sharesWith(page.record(0)));
    EXPECT_EQ(points.devices().at("A").monitor->deviceName, "renamed");
    EXPECT_EQ(handedOut->deviceName, "");
    EXPECT_EQ(page[0].deviceName, "");

    dl::RegionDevice edited = points.devices().at("B");
    edited.monitor.edit().deviceName = "edited";
    EXPECT_EQ(edited.monitor->deviceName, "edited");
    EXPECT_EQ(page[1].deviceName, "");
    EXPECT_EQ(points.devices().at("B").monitor->deviceName, "");

    // A holder that changes a record it shares changes a copy of its own.
    dl::SharedMonitor own = dl::MonitorInfo();
    own.edit().deviceId = "own";
    const dl::SharedMonitor other = own;
    own.edit().deviceId = "changed";
    EXPECT_EQ(other->deviceId, "own");
    EXPECT_EQ(own->deviceId, "changed");
}
