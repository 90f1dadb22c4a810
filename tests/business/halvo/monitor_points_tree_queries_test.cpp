// The monitor-point queries the device trees rely on: one project kept,
// everything cleared, a region's monitors in tree order (of one region or of
// several at once), and a device's storages with the cloud flag, and one
// monitor point by its id.

#include "business/halvo/monitor_points.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

namespace dl = kbusiness::HalvoBusiness::deviceList;

dl::RegionDevice deviceOf(const std::string& id, const std::string& project, const std::string& region,
                          std::vector<int> storageTypes = {}) {
    dl::RegionDevice d;
    d.monitor.deviceId = id;
    d.monitor.projectId = project;
    d.monitor.regionId = region;
    for (size_t i = 0; i < storageTypes.size(); ++i) {
        dl::StorageInfo s;
        s.storageType = storageTypes[i];
        s.storageDevId = id + "-S" + std::to_string(i);
        d.storageList.push_back(s);
    }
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
            points.devices[d.monitor.deviceId] = d;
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
        std::vector<dl::StorageInfo> list(7);
        EXPECT_EQ(points.storageList(row.device, list), row.known);
        EXPECT_EQ(list.size(), row.storages) << "untouched when unknown";
        EXPECT_EQ(points.hasKind4Storage(row.device), row.cloud);
    }
}

TEST_F(TreeQueries, AMonitorPointIsFoundByItsExactId) {
    points.devices["D10"].monitor.deviceName = "Gate";
    points.devices["D10"].monitor.channelIndex = 3;
    points.devices["D10"].monitor.managePermission = 1;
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
    EXPECT_EQ(points.devices["D10"].monitor.deviceName, "Gate");
}

TEST_F(TreeQueries, KeepProjectAndClear) {
    points.keepProject("P1");
    EXPECT_EQ(points.devices.size(), 3u);
    EXPECT_EQ(points.devices.count("D2"), 0u);
    EXPECT_EQ(points.regions.size(), 1u);
    EXPECT_EQ(points.regions.count("R1"), 1u);
    points.clear();
    EXPECT_TRUE(points.devices.empty());
    EXPECT_TRUE(points.regions.empty());
    EXPECT_TRUE(points.deviceAuthority.empty());
}

}  // namespace
