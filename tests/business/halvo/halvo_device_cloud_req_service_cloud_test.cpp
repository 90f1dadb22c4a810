// Device details from the simulated management platform over HTTPS, through
// the business cloud service: both versions, a multi-sensor camera and a
// recorder, and the replies that must not pass for details.

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "business/halvo/halvo_device_cloud_req_service.h"
#include "net/gateway/gateway_error.h"
#include "net/gateway/service_gateway.h"
#include "net/gateway/smb_cloud_service.h"
#include "net/gateway/smb_cloud_token_msg.h"
#include "tests/net/gateway/business_cloud_peers.h"
#include "tests/net/gateway/gateway_test_support.h"
#include "tests/support/log_capture.h"
#include "util/container/callback_message.h"

namespace {

using halvo::test::gateway::BusinessCloudPeers;
using kbusiness::HalvoBusiness::HalvoDeviceCloudReqService;
using kbusiness::HalvoBusiness::HalvoDeviceDetail;
using nlohmann::json;
namespace gwerror = knet::gateway::error;

json extraDevices() {
    return {
        {"devices",
         {{"WRONGTYPE01",
           {{"details_v1", {{"ip", "10.0.0.1"}, {"channel", "1"}}},
            {"details_v2", {{"ip", "10.0.0.1"}, {"deviceStatus", "online"}}}}},
          {"NONJSON01", {{"details_v2", {{"ip", "10.0.0.2"}}}}}}},
        {"rules",
         json::array({{{"match", {{"body_contains", "NONJSON01"}}}, {"fault", "non_json"}}})},
    };
}

class DeviceDetailsFromTheCloud : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peers_.start(json::object(), extraDevices())) << peers_.error();
        gateway_ = std::make_shared<halvo::test::gateway::InspectableGateway>();
        ASSERT_TRUE(gateway_->start());
        gateway_->registerService(
            HalvoDeviceCloudReqService::kServiceName,
            knet::gateway::SMBCloudService::create("https://127.0.0.1", peers_.port(),
                                                   halvo::test::gateway::kBusinessCloudPattern));
        setCookie(halvo::test::gateway::kGoodCookie);
        service_ = HalvoDeviceCloudReqService::create(gateway_);
    }
    void TearDown() override { gateway_->stop(); }

    // Posts the cookie and waits until the worker has applied it, so that
    // no request sent afterwards can go out before it.
    void setCookie(const std::string& cookie) {
        gateway_->postServiceConfig(HalvoDeviceCloudReqService::kServiceName,
                                    std::make_shared<knet::gateway::SMBCloudTokenMsg>(cookie));
        halvo::test::gateway::Gate applied;
        auto message = kutil::container::CallbackMessage::create();
        message->callback = [&applied](std::shared_ptr<kutil::container::Message>) {
            applied.open();
        };
        gateway_->post(message);
        ASSERT_TRUE(applied.wait());
    }

    BusinessCloudPeers peers_;
    std::shared_ptr<halvo::test::gateway::InspectableGateway> gateway_;
    std::shared_ptr<HalvoDeviceCloudReqService> service_;
};

TEST_F(DeviceDetailsFromTheCloud, SecondVersionOfAMultiSensorCamera) {
    HalvoDeviceDetail detail;
    ASSERT_EQ(service_->getDeviceDetail(true, "SIMCAM0001", detail), 0);
    EXPECT_EQ(detail.mac, "9c-53-22-10-20-30");
    EXPECT_EQ(detail.firmwareVersion, "1.4.2 Build 231208");
    EXPECT_EQ(detail.hardwareVersion, "2.0");
    EXPECT_EQ(detail.password, "sim-device-password");
    EXPECT_EQ(detail.deviceType, "");
    ASSERT_EQ(detail.channelInfos.size(), 2u);
    EXPECT_EQ(detail.channelInfos[0].channelName, "Panorama");
    EXPECT_EQ(detail.channelInfos[1].channelId, 2);
    EXPECT_EQ(detail.channelInfos[1].sensorType, "ptz");

    auto entries = peers_.serverEntries(1);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["path"], "/korrin/deviceManager/v2/getDeviceDetails");
    EXPECT_EQ(entries[0]["body"], R"({"deviceIndex":"SIMCAM0001"})");
    EXPECT_EQ(entries[0]["cookie"]["state"], "ok");
}

TEST_F(DeviceDetailsFromTheCloud, FirstVersionOfARecorderWithItsCameras) {
    HalvoDeviceDetail detail;
    ASSERT_EQ(service_->getDeviceDetail(false, "SIMNVR0001", detail), 0);
    EXPECT_EQ(detail.deviceType, "SMART.NVR");
    EXPECT_EQ(detail.mac, "9c-53-22-40-50-60");
    EXPECT_EQ(detail.ipcNum, 2);
    ASSERT_EQ(detail.ipcList.size(), 2u);
    EXPECT_EQ(detail.ipcList[0].deviceId, "SIMIPC0001");
    EXPECT_EQ(detail.ipcList[1].channel, 2);
    EXPECT_TRUE(detail.channelInfos.empty());
    auto entries = peers_.serverEntries(1);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["body"], R"({"devId":"SIMNVR0001"})");
}

TEST_F(DeviceDetailsFromTheCloud, SecretsStayOutOfTheMostVerboseLog) {
    halvo::test::LogCapture log;
    HalvoDeviceDetail detail;
    ASSERT_EQ(service_->getDeviceDetail(true, "SIMCAM0001", detail), 0);
    ASSERT_EQ(detail.password, "sim-device-password");
    const std::string lines = log.take();
    EXPECT_NE(lines.find("getDeviceDetails"), std::string::npos) << "the exchange was logged";
    EXPECT_EQ(lines.find("sim-device-password"), std::string::npos);
    EXPECT_EQ(lines.find("sim-cookie"), std::string::npos);
    EXPECT_NE(lines.find("\"password\":\"***\""), std::string::npos)
        << "the reply was logged, masked";
}

struct FailureCase {
    const char* name;
    bool version2;
    const char* deviceId;
    int32_t code;
};

class DeviceDetailFailures : public DeviceDetailsFromTheCloud,
                             public testing::WithParamInterface<FailureCase> {};

TEST_P(DeviceDetailFailures, SameCodeSynchronousAndAsynchronous) {
    const FailureCase& c = GetParam();
    HalvoDeviceDetail detail;
    detail.ip = "before";
    EXPECT_EQ(service_->getDeviceDetail(c.version2, c.deviceId, detail), c.code);
    EXPECT_EQ(detail.ip, "before");

    std::mutex mutex;
    std::condition_variable cond;
    bool done = false;
    int32_t asyncCode = 0;
    std::string asyncIp = "unset";
    service_->getDeviceDetailAsync(c.version2, c.deviceId, [&](int32_t code, HalvoDeviceDetail& d) {
        std::lock_guard<std::mutex> lock(mutex);
        asyncCode = code;
        asyncIp = d.ip;
        done = true;
        cond.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cond.wait_for(lock, std::chrono::seconds(60), [&] { return done; }));
    EXPECT_EQ(asyncCode, c.code);
    EXPECT_EQ(asyncIp, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceDetailFailures,
    testing::Values(
        FailureCase{"NotJson", true, "NONJSON01", gwerror::kReplyNotJson},
        FailureCase{"WrongTypeSecondVersion", true, "WRONGTYPE01", gwerror::kReplyNotJson},
        FailureCase{"WrongTypeFirstVersion", false, "WRONGTYPE01", gwerror::kReplyNotJson},
        FailureCase{"UnknownDevice", true, "NOSUCHDEVICE", -80301}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceDetailsFromTheCloud, ExpiredCookieReachesTheCaller) {
    setCookie(halvo::test::gateway::kExpiredCookie);
    HalvoDeviceDetail detail;
    EXPECT_EQ(service_->getDeviceDetail(true, "SIMCAM0001", detail), -82402);
    EXPECT_EQ(detail.ip, "");
    auto entries = peers_.serverEntries(1);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["cookie"]["state"], "expired");
}

}  // namespace
