// The business device request channel end to end: the business gateway
// (as after a login to a management server) passes requests through the
// simulated cloud to the simulated recorder, which hands the forwarded
// ones to the cameras on its channels.

#include "business/halvo/smb_device_request_impl.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>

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
using kbusiness::HalvoBusiness::SMBDeviceRequestImpl;
using nlohmann::json;

// The cloud's id of the simulated recorder.
constexpr const char* kRecorder = "SIMCAM0001";
// Modules that the recorder's scenario below gives faults.
constexpr const char* kRefusedModule = "osd";
constexpr const char* kNonJsonModule = "audio";
constexpr int32_t kCameraRefusal = -40210;

std::string request(const std::string& module, const std::string& section) {
    return json{{"method", "get"}, {module, {{"name", json::array({section})}}}}.dump();
}

// The default recorder with two cameras; the camera on channel 2 refuses
// kRefusedModule with a code of its own, and the recorder answers a
// forwarded kNonJsonModule request with text that is not JSON.
json recorderScenario() {
    std::ifstream in(halvo::test::Simulator::simDir() + "/camera/scenarios/recorder.json");
    std::stringstream text;
    text << in.rdbuf();
    json scenario = json::parse(text.str(), nullptr, false);
    if (!scenario.is_object()) return json();
    scenario["channels"]["2"]["rules"] =
        json::array({{{"match", {{"module", kRefusedModule}}}, {"error_code", kCameraRefusal}}});
    scenario["rules"] =
        json::array({{{"match", {{"method", "forward"}, {"module", kNonJsonModule}}}, {"fault", "non_json"}}});
    return scenario;
}

class SMBDeviceRequestSimTest : public ::testing::TestWithParam<bool> {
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

    // One request through a fresh channel, synchronous or asynchronous.
    DeviceResponse send(int32_t channel, bool forwarded, const std::string& text) {
        auto param = std::make_shared<SMBDeviceCommParam>(forwarded ? "IPC-ON-CHANNEL" : kRecorder,
                                                          forwarded ? kRecorder : "", channel, forwarded);
        auto impl = std::make_shared<SMBDeviceRequestImpl>(param, cloud_.context->gateway());
        if (!GetParam()) return impl->sendSync(text, 1, -1);
        std::promise<DeviceResponse> done;
        auto future = done.get_future();
        impl->sendAsync(text, [&done](DeviceResponse& reply) { done.set_value(reply); }, 1, -1);
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "no callback";
            // The callback still refers to `done`; the channel goes first.
            impl->markCancelled();
            impl.reset();
            return DeviceResponse();
        }
        return future.get();
    }

    // What the recorder received for the last request.
    json lastRecorderRequest(size_t count) {
        const auto lines = peers_.camera().waitForLogLines(count);
        if (lines.size() < count) return json();
        return json::parse(json::parse(lines[count - 1])["body"].get<std::string>(), nullptr, false);
    }

    BusinessCloudPeers peers_;
    halvo::test::gateway::SimCloudContext cloud_;
};

TEST_P(SMBDeviceRequestSimTest, CameraBehindTheRecorderAnswersThroughTheEnvelope) {
    const std::string text = request("device_info", "basic_info");
    const DeviceResponse reply = send(0, true, text);
    EXPECT_EQ(reply.code, 0);
    const json body = json::parse(reply.body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << reply.body;
    EXPECT_EQ(body["device_info"]["basic_info"]["dev_id"], "SIMIPC0001");
    // The unwrapped body is the camera's reply in compact form.
    EXPECT_EQ(reply.body, body.dump());

    const json envelope = lastRecorderRequest(1);
    EXPECT_EQ(envelope, json({{"channel", "1"}, {"content", json::parse(text)}, {"destination", "ipc"},
                              {"method", "forward"}}));
    // The cloud was asked to deliver it to the recorder, without a parent.
    const auto server = peers_.serverEntries(1);
    ASSERT_EQ(server.size(), 1u);
    const json passthrough = json::parse(server[0]["body"].get<std::string>(), nullptr, false);
    EXPECT_EQ(passthrough.value("devId", ""), kRecorder) << passthrough.dump();
    EXPECT_FALSE(passthrough.contains("parentId"));
}

TEST_P(SMBDeviceRequestSimTest, RecorderRepliesAreUnwrappedWithTheirCodes) {
    struct Case {
        const char* name;
        int32_t channel;
        std::string text;
        int32_t code;
    };
    const Case cases[] = {
        {"SecondCamera", 1, request("video", "main"), 0},
        {"CameraRefuses", 1, request(kRefusedModule, "font"), kCameraRefusal},
        // No camera on that channel: the recorder's reply has no "content".
        {"NoCameraThere", 6, request("video", "main"), knet::gateway::error::kReplyMemberMissing},
        // The cloud hands the recorder's text on as a JSON string, which
        // has neither member either.
        {"RecorderSendsText", 0, request(kNonJsonModule, "mic"), knet::gateway::error::kReplyMemberMissing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DeviceResponse reply = send(c.channel, true, c.text);
        EXPECT_EQ(reply.code, c.code) << reply.body;
        if (c.code == 0) {
            EXPECT_EQ(json::parse(reply.body)["video"]["main"]["resolution"], "2560*1440");
        } else if (c.code == kCameraRefusal) {
            EXPECT_EQ(json::parse(reply.body)["error_code"], kCameraRefusal);
        }
    }
}

TEST_P(SMBDeviceRequestSimTest, RecorderItselfIsAskedWithoutAnEnvelope) {
    const std::string text = request("device_info", "basic_info");
    const DeviceResponse reply = send(-1, false, text);
    EXPECT_EQ(reply.code, 0);
    EXPECT_EQ(json::parse(reply.body)["device_info"]["basic_info"]["dev_id"], "SIMNVR0001");
    EXPECT_EQ(lastRecorderRequest(1), json::parse(text));
}

TEST_P(SMBDeviceRequestSimTest, GatewayThatIsGoneAnswersAtOnce) {
    auto param = std::make_shared<SMBDeviceCommParam>("IPC-ON-CHANNEL", kRecorder, 0, true);
    std::weak_ptr<knet::gateway::ServiceGateway> gateway = cloud_.context->gateway();
    auto impl = std::make_shared<SMBDeviceRequestImpl>(param, cloud_.context->gateway());
    cloud_.close();
    ASSERT_TRUE(gateway.expired());
    if (!GetParam()) {
        EXPECT_EQ(impl->sendSync(request("video", "main"), 1, -1).code,
                  knet::gateway::error::kServiceNotRegistered);
    } else {
        int32_t code = 0;
        EXPECT_EQ(impl->sendAsync(request("video", "main"), [&code](DeviceResponse& reply) { code = reply.code; },
                                  1, -1),
                  0u);
        EXPECT_EQ(code, knet::gateway::error::kServiceNotRegistered);
    }
}

INSTANTIATE_TEST_SUITE_P(SyncAndAsync, SMBDeviceRequestSimTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Async" : "Sync";
                         });

}  // namespace
