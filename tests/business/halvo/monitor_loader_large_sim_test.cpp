// Every project of the large generated enterprise (5,000 devices, 2,000
// recorder channels) through one loader: each device and channel arrives
// exactly once, with its storages.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "business/halvo/monitor_loader_v2.h"
#include "tests/business/halvo/device_list_sim.h"

namespace {

using halvo::test::platform::Deliveries;
using halvo::test::platform::PlatformSim;
using kbusiness::HalvoBusiness::deviceList::MonitorInfo;
using kbusiness::HalvoBusiness::deviceList::MonitorLoaderV2;
using nlohmann::json;

// Takes the expected result from the generated lists as a map from id to storage count, runs one
// load per project through a single loader, and then tallies what one collector received. Counting
// deliveries by id shows a missing point as 0 and a repeated one as 2, where a plain total could
// let the two cancel out. The tallies start only after both waits have succeeded.
TEST(DeviceListsOfALargeEnterprise, EveryMonitorPointOnceWithItsStorages) {
    const json lists = halvo::test::platform::generatedDeviceLists("large");
    ASSERT_FALSE(lists.is_discarded());
    PlatformSim sim;
    ASSERT_TRUE(halvo::test::platform::startDeviceLists(sim, lists)) << sim.error();

    std::map<std::string, size_t> expected;  // id -> storages
    for (const json& d : lists["devices"]) {
        expected[d["deviceIndex"]] = lists["storages"][d["deviceIndex"].get<std::string>()].size();
        for (const json& ch : d["extend"]["channelList"])
            expected[ch["deviceIndex"]] = lists["storages"][ch["deviceIndex"].get<std::string>()].size();
    }
    // 5,000 devices plus 2,000 channels. A map merges equal keys, so this size also proves that
    // the generated ids are distinct.
    ASSERT_EQ(expected.size(), 7000u);

    Deliveries seen;
    auto loader = std::make_shared<MonitorLoaderV2>(seen.callbacks(), nullptr, true, sim.gateway());
    std::map<std::string, std::string> rootOf;
    for (const json& r : lists["regions"]) {
        // Only a region without a parent starts a load, so each project is asked for once, from
        // its root.
        if (r["parentId"] == "") rootOf[r["projectId"]] = r["regionId"];
    }
    ASSERT_EQ(rootOf.size(), 20u);
    for (const auto& [project, root] : rootOf) loader->loadAuthorizedMonitors(project, root, seen.pages(), 1, "0");
    ASSERT_TRUE(seen.waitLoadEnds(rootOf.size()));
    ASSERT_TRUE(seen.waitFinished());

    std::map<std::string, int> points;
    for (const auto& page : seen.pagesSeen()) {
        EXPECT_EQ(page.errorCode, 0);
        for (const auto& [region, monitors] : page.monitorsByRegion) {
            for (const MonitorInfo& m : monitors) {
                ++points[m.deviceId];
                EXPECT_EQ(m.regionId, region);
            }
        }
    }
    std::map<std::string, int> paired;
    for (const auto& batch : seen.storagesSeen()) {
        for (const auto& pair : batch) {
            ++paired[pair.deviceId];
            EXPECT_EQ(pair.storages.size(), expected[pair.deviceId]) << pair.deviceId;
        }
    }
    // Sizes are compared before the loop below, because its operator[] adds a zero entry for an id
    // that never arrived.
    EXPECT_EQ(points.size(), expected.size());
    EXPECT_EQ(paired.size(), expected.size());
    for (const auto& [id, storages] : expected) {
        EXPECT_EQ(points[id], 1) << id;
        EXPECT_EQ(paired[id], 1) << id;
    }
    for (int code : seen.finishedSeen()) EXPECT_EQ(code, 0);
}

}  // namespace
