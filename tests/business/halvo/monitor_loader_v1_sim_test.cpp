// The devices of one region with the user's permissions, against the
// simulated version-1 server serving the small generated enterprise.

#include "business/halvo/monitor_loader_v1.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/halvo/cloud_reply_reader.h"
#include "business/halvo/storage_loader.h"
#include "tests/business/halvo/device_list_sim.h"

namespace {

using halvo::test::platform::bodiesOf;
using halvo::test::platform::Deliveries;
using halvo::test::platform::PlatformSim;
using kbusiness::HalvoBusiness::CloudRequestSender;
using kbusiness::HalvoBusiness::kCloudReplyUnreadable;
using kbusiness::HalvoBusiness::deviceList::MonitorInfo;
using kbusiness::HalvoBusiness::deviceList::MonitorLoaderV1;
using kbusiness::HalvoBusiness::deviceList::StorageLoader;
using nlohmann::json;

// The fixture starts a simulated server with the small enterprise, sends one region's request
// through a loader and its sender, and turns the delivered page into a map by device id that the
// tests inspect. A fixture test calls start() first and regionDevices() once after it. Item
// conversion is checked without a server, and bad replies each get a simulator of their own.
constexpr const char* kPath = MonitorLoaderV1::kPath;

class RegionDevicesWithPermission : public testing::Test {
protected:
    // The ASSERT macros only return from this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well. A rule passed in goes to the simulator
    // together with the lists.
    void start(const json& rules = json::array()) {
        lists_ = halvo::test::platform::generatedDeviceLists("small");
        ASSERT_FALSE(lists_.is_discarded()) << "gen_scenario.py failed";
        ASSERT_TRUE(halvo::test::platform::startDeviceLists(sim_, lists_, rules)) << sim_.error();
        sender_ = std::make_shared<CloudRequestSender>(seen_.allDone(), 5, sim_.gateway());
        loader_ = std::make_shared<MonitorLoaderV1>(seen_.callbacks(), seen_.pages(), sender_, true, sim_.gateway());
    }
    // The generated device whose permission list is `permissions`.
    std::string deviceWith(const json& permissions) {
        for (const json& d : lists_["devices"]) {
            // The whole list must be equal, order included: [1] does not match [0, 1]. The first
            // match wins.
            if (d["extend"]["permissionList"] == permissions) return d["deviceIndex"];
        }
        return {};
    }
    // Expects exactly one page in seen_, which the fixture never clears, so a second call in the
    // same test would count the earlier page too. The checks are EXPECT because ASSERT cannot be
    // used in a function that returns a value.
    std::map<std::string, MonitorInfo> regionDevices(const std::string& region) {
        loader_->requestRegionDevices(region, "P0001", 1);
        EXPECT_TRUE(seen_.waitFinished());
        std::map<std::string, MonitorInfo> byId;
        const auto pages = seen_.pagesSeen();
        EXPECT_EQ(pages.size(), 1u);
        // EXPECT carries on after a failure, so this guard keeps pages[0] from reading an empty
        // list.
        if (pages.empty()) return byId;
        EXPECT_TRUE(pages[0].isFinished);
        EXPECT_EQ(pages[0].regionId, region);
        EXPECT_EQ(pages[0].start, "");
        EXPECT_EQ(pages[0].monitorsByRegion.size(), 1u);
        for (const auto& [id, monitors] : pages[0].monitorsByRegion) {
            EXPECT_EQ(id, region);
            for (const MonitorInfo& m : monitors) byId[m.deviceId] = m;
        }
        return byId;
    }

    // Members are destroyed in reverse order, so the loader and sender references go before the
    // collector and simulator they were built from.
    PlatformSim sim_;
    json lists_;
    Deliveries seen_;
    std::shared_ptr<CloudRequestSender> sender_;
    std::shared_ptr<MonitorLoaderV1> loader_;
};

// R0003 holds the devices with the permission lists [] and [1].
TEST_F(RegionDevicesWithPermission, PermissionsDecideWhatIsListed) {
    ASSERT_NO_FATAL_FAILURE(start());
    const auto devices = regionDevices("R0003");
    EXPECT_EQ(devices.count(deviceWith(json::array())), 0u) << "no permissions, not listed";
    // The braces build the JSON array [1], not the number 1. at() throws if the device is not
    // listed, which fails the test.
    const MonitorInfo& playbackOnly = devices.at(deviceWith({1}));
    EXPECT_TRUE(playbackOnly.hasPlaybackPermission);
    EXPECT_FALSE(playbackOnly.hasPreviewPermission);
    EXPECT_FALSE(playbackOnly.hasPTZPermission);
    EXPECT_EQ(playbackOnly.channelIndex, -1) << "no channel member";
    EXPECT_EQ(playbackOnly.regionId, "R0003");
    EXPECT_EQ(playbackOnly.projectId, "P0001");
    const json body = bodiesOf(sim_, kPath, 1).at(0);
    // The whole body is compared, so an additional member would fail too. The extra parentheses
    // keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(body, (json{{"permissionList", {0, 1, 2}}, {"regionId", "R0003"}}));
    EXPECT_TRUE(sim_.loggedEntriesOf(kPath).at(0).value("canonical", false));
}

// R0004 holds the device with [5] and the fourth channel of the first recorder.
TEST_F(RegionDevicesWithPermission, UnknownCodesAndRecorderChannels) {
    ASSERT_NO_FATAL_FAILURE(start());
    const auto devices = regionDevices("R0004");
    const MonitorInfo& none = devices.at(deviceWith({5}));
    // An unknown code grants nothing, yet the device is still listed, unlike one with an empty
    // permission list.
    EXPECT_FALSE(none.hasPlaybackPermission || none.hasPreviewPermission || none.hasPTZPermission);
    size_t channels = 0;
    for (const auto& [id, m] : devices) {
        // Only recorder channels carry a parent id, so other devices are skipped and the count
        // below must come to one.
        if (m.parentId.empty()) continue;
        ++channels;
        EXPECT_EQ(m.channelIndex, 3) << "channel 4 counted from 0";
    }
    EXPECT_EQ(channels, 1u);
}

// R0002 holds the fisheye camera.
TEST_F(RegionDevicesWithPermission, NoFisheyeFromThisList) {
    ASSERT_NO_FATAL_FAILURE(start());
    std::string fisheye;
    for (const json& d : lists_["devices"]) {
        if (d["extend"]["previewCapability"]["fishEye"] == "1") fisheye = d["deviceIndex"];
    }
    const auto devices = regionDevices("R0002");
    ASSERT_EQ(devices.count(fisheye), 1u);
    // The generated device has the fisheye capability set to "1", but the flag stays false when
    // the device comes through this list.
    EXPECT_FALSE(devices.at(fisheye).supportFishEye);
}

// Runs each value through the real reply parser and then monitorOf: 3 becomes 2 and 1 becomes 0,
// while 0 stays 0 instead of dropping to -1, which is kept for a null channel.
TEST(RegionDeviceItems, ChannelNumbersCountFromZero) {
    const struct {
        json channel;
        int index;
    } rows[] = {{3, 2}, {0, 0}, {nullptr, -1}, {1, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.channel.dump());
        kbusiness::HalvoBusiness::deviceList::PermissionDeviceListReply reply;
        const json body = {{"error_code", 0}, {"result", {{{"devId", "d"}, {"channel", row.channel}, {"permissionList", {0}}}}}};
        ASSERT_EQ(kbusiness::HalvoBusiness::readCloudReply("test", body.dump(), reply), 0);
        EXPECT_EQ(MonitorLoaderV1::monitorOf(reply.result.at(0), "R", "P").channelIndex, row.index);
    }
}

// The page still arrives with one entry for the region, holding no monitors, as regionDevices
// checks. With no device ids to ask about, no storage request is sent.
TEST_F(RegionDevicesWithPermission, AnEmptyRegionIsOneEntryAndNoLookup) {
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(regionDevices("R9999").empty());
    EXPECT_TRUE(sim_.loggedEntriesOf(StorageLoader::kPath).empty());
}

TEST_F(RegionDevicesWithPermission, StoragesOfTheDevicesFound) {
    ASSERT_NO_FATAL_FAILURE(start());
    const auto devices = regionDevices("R0001");
    // Without this, zero pairs for zero devices would pass. Pairs are summed over the batches, so
    // the split into batches does not matter.
    ASSERT_FALSE(devices.empty());
    size_t pairs = 0;
    for (const auto& batch : seen_.storagesSeen()) pairs += batch.size();
    EXPECT_EQ(pairs, devices.size());
}

// One bad field in the first item rejects the whole reply: no page is delivered, not even with the
// remaining devices, and no storages are requested. The sender still reports its end, so the wait
// returns.
TEST(RegionDevicesRefused, WrongTypesAndFailuresDeliverNothing) {
    const struct {
        const char* name;
        json rule;
        int code;
    } rows[] = {
        {"status as text", {{"wrong_type", {"result.0.deviceStatus"}}}, kCloudReplyUnreadable},
        {"channel as text", {{"patch", {{"result.0.channel", "2"}}}}, kCloudReplyUnreadable},
        {"a permission as text", {{"patch", {{"result.0.permissionList", {"0"}}}}}, kCloudReplyUnreadable},
        {"result an object", {{"patch", {{"result", json::object()}}}}, kCloudReplyUnreadable},
        {"the platform's refusal", {{"error_code", -80555}}, -80555},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        json rule = row.rule;
        // Limits the rule to the device list request, so other paths answer normally.
        rule["match"] = {{"path", kPath}};
        PlatformSim sim;
        json lists = halvo::test::platform::generatedDeviceLists("small");
        ASSERT_TRUE(halvo::test::platform::startDeviceLists(sim, lists, json::array({rule})));
        Deliveries seen;
        auto sender = std::make_shared<CloudRequestSender>(seen.allDone(), 5, sim.gateway());
        auto loader = std::make_shared<MonitorLoaderV1>(seen.callbacks(), seen.pages(), sender, true, sim.gateway());
        loader->requestRegionDevices("R0001", "P0001", 0);
        ASSERT_TRUE(seen.waitFinished());
        EXPECT_TRUE(seen.pagesSeen().empty());
        EXPECT_TRUE(sim.loggedEntriesOf(StorageLoader::kPath).empty());
        // The error is read from the loader, since no page carries it. A reply that cannot be
        // parsed gives the local code, while the platform's own -80555 comes through unchanged.
        EXPECT_EQ(loader->loader()->lastError(), row.code);
    }
}

}  // namespace
