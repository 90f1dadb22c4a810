#include "business/device/device_base_info.h"

#include <gtest/gtest.h>

#include "business/device/json/dump.h"
#include "business/device/json/record_io.h"

namespace {

namespace json = kbusiness::device::json;
using json::Json;
using json::ReadStatus;
using kbusiness::device::DeviceBaseInfo;

TEST(DeviceBaseInfo, NewRecordIsWrittenWhole) {
    const std::string text = json::dumpCompact(json::toJson(DeviceBaseInfo()));
    const Json j = Json::parse(text);
    EXPECT_EQ(j.size(), 57u);
    EXPECT_EQ(j.at("port"), 80);
    EXPECT_EQ(j.at("videoPort"), 8080);
    EXPECT_EQ(j.at("vShareChannels"), Json::array());
    EXPECT_EQ(j.at("alias"), "");
    EXPECT_EQ(j.at("isTrustee"), false);
    // Members in byte order of their names: capitals first.
    EXPECT_EQ(text.rfind("{\"activateStatus\":0,\"addMode\":0,\"address\":\"\",\"alias\":\"\"", 0), 0u) << text;
}

TEST(DeviceBaseInfo, ReadRules) {
    struct Case {
        const char* json;
        ReadStatus status;
        std::function<void(const DeviceBaseInfo&)> check;
    };
    const Case cases[] = {
        {"{}", ReadStatus::ok, [](const DeviceBaseInfo& b) { EXPECT_EQ(b.port, 80u); }},
        {R"({"port": null})", ReadStatus::ok, [](const DeviceBaseInfo& b) { EXPECT_EQ(b.port, 80u); }},
        {R"({"port": "554"})", ReadStatus::refused, [](const DeviceBaseInfo&) {}},
        {R"({"port": 8000.9})", ReadStatus::ok, [](const DeviceBaseInfo& b) { EXPECT_EQ(b.port, 8000u); }},
        {R"({"isSharer": true})", ReadStatus::ok, [](const DeviceBaseInfo& b) { EXPECT_EQ(b.isSharer, 1u); }},
        {R"({"type": true})", ReadStatus::refused, [](const DeviceBaseInfo&) {}},
        {R"({"id": true})", ReadStatus::refused, [](const DeviceBaseInfo&) {}},
        {R"({"alias": 12})", ReadStatus::ok, [](const DeviceBaseInfo& b) { EXPECT_EQ(b.alias, "12"); }},
        {R"({"alias": false})", ReadStatus::ok, [](const DeviceBaseInfo& b) { EXPECT_EQ(b.alias, "0"); }},
        {R"({"alias": [1]})", ReadStatus::refused, [](const DeviceBaseInfo&) {}},
        {R"({"mobileAccess": 1})", ReadStatus::refused, [](const DeviceBaseInfo&) {}},
        {R"({"vShareChannels": [1, 2.9, true]})", ReadStatus::ok,
         [](const DeviceBaseInfo& b) { EXPECT_EQ(b.vShareChannels, (std::vector<int32_t>{1, 2, 1})); }},
        {R"({"vShareChannels": 3})", ReadStatus::refused, [](const DeviceBaseInfo&) {}},
        {R"({"id": 4294967296, "activateStatus": 4294967296})", ReadStatus::ok,
         [](const DeviceBaseInfo& b) {
             EXPECT_EQ(b.id, 4294967296LL);
             EXPECT_EQ(b.activateStatus, 0);
         }},
        {R"([1, 2])", ReadStatus::ok, [](const DeviceBaseInfo& b) { EXPECT_EQ(b.videoPort, 8080u); }},
        {R"({"sharedFromHalvo": true, "enableHATE": true, "devNameForNVD": "n"})", ReadStatus::ok,
         [](const DeviceBaseInfo& b) {
             EXPECT_TRUE(b.sharedFromHalvo);
             EXPECT_TRUE(b.enableHATE);
             EXPECT_EQ(b.devNameForNVD, "n");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        DeviceBaseInfo b;
        EXPECT_EQ(json::read(Json::parse(c.json), b), c.status);
        c.check(b);
    }
}

TEST(DeviceBaseInfo, ReadBackEqualsWhatWasWritten) {
    DeviceBaseInfo b;
    b.id = 0x123456789ALL;
    b.state = 0xFFFFFFFFu;
    b.type = -1;
    b.subType = 13;
    b.vShareChannels = {0, 3};
    b.alias = "前门 camera";
    b.password = "p";
    b.vSupportAIDetections = {1, 2, 3};
    b.wlanWds5g4Enable = 1;
    b.supportAIPluginRemoteUpgrade = true;
    DeviceBaseInfo back;
    ASSERT_EQ(json::read(Json::parse(json::dumpCompact(json::toJson(b))), back), ReadStatus::ok);
    EXPECT_TRUE(json::equalValues(b, back));
}

}  // namespace
