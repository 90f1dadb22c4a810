// A version-1 region's devices with permissions, read into their records.

#include "business/halvo/permission_device_list_reply.h"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "business/halvo/cloud_reply_reader.h"
#include "tests/business/halvo/device_list_fixtures.h"
#include "tests/business/halvo/mutated_reply.h"

namespace {

using kbusiness::HalvoBusiness::kCloudReplyUnreadable;
using kbusiness::HalvoBusiness::readCloudReply;
using kbusiness::HalvoBusiness::deviceList::PermissionDeviceListReply;
using nlohmann::json;

TEST(PermissionDeviceListReply, FixtureDumpsEveryMemberAsSent) {
    halvo::test::platform::expectFixtureDumpsAsJqSeesIt<PermissionDeviceListReply>("region_devices",
                                                                                   "{result: .result}");
}

TEST(PermissionDeviceListReply, MissingMembersKeepTheirDefaults) {
    PermissionDeviceListReply reply;
    ASSERT_EQ(readCloudReply("test", R"({"error_code":0,"result":[{"devId":"a","channel":null}]})", reply), 0);
    ASSERT_EQ(reply.result.size(), 1u);
    EXPECT_EQ(reply.result[0].channel, -1);
    EXPECT_TRUE(reply.result[0].permissionList.empty());
    PermissionDeviceListReply none;
    EXPECT_EQ(readCloudReply("test", R"({"error_code":0})", none), 0);
    EXPECT_TRUE(none.result.empty());
}

TEST(PermissionDeviceListReply, WrongKindsRefuseTheReply) {
    const struct {
        const char* pointer;
        json value;
    } rows[] = {
        {"/result", json::object()},
        {"/result/0", "x"},
        {"/result/0/deviceStatus", "1"},
        {"/result/0/channel", "3"},
        {"/result/0/permissionList", {"0"}},
        {"/result/0/permissionList", 0},
        {"/result/0/devId", 5},
        {"/result/0/previewCapabilityVo", json::array()},
        {"/result/0/previewCapabilityVo/download", "video"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.pointer) + " = " + row.value.dump());
        json body = {{"error_code", 0}, {"result", {{{"devId", "a"}, {"previewCapabilityVo", json::object()}}}}};
        body[json::json_pointer(row.pointer)] = row.value;
        PermissionDeviceListReply reply;
        reply.result.resize(1);
        reply.result[0].devId = "held";
        EXPECT_EQ(readCloudReply("test", body.dump(), reply), kCloudReplyUnreadable);
        ASSERT_EQ(reply.result.size(), 1u);
        EXPECT_EQ(reply.result[0].devId, "held");
    }
}

TEST(PermissionDeviceListReply, MutatedRepliesAreReadWholeOrNotAtAll) {
    const json base = json::parse(halvo::test::platform::deviceListFixture("region_devices.reply.json"));
    halvo::test::platform::expectDamagedRepliesReadWholeOrNotAtAll<PermissionDeviceListReply>(
        base,
        [] {
            PermissionDeviceListReply held;
            held.result.resize(1);
            held.result[0].devId = "held";
            return held;
        },
        [](const PermissionDeviceListReply&) {});
}

}  // namespace
