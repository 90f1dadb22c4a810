// The region walk of one project after a public-cloud login, against the
// simulated platform: which regions load devices, when children are asked,
// and what a region the filter serves costs.

#include "business/halvo/region_loader.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/halvo/monitor_loader_v2.h"
#include "tests/business/halvo/device_list_sim.h"

namespace {

using halvo::test::platform::bodiesOf;
using halvo::test::platform::Deliveries;
using halvo::test::platform::PlatformSim;
using kbusiness::HalvoBusiness::deviceList::MonitorLoaderV2;
using kbusiness::HalvoBusiness::deviceList::Region;
using kbusiness::HalvoBusiness::deviceList::RegionLoader;
using nlohmann::json;

constexpr const char* kAuth = MonitorLoaderV2::kAuthorizedPath;

json region(const std::string& id, const std::string& parent) {
    return {{"regionId", id}, {"parentId", parent}, {"projectId", "P1"}, {"regionName", id}};
}

// Project P1: RA > RB > RC with twelve cameras in RC (two pages of RA's
// subtree), RE > RE2 without a device, and RF > RG, which the filter serves.
json lists() {
    json devices = json::array();
    for (int n = 0; n < 12; ++n) {
        devices.push_back({{"deviceIndex", "CAM" + std::to_string(100 + n)},
                           {"deviceType", "IPC"},
                           {"projectId", "P1"},
                           {"regionId", "RC"}});
    }
    return {{"enterprises", {{{"enterpriseId", "E1"}, {"enterpriseName", "A"}, {"projects", {"P1"}}}}},
            {"projects", {{{"projectId", "P1"}, {"enterpriseId", "E1"}}}},
            {"regions",
             {region("RA", ""), region("RB", "RA"), region("RC", "RB"), region("RE", ""), region("RE2", "RE"),
              region("RF", ""), region("RG", "RF")}},
            {"devices", devices}};
}

TEST(RegionWalk, CloudLoginLoadsRootRegionsByPageAndAsksChildrenAfterTheFirst) {
    PlatformSim sim;
    ASSERT_TRUE(halvo::test::platform::startDeviceLists(sim, lists())) << sim.error();
    Deliveries seen;
    std::mutex m;
    std::vector<std::string> regions;
    std::vector<std::pair<std::string, bool>> filtered;
    // The four callbacks in their order: finished, regions, monitors, storage.
    RegionLoader::Callbacks callbacks{seen.callbacks().onFinished,
                                      [&](const std::vector<Region>& list) {
                                          std::lock_guard<std::mutex> lock(m);
                                          for (const Region& r : list) regions.push_back(r.regionId);
                                      },
                                      seen.pages(), [](const auto&) {}};
    auto loader = std::make_shared<RegionLoader>(
        callbacks, nullptr, true, false,
        [&](const Region& r, bool isRoot) {
            std::lock_guard<std::mutex> lock(m);
            filtered.emplace_back(r.regionId, isRoot);
            return r.regionId == "RF";
        },
        sim.gateway());
    loader->loadRegions("P1", 0, true);
    ASSERT_TRUE(seen.waitFinished());
    EXPECT_EQ(seen.finishedSeen(), std::vector<int>{0});

    EXPECT_EQ(bodiesOf(sim, RegionLoader::kRootRegionsPath, 1),
              std::vector<json>{json::parse(R"({"projectId":"P1","sysType":"0"})")});
    // Devices: one paged load per root region the filter left, from "0".
    std::multiset<std::string> deviceLoads;
    for (const json& b : bodiesOf(sim, kAuth, 3)) {
        if (b.value("start", "") == "0") deviceLoads.insert(b.value("regionId", ""));
    }
    EXPECT_EQ(deviceLoads, (std::multiset<std::string>{"RA", "RE"}));
    EXPECT_EQ(sim.loggedEntriesOf(kAuth).size(), 3u) << "RA's two pages and RE's empty one";
    // Children: RA once, after its first page; RB directly; not RE (its first
    // page came finished and empty), not RF (served by the filter).
    std::multiset<std::string> children;
    for (const json& b : bodiesOf(sim, RegionLoader::kRegionChildrenPath, 2)) children.insert(b.value("regionId", ""));
    EXPECT_EQ(children, (std::multiset<std::string>{"RA", "RB"}));
    EXPECT_EQ(sim.loggedEntriesOf(RegionLoader::kRegionChildrenPath).size(), 2u);
    size_t firstPage = 0, raChildren = 0, n = 0;
    for (const json& e : sim.loggedEntriesOf("")) {
        ++n;
        const std::string body = e.value("body", "");
        if (e.value("path", "") == kAuth && body.find("\"RA\"") != std::string::npos && !firstPage) firstPage = n;
        if (e.value("path", "") == RegionLoader::kRegionChildrenPath && body.find("\"RA\"") != std::string::npos)
            raChildren = n;
    }
    EXPECT_LT(firstPage, raChildren) << "RA's children are asked from its first page's answer";

    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(std::multiset<std::string>(regions.begin(), regions.end()),
              (std::multiset<std::string>{"RA", "RE", "RF", "RB", "RC"}));
    using Asked = std::set<std::pair<std::string, bool>>;
    const Asked expected = {{"RA", true}, {"RE", true}, {"RF", true}, {"RB", false}, {"RC", false}};
    EXPECT_EQ(Asked(filtered.begin(), filtered.end()), expected);
}

}  // namespace
