// The platform's device list page read into its records and turned into
// monitor points grouped by region.

#include "business/halvo/platform_device_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/device/json/record_io.h"
#include "business/halvo/cloud_reply_reader.h"
#include "tests/business/halvo/device_list_fixtures.h"
#include "tests/business/halvo/mutated_reply.h"

namespace {

namespace djson = kbusiness::device::json;
using kbusiness::HalvoBusiness::kCloudReplyUnreadable;
using kbusiness::HalvoBusiness::readCloudReply;
using kbusiness::HalvoBusiness::deviceList::groupMonitorsByRegion;
using kbusiness::HalvoBusiness::deviceList::MonitorInfo;
using kbusiness::HalvoBusiness::deviceList::MonitorsByRegion;
using kbusiness::HalvoBusiness::deviceList::PlatformDeviceListReply;
using nlohmann::json;

constexpr const char* kTag = "DeviceListTest";

json page(json list) { return {{"error_code", 0}, {"result", {{"total", list.size()}, {"list", std::move(list)}}}}; }

json channel(const std::string& id, int number, const std::string& regionId) {
    return {{"deviceIndex", id},       {"deviceName", "ch " + id}, {"deviceType", "IPC"},
            {"deviceStatus", 1},       {"ip", "10.0.0.9"},         {"mac", "m-" + id},
            {"parentId", "nvr"},       {"regionId", regionId},     {"projectId", "p"},
            {"managerAuthType", 1},    {"channel", number},        {"permissionList", {1}},
            {"fishEye", "1"},          {"isMultiSensor", "1"},     {"hasPassword", 1}};
}

json recorder(const std::string& type) {
    return {{"deviceIndex", "nvr"},
            {"deviceName", "Recorder"},
            {"deviceType", type},
            {"deviceStatus", 0},
            {"deviceModel", "N8"},
            {"regionId", "S"},
            {"projectId", "p"},
            {"managerAuthType", 0},
            {"extend",
             {{"cloudStorageVersion", "2"},
              {"permissionList", {0, 2, 7}},
              {"previewCapability",
               {{"mediaEncrypt", "1"}, {"playback", json::array({"local", "relay"})}, {"download", json::array({"video", "thumbnail"})}}},
              {"channelList", {channel("c1", 1, "R"), channel("c2", 2, "R"), channel("c3", 3, "R")}}}}};
}

PlatformDeviceListReply readPage(const json& body) {
    PlatformDeviceListReply reply;
    EXPECT_EQ(readCloudReply(kTag, body.dump(), reply), 0);
    return reply;
}

MonitorsByRegion group(const json& body, std::vector<std::string>& ids) {
    return groupMonitorsByRegion(readPage(body).list, ids);
}

TEST(PlatformDeviceList, RecorderChannelsComeFirstInTheirOwnRegion) {
    std::vector<std::string> ids;
    const MonitorsByRegion groups = group(page({recorder("NETWORKVIDEORECORDER")}), ids);
    EXPECT_EQ(ids, (std::vector<std::string>{"c1", "c2", "c3", "nvr"}));
    ASSERT_EQ(groups.size(), 2u);
    const std::vector<MonitorInfo>& r = groups.at("R");
    ASSERT_EQ(r.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const MonitorInfo& c = r[i];
        EXPECT_EQ(c.channelIndex, i);
        EXPECT_EQ(c.parentId, "nvr");
        EXPECT_EQ(c.deviceMac, "m-" + c.deviceId);
        EXPECT_TRUE(c.isOnline);
        EXPECT_EQ(c.managePermission, 1);
        EXPECT_TRUE(c.hasVideoExportPermission);
        EXPECT_TRUE(c.hasPlaybackPermission);
        EXPECT_FALSE(c.hasPreviewPermission);
        // The recorder's capability replaces the channel's own fisheye flag.
        EXPECT_FALSE(c.supportFishEye);
        EXPECT_TRUE(c.isMediaEncrypt);
        EXPECT_EQ(c.cloudStorageVersion, "2");
        EXPECT_EQ(c.playbackVideoNetwork, 5);
        EXPECT_EQ(c.deviceModel, "");
        EXPECT_FALSE(c.supportMultiSensor);
    }
    const MonitorInfo& nvr = groups.at("S").at(0);
    EXPECT_EQ(nvr.channelMonitorIds, (std::vector<std::string>{"c1", "c2", "c3"}));
    EXPECT_EQ(nvr.channelIndex, -1);
    EXPECT_FALSE(nvr.isOnline);
    EXPECT_EQ(nvr.managePermission, 0);
    EXPECT_FALSE(nvr.hasVideoExportPermission);
    EXPECT_TRUE(nvr.hasPreviewPermission);
    EXPECT_TRUE(nvr.hasPTZPermission);
    EXPECT_FALSE(nvr.hasPlaybackPermission);
    EXPECT_EQ(nvr.downloadType, 33);
    EXPECT_EQ(nvr.previewVideoNetwork, 6);
    EXPECT_EQ(nvr.deviceModel, "N8");
}

TEST(PlatformDeviceList, ARecorderTypeInAnotherCaseIsAPlainDevice) {
    std::vector<std::string> ids;
    const MonitorsByRegion groups = group(page({recorder("networkvideorecorder")}), ids);
    EXPECT_EQ(ids, std::vector<std::string>{"nvr"});
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_TRUE(groups.at("S").at(0).channelMonitorIds.empty());
}

TEST(PlatformDeviceList, DevicesWithoutRegionShareTheEmptyGroupInPageOrder) {
    std::vector<std::string> ids;
    const MonitorsByRegion groups =
        group(page({{{"deviceIndex", "a"}}, {{"deviceIndex", "b"}, {"regionId", nullptr}}}), ids);
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(groups.at("").size(), 2u);
    EXPECT_EQ(groups.at("").at(1).deviceId, "b");
}

TEST(PlatformDeviceList, MissingResultOrListGivesAnEmptyPage) {
    for (const json& body : {json{{"error_code", 0}}, json{{"result", nullptr}}, json{{"result", json::object()}},
                             json{{"result", {{"list", nullptr}}}}}) {
        SCOPED_TRACE(body.dump());
        EXPECT_TRUE(readPage(body).list.empty());
    }
}

// One device's conversion, the rules that are not a plain copy.
TEST(PlatformDeviceList, OneDeviceRows) {
    struct Row {
        const char* name;
        json record;
        void (*check)(const MonitorInfo&);
    };
    const Row rows[] = {
        {"empty kind lists, an unknown media name",
         {{"extend", {{"previewCapability", {{"playback", json::array()}, {"download", {"Video"}}}}}}},
         [](const MonitorInfo& m) {
             EXPECT_EQ(m.playbackVideoNetwork, 6);
             EXPECT_EQ(m.downloadType, 0);
         }},
        {"empty version lists take their defaults",
         {{"extend", {{"previewCapability", {{"p2pSupportVersions", json::array()}}}}}},
         [](const MonitorInfo& m) {
             EXPECT_EQ(m.p2pSupportVersions, std::vector<std::string>{"1.1"});
             EXPECT_EQ(m.relaySupportVersions, std::vector<std::string>{"1.3"});
             EXPECT_EQ(m.streamSupportVersions, std::vector<std::string>{"1.0"});
         }},
        {"versions as sent",
         {{"extend", {{"previewCapability", {{"streamingSupportVersions", json::array({"2.0", "1.0"})}}}}}},
         [](const MonitorInfo& m) { EXPECT_EQ(m.streamSupportVersions, (std::vector<std::string>{"2.0", "1.0"})); }},
        {"multi-sensor \"0\" drops the sensors",
         {{"extend",
           {{"isMultiSensor", "0"}, {"previewCapability", {{"channelInfoVos", {{{"channelId", 2}}}}}}}}},
         [](const MonitorInfo& m) {
             EXPECT_FALSE(m.supportMultiSensor);
             EXPECT_TRUE(m.channelInfosForMulti.empty());
         }},
        {"multi-sensor empty drops the sensors",
         {{"extend", {{"isMultiSensor", ""}, {"previewCapability", {{"channelInfoVos", {{{"channelId", 2}}}}}}}}},
         [](const MonitorInfo& m) { EXPECT_TRUE(m.channelInfosForMulti.empty()); }},
        {"multi-sensor \"2\": sensors counted from 0, a 0 kept",
         {{"extend",
           {{"isMultiSensor", "2"},
            {"previewCapability",
             {{"channelInfoVos",
               {{{"channelId", 2}, {"channelName", "wide"}, {"sensorType", "ptz"}, {"msgPush", "1"}},
                {{"channelId", 0}}}}}}}}},
         [](const MonitorInfo& m) {
             EXPECT_TRUE(m.supportMultiSensor);
             ASSERT_EQ(m.channelInfosForMulti.size(), 2u);
             EXPECT_EQ(m.channelInfosForMulti[0].channelId, 1);
             EXPECT_EQ(m.channelInfosForMulti[0].channelName, "wide");
             EXPECT_EQ(m.channelInfosForMulti[0].sensorType, "ptz");
             EXPECT_EQ(m.channelInfosForMulti[1].channelId, 0);
         }},
        {"manager right 2 is unknown",
         {{"managerAuthType", 2}},
         [](const MonitorInfo& m) {
             EXPECT_EQ(m.managePermission, -1);
             EXPECT_FALSE(m.hasVideoExportPermission);
         }},
        {"flags are the one-character text \"1\"",
         {{"extend",
           {{"previewCapability",
             {{"mediaEncrypt", "1"}, {"authEncrypt", "11"}, {"msgPush", "1"}, {"fishEye", "true"}}}}}},
         [](const MonitorInfo& m) {
             EXPECT_TRUE(m.isMediaEncrypt);
             EXPECT_FALSE(m.isAuthEncrypt);
             EXPECT_TRUE(m.isMsgPush);
             EXPECT_FALSE(m.supportFishEye);
         }},
        {"copied members",
         {{"deviceIndex", "d"}, {"ip", "1.2.3.4"}, {"mac", "aa"}, {"deviceStatus", 1},
          {"extend", {{"cloudStorageVersion", "3"}}}},
         [](const MonitorInfo& m) {
             EXPECT_EQ(m.deviceId, "d");
             EXPECT_EQ(m.deviceIp, "1.2.3.4");
             EXPECT_EQ(m.deviceMac, "aa");
             EXPECT_TRUE(m.isOnline);
             EXPECT_EQ(m.cloudStorageVersion, "3");
             EXPECT_EQ(m.channelIndex, -1);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> ids;
        const MonitorsByRegion groups = group(page({row.record}), ids);
        ASSERT_EQ(groups.size(), 1u);
        row.check(groups.begin()->second.at(0));
    }
}

TEST(PlatformDeviceList, ChannelNumberZeroStaysZero) {
    json nvr = recorder("NETWORKVIDEORECORDER");
    nvr["extend"]["channelList"] = {channel("c0", 0, "R")};
    std::vector<std::string> ids;
    EXPECT_EQ(group(page({nvr}), ids).at("R").at(0).channelIndex, 0);
}

// A member of a kind its record does not take refuses the whole page and
// leaves the record that was read into as it was.
TEST(PlatformDeviceList, WrongKindsRefuseThePage) {
    json nvr = recorder("NETWORKVIDEORECORDER");
    const struct {
        const char* pointer;
        json value;
    } rows[] = {
        {"/result/list", json::object()},
        {"/result/list/0", "x"},
        {"/result/list/0/extend", "x"},
        {"/result/list/0/extend/previewCapability", 5},
        {"/result/list/0/extend/channelList/1", 3},
        {"/result/list/0/extend/channelList/1", nullptr},
        {"/result/list/0/extend/previewCapability/channelInfoVos/0", "s"},
        {"/result/list/0/deviceIndex", 7},
        {"/result/list/0/deviceStatus", "1"},
        {"/result/list/0/extend/isMultiSensor", 1},
        {"/result/list/0/extend/permissionList", "0"},
        {"/result/list/0/extend/permissionList", {"0"}},
        {"/result/list/0/extend/channelList", json::object()},
        {"/result/list/0/extend/channelList/1/channel", "2"},
        {"/result/list/0/extend/channelList/1/fishEye", 1},
        {"/result/list/0/extend/previewCapability/playback", "local"},
        {"/result/list/0/extend/previewCapability/download", {1}},
        {"/result/list/0/extend/previewCapability/p2pSupportVersions", {nullptr}},
        {"/result/list/0/extend/previewCapability/mediaEncrypt", true},
        {"/result/list/0/extend/previewCapability/channelInfoVos", "x"},
        {"/result/list/0/extend/previewCapability/channelInfoVos/0/channelId", "1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.pointer) + " = " + row.value.dump());
        json body = page({nvr});
        body["result"]["list"][0]["extend"]["previewCapability"]["channelInfoVos"] = {{{"channelId", 1}}};
        body[json::json_pointer(row.pointer)] = row.value;
        PlatformDeviceListReply reply;
        reply.list.resize(1);
        reply.list[0].deviceIndex = "held";
        EXPECT_EQ(readCloudReply(kTag, body.dump(), reply), kCloudReplyUnreadable);
        ASSERT_EQ(reply.list.size(), 1u);
        EXPECT_EQ(reply.list[0].deviceIndex, "held");
        EXPECT_TRUE(reply.list[0].extend.channelList.empty());
    }
}

// Damaged pages: the reader answers 0 or refuses the page, and a refused
// page leaves the record as it was; the grouping takes whatever was read.
TEST(PlatformDeviceList, MutatedPagesAreReadWholeOrNotAtAll) {
    halvo::test::platform::expectDamagedRepliesReadWholeOrNotAtAll<PlatformDeviceListReply>(
        page({recorder("NETWORKVIDEORECORDER"), recorder("IPC")}),
        [] {
            PlatformDeviceListReply held;
            held.list.resize(1);
            held.list[0].deviceIndex = "held";
            return held;
        },
        [](const PlatformDeviceListReply& reply) {
            std::vector<std::string> ids;
            size_t points = 0;
            for (const auto& [region, monitors] : groupMonitorsByRegion(reply.list, ids)) points += monitors.size();
            EXPECT_EQ(points, ids.size());
        });
}

}  // namespace

namespace {

TEST(PlatformDeviceList, FixturePagesDumpEveryMemberAsSent) {
    using halvo::test::platform::expectFixtureDumpsAsJqSeesIt;
    expectFixtureDumpsAsJqSeesIt<PlatformDeviceListReply>("recorder_page", "{result: {list: .result.list}}");
    expectFixtureDumpsAsJqSeesIt<PlatformDeviceListReply>("authorised_page", "{result: {list: .result.list}}");
}

TEST(PlatformDeviceList, MonitorPointOrderIsIdLengthThenId) {
    const std::vector<std::string> ids = {"B", "AA", "AB", "A10", "A9Z", "B00"};
    for (size_t i = 0; i < ids.size(); ++i) {
        for (size_t j = 0; j < ids.size(); ++j) {
            MonitorInfo a, b;
            a.deviceId = ids[i];
            b.deviceId = ids[j];
            EXPECT_EQ(kbusiness::HalvoBusiness::deviceList::monitorOrderLess(a, b), i < j) << ids[i] << " " << ids[j];
        }
    }
}

}  // namespace
