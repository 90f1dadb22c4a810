// The business request channel end to end: requests through the simulated
// business cloud to the simulated recorder, and in channel mode to the
// cameras behind it; a channel without parameters sends nothing.

#include "business/halvo/smb_device_request.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "business/device/basic_info_dev_comm.h"
#include "business/device/device_reply.h"
#include "business/device/device_request_error.h"
#include "business/halvo/smb_device_comm_param.h"
#include "net/gateway/gateway_error.h"
#include "tests/net/gateway/business_cloud_peers.h"
#include "tests/net/gateway/sim_cloud_context.h"
#include "tests/support/simulator.h"

namespace {

using halvo::test::gateway::BusinessCloudPeers;
using kbusiness::device::DeviceResponse;
using kbusiness::HalvoBusiness::SMBDeviceCommParam;
using kbusiness::HalvoBusiness::SMBDeviceRequest;
using nlohmann::json;

constexpr const char* kRecorder = "SIMCAM0001";

std::string request(const std::string& module, const std::string& section) {
    return json{{"method", "get"}, {module, {{"name", json::array({section})}}}}.dump();
}

json recorderScenario() {
    std::ifstream in(halvo::test::Simulator::simDir() + "/camera/scenarios/recorder.json");
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str(), nullptr, false);
}

class SMBDeviceRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        const json scenario = recorderScenario();
        ASSERT_TRUE(scenario.is_object());
        ASSERT_TRUE(peers_.start(scenario)) << peers_.error();
        ASSERT_TRUE(cloud_.open(peers_.port()));
    }
    void TearDown() override {
        cloud_.close();
    }

    std::shared_ptr<SMBDeviceRequest> channel(int32_t channel, bool forwarded) {
        auto param = std::make_shared<SMBDeviceCommParam>(forwarded ? "IPC-ON-CHANNEL" : kRecorder,
                                                          forwarded ? kRecorder : "", channel, forwarded);
        return std::make_shared<SMBDeviceRequest>(param, cloud_.context->gateway());
    }

    BusinessCloudPeers peers_;
    halvo::test::gateway::SimCloudContext cloud_;
};

TEST_F(SMBDeviceRequestTest, ReachesTheRecorderAndTheCamerasBehindIt) {
    auto recorder = channel(-1, false);
    const DeviceResponse own = recorder->send(request("device_info", "basic_info"), 1, -1);
    ASSERT_EQ(own.code, 0) << own.body;
    EXPECT_EQ(json::parse(own.body)["device_info"]["basic_info"]["dev_id"], "SIMNVR0001");
    EXPECT_EQ(kbusiness::device::getDeviceReplyErrorCode(own), 0);

    auto camera = channel(0, true);
    const DeviceResponse forwarded = camera->send(request("device_info", "basic_info"), 1, -1);
    ASSERT_EQ(forwarded.code, 0) << forwarded.body;
    EXPECT_EQ(json::parse(forwarded.body)["device_info"]["basic_info"]["dev_id"], "SIMIPC0001");

    // Asynchronous: nobody keeps the channel's implementation, yet the
    // callback is reached.
    std::promise<DeviceResponse> done;
    auto future = done.get_future();
    EXPECT_NE(camera->sendAsync(request("video", "main"), [&done](DeviceResponse& r) { done.set_value(r); }, 1, -1),
              0u);
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const DeviceResponse async = future.get();
    EXPECT_EQ(async.code, 0);
    EXPECT_EQ(json::parse(async.body)["video"]["main"]["resolution"], "1920*1080");  // the first camera

    // What reached the recorder: its own request, then the envelopes.
    const auto lines = peers_.camera().waitForLogLines(3);
    ASSERT_EQ(lines.size(), 3u);
    const json envelope = json::parse(json::parse(lines[1])["body"].get<std::string>());
    EXPECT_EQ(envelope["method"], "forward");
    EXPECT_EQ(envelope["channel"], "1");
    EXPECT_EQ(envelope["destination"], "ipc");

    EXPECT_EQ(camera->getRequestId(), 0);
    camera->cancel();
    EXPECT_FALSE(camera->isCancelled());
    EXPECT_EQ(camera->login().code, 0);
}

TEST_F(SMBDeviceRequestTest, WithoutParametersNothingIsSent) {
    auto empty = std::make_shared<SMBDeviceRequest>(nullptr, cloud_.context->gateway());
    const DeviceResponse reply = empty->send(request("video", "main"), 1, -1);
    EXPECT_EQ(reply.code, 0);
    EXPECT_TRUE(reply.body.empty());
    bool called = false;
    EXPECT_EQ(empty->sendAsync(request("video", "main"), [&called](DeviceResponse&) { called = true; }, 1, -1), 0u);
    EXPECT_FALSE(called);
    EXPECT_EQ(empty->getRequestId(), 0);
    empty->cancel();

    // A request function on it: the device check first, then the channel's.
    kbusiness::device::BasicInfoDevComm comm;
    EXPECT_EQ(comm.setExtraLongStorage(empty, nullptr, true, 1), kbusiness::device::error::kDeviceMissing);
    EXPECT_EQ(comm.setExtraLongStorage(empty, std::make_shared<kbusiness::device::DeviceInfo>("d"), true, 1),
              kbusiness::device::error::kChannelMissing);

    // The one request that follows is the first the recorder sees.
    ASSERT_EQ(channel(-1, false)->send(request("video", "main"), 1, -1).code, 0);
    const auto lines = peers_.camera().waitForLogLines(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(json::parse(json::parse(lines[0])["body"].get<std::string>()), json::parse(request("video", "main")));
    EXPECT_EQ(peers_.camera().logLines().size(), 1u);
}

TEST_F(SMBDeviceRequestTest, TwoThreadsOnOneChannelGetTheirOwnReplies) {
    auto camera = channel(1, true);
    DeviceResponse a;
    DeviceResponse b;
    std::thread first([&] { a = camera->send(request("video", "main"), 1, -1); });
    std::thread second([&] { b = camera->send(request("device_info", "basic_info"), 1, -1); });
    first.join();
    second.join();
    ASSERT_EQ(a.code, 0) << a.body;
    ASSERT_EQ(b.code, 0) << b.body;
    EXPECT_TRUE(json::parse(a.body).contains("video"));
    EXPECT_TRUE(json::parse(b.body).contains("device_info"));
}

TEST_F(SMBDeviceRequestTest, GatewayThatIsGoneAnswersAtOnce) {
    auto camera = channel(0, true);
    cloud_.close();
    EXPECT_EQ(camera->send(request("video", "main"), 1, -1).code, knet::gateway::error::kServiceNotRegistered);
    int32_t code = 0;
    EXPECT_EQ(camera->sendAsync(request("video", "main"), [&code](DeviceResponse& r) { code = r.code; }, 1, -1), 0u);
    EXPECT_EQ(code, knet::gateway::error::kServiceNotRegistered);
}

}  // namespace
