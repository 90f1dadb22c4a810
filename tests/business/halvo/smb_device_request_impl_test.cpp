// The business device request channel's requests: which road, which
// device and owner, which passthrough kind and time-outs a parameter record
// gives, and the forwarding envelope for a camera behind a recorder.

#include "business/halvo/smb_device_request_impl.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "business/halvo/smb_device_comm_param.h"
#include "net/gateway/smb_device_config_request.h"

namespace {

using kbusiness::HalvoBusiness::SMBDeviceCommParam;
using kbusiness::HalvoBusiness::SMBDeviceRequestImpl;
using knet::gateway::DeviceGenericConfigRequest;
using knet::gateway::SMBDeviceConfigRequest;
using nlohmann::json;

const std::string kText = R"({"method":"get","video":{"name":["main"]}})";

std::shared_ptr<SMBDeviceConfigRequest> build(const std::shared_ptr<kbusiness::device::DeviceCommParam>& param,
                                              int timeoutMs = -1, const std::string& text = kText) {
    auto channel = std::make_shared<SMBDeviceRequestImpl>(param);
    return std::dynamic_pointer_cast<SMBDeviceConfigRequest>(channel->buildRequest(text, timeoutMs));
}

TEST(SMBDeviceRequestImpl, TimeoutGoesToTheRequestAndTheCloud) {
    auto param = std::make_shared<SMBDeviceCommParam>("IPC1", "", -1, false);
    const auto byDefault = build(param);
    ASSERT_TRUE(byDefault);
    EXPECT_EQ(byDefault->timeoutMs, 10000);
    EXPECT_EQ(byDefault->passthroughTimeoutMs, -1);
    const auto slow = build(param, 30000);
    EXPECT_EQ(slow->timeoutMs, 30000);
    EXPECT_EQ(slow->passthroughTimeoutMs, 30000);
}

TEST(SMBDeviceRequestImpl, FirstFlagThatIsSetPicksThePassthroughKind) {
    struct Case {
        const char* name;
        bool specDevConf, mediaEncrypt, encryptInfo, checkUserInfo;
        int32_t kind;
    };
    const Case cases[] = {
        {"Plain", false, false, false, false, SMBDeviceConfigRequest::kKindPlain},
        {"SpecialBeforeMedia", true, true, false, false, SMBDeviceConfigRequest::kKindSpecDevConf},
        {"Media", false, true, true, true, SMBDeviceConfigRequest::kKindMediaEncrypt},
        {"EncryptInfoBeforeUserCheck", false, false, true, true, SMBDeviceConfigRequest::kKindEncryptInfo},
        {"UserCheck", false, false, false, true, SMBDeviceConfigRequest::kKindCheckUserInfo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto param = std::make_shared<SMBDeviceCommParam>("IPC1", "NVR1", -1, false);
        param->specDevConf = c.specDevConf;
        param->veriCode = std::make_shared<std::string>("123456");
        param->mediaEncrypt = c.mediaEncrypt;
        param->encryptInfo = c.encryptInfo;
        param->checkUserInfo = c.checkUserInfo;
        const auto request = build(param);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->passthroughKind, c.kind);
        EXPECT_EQ(request->mode, DeviceGenericConfigRequest::kModePassthrough);
        // Only the special configuration carries the verification code.
        EXPECT_EQ(request->veriCode == param->veriCode, c.kind == SMBDeviceConfigRequest::kKindSpecDevConf);
    }
}

TEST(SMBDeviceRequestImpl, RecorderChannelIsAddressedThroughItsOwner) {
    struct Case {
        const char* name;
        bool channelMode;
        int32_t channel;
        const char* deviceId;
        const char* parentId;
        std::string body;
    };
    const std::string content = json::parse(kText).dump();
    const Case cases[] = {
        {"OwnDevice", false, 2, "IPC1", "NVR1", kText},
        {"FirstChannel", true, 0, "NVR1", "",
         R"({"channel":"1","content":)" + content + R"(,"destination":"ipc","method":"forward"})"},
        {"FourthChannel", true, 3, "NVR1", "",
         R"({"channel":"4","content":)" + content + R"(,"destination":"ipc","method":"forward"})"},
        {"NoChannel", true, -1, "NVR1", "",
         R"({"channel":"-1","content":)" + content + R"(,"destination":"ipc","method":"forward"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto request = build(std::make_shared<SMBDeviceCommParam>("IPC1", "NVR1", c.channel, c.channelMode));
        ASSERT_TRUE(request);
        EXPECT_EQ(request->deviceId, c.deviceId);
        EXPECT_EQ(request->parentId, c.parentId);
        ASSERT_TRUE(request->body);
        EXPECT_EQ(*request->body, c.body);
        EXPECT_TRUE(request->isSendable());
        EXPECT_EQ(request->targetKey(), c.deviceId);
    }
}

TEST(SMBDeviceRequestImpl, TextThatIsNotJsonTravelsAsTextInTheEnvelope) {
    const auto request = build(std::make_shared<SMBDeviceCommParam>("IPC1", "NVR1", 0, true), -1, "not {json");
    ASSERT_TRUE(request && request->body);
    const json envelope = json::parse(*request->body);
    EXPECT_EQ(envelope["content"], "not {json");
    EXPECT_EQ(envelope["method"], "forward");
}

TEST(SMBDeviceRequestImpl, DeviceReachedDirectlyGetsTheDeviceRoad) {
    auto param = std::make_shared<kbusiness::device::DeviceCommParam>();
    param->deviceId = "IPC1";
    param->directConnection = 1;
    param->host = "192.0.2.7";
    param->port = 8080;
    param->setToken("tok");
    const auto request = build(param);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->mode, DeviceGenericConfigRequest::kModeDevice);
    EXPECT_EQ(request->deviceHost, "192.0.2.7");
    EXPECT_EQ(request->port, 8080);
    EXPECT_EQ(request->token, "tok");
    EXPECT_EQ(request->deviceId, "");
    // The business cloud's service does not carry the device road.
    EXPECT_FALSE(request->isSendable());
}

}  // namespace
