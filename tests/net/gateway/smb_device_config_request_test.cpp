#include "net/gateway/smb_device_config_request.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using knet::gateway::DeviceGenericConfigRequest;
using knet::gateway::HTTPRequest;
using knet::gateway::Request;
using knet::gateway::SMBDeviceConfigRequest;

struct KeyCase {
    const char* name;
    const char* deviceId;
    const char* deviceHost;
    const char* key;
};

class SMBDeviceConfigRequestKey : public testing::TestWithParam<KeyCase> {};

TEST_P(SMBDeviceConfigRequestKey, IdBeforeAddress) {
    SMBDeviceConfigRequest request;
    request.deviceId = GetParam().deviceId;
    request.deviceHost = GetParam().deviceHost;
    EXPECT_EQ(request.targetKey(), GetParam().key);
}

INSTANTIATE_TEST_SUITE_P(Cases, SMBDeviceConfigRequestKey,
                         testing::Values(KeyCase{"Both", "A", "B", "A"},
                                         KeyCase{"AddressOnly", "", "B", "B"},
                                         KeyCase{"IdOnly", "A", "", "A"},
                                         KeyCase{"Neither", "", "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SendableCase {
    const char* name;
    int mode;
    const char* deviceId;
    const char* deviceHost;
    bool sendable;
};

class SMBDeviceConfigRequestSendable : public testing::TestWithParam<SendableCase> {};

TEST_P(SMBDeviceConfigRequestSendable, ByRoad) {
    SMBDeviceConfigRequest request;
    request.mode = GetParam().mode;
    request.deviceId = GetParam().deviceId;
    request.deviceHost = GetParam().deviceHost;
    EXPECT_EQ(request.isSendable(), GetParam().sendable);
}

INSTANTIATE_TEST_SUITE_P(Cases, SMBDeviceConfigRequestSendable,
                         testing::Values(
                             // The business line never takes the device road, whatever it names.
                             SendableCase{"DeviceRoadWithEverything", 0, "A", "10.0.0.1", false},
                             SendableCase{"DeviceRoadEmpty", 0, "", "", false},
                             SendableCase{"PassthroughWithId", 1, "A", "", true},
                             SendableCase{"PassthroughAddressOnly", 1, "", "10.0.0.1", false},
                             SendableCase{"CacheEmpty", 2, "", "", true},
                             SendableCase{"UnknownRoad", 7, "", "", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SMBDeviceConfigRequest, Defaults) {
    auto request = std::make_shared<SMBDeviceConfigRequest>();
    EXPECT_EQ(request->mode, DeviceGenericConfigRequest::kModeDevice);
    EXPECT_EQ(request->transport, DeviceGenericConfigRequest::kTransportHTTP);
    EXPECT_EQ(request->timeoutMs, 10000);
    EXPECT_TRUE(request->host.empty());
    EXPECT_EQ(request->port, 0);
    EXPECT_EQ(request->passthroughTimeoutMs, -1);
    EXPECT_EQ(request->passthroughKind, 0);
    EXPECT_FALSE(request->veriCode);
    EXPECT_FALSE(request->coapCrypt);
    // It travels as a gateway request and is told apart by its class.
    std::shared_ptr<Request> base = request;
    EXPECT_NE(std::dynamic_pointer_cast<DeviceGenericConfigRequest>(base), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<HTTPRequest>(base), nullptr);
}

}  // namespace
