#include "net/gateway/device_config_request.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using knet::gateway::DeviceConfigRequest;

struct Case {
    const char* name;
    int mode;
    const char* deviceId;
    const char* deviceHost;
    const char* cloudDeviceId;
    const char* key;
    bool sendable;
};

class DeviceConfigRequestRoads : public testing::TestWithParam<Case> {};

TEST_P(DeviceConfigRequestRoads, KeyAndSendable) {
    const Case& c = GetParam();
    DeviceConfigRequest request;
    request.mode = c.mode;
    request.deviceId = c.deviceId;
    request.deviceHost = c.deviceHost;
    request.cloudDeviceId = c.cloudDeviceId;
    EXPECT_EQ(request.targetKey(), c.key);
    EXPECT_EQ(request.isSendable(), c.sendable);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceConfigRequestRoads,
    testing::Values(Case{"DeviceRoadWithAddress", 0, "", "192.168.1.2", "", "192.168.1.2", true},
                    Case{"DeviceRoadIdAndAddress", 0, "D1", "192.168.1.2", "", "D1", true},
                    Case{"DeviceRoadWithoutAddress", 0, "D1", "", "C1", "D1", false},
                    Case{"PassthroughWithCloudId", 1, "D1", "", "C1", "D1", true},
                    Case{"PassthroughWithoutCloudId", 1, "D1", "192.168.1.2", "", "D1", false},
                    Case{"CacheWithNothing", 2, "", "", "", "", true},
                    Case{"UnknownRoad", 5, "", "", "", "", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceConfigRequest, Defaults) {
    DeviceConfigRequest request;
    EXPECT_EQ(request.passthroughTimeoutMs, -1);
    EXPECT_EQ(request.passthroughKind, 0);
    EXPECT_EQ(request.cacheOperation, 0);
    EXPECT_FALSE(request.shareList);
    EXPECT_FALSE(request.veriCode);
    EXPECT_TRUE(request.token.empty());
}

}  // namespace
