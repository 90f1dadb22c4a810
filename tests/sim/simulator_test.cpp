// The test-side handle on the simulators: start, ports from the ready file,
// the request log, and a camera reached through the simulated cloud.

#include "tests/support/simulator.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

namespace halvo::test {
namespace {

using nlohmann::json;

CommandResult postWithCurl(const std::string& url, const std::string& body,
                           const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {"curl", "-s", "--max-time", "60", "-X", "POST",
                                     "--data-binary", "@-"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(url);
    return runCommand(argv, body);
}

class SimulatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveProgram("curl")) GTEST_SKIP() << "curl is missing";
    }
};

TEST_F(SimulatorTest, CameraReportsItsPortsAndLogsEachRequest) {
    Simulator camera(Simulator::Kind::Camera);
    ASSERT_TRUE(camera.start()) << camera.error();
    ASSERT_GT(camera.port("http"), 0);
    ASSERT_GT(camera.port("coap"), 0);
    EXPECT_EQ(camera.port("nosuch"), -1);

    const std::string url = "http://127.0.0.1:" + std::to_string(camera.port("http"));
    const std::string request = R"({"method":"get","video":{"name":"main"}})";
    auto first = postWithCurl(url + "/", request);
    auto second = postWithCurl(url + "/stok=sim-token/ds", request);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(json::parse(first.out)["error_code"], 0);
    EXPECT_EQ(json::parse(second.out)["video"]["main"]["bitrate"], "2048");

    auto lines = camera.waitForLogLines(2);
    ASSERT_EQ(lines.size(), 2u) << camera.output();
    auto entry = json::parse(lines[1]);
    EXPECT_EQ(entry["path"], "/stok=sim-token/ds");
    EXPECT_EQ(entry["token"], "sim-token");
    EXPECT_EQ(entry["body"], request);
    EXPECT_EQ(entry["reply"], second.out);

    camera.stop();
    EXPECT_FALSE(camera.running());
}

TEST_F(SimulatorTest, CloudPassesRequestsToTheCameraOverHttps) {
    TestCA ca;
    ASSERT_TRUE(ca.ok()) << ca.error();
    auto cert = ca.issue("127.0.0.1", LeafNames{{}, {"127.0.0.1"}});
    ASSERT_TRUE(cert.ok);

    Simulator camera(Simulator::Kind::Camera);
    ASSERT_TRUE(camera.start({"--coap-port", "-1"})) << camera.error();
    Simulator cloud(Simulator::Kind::Server);
    ASSERT_TRUE(cloud.start({"--cert", cert.chainPath, "--key", cert.keyPath, "--device",
                             "SIMCAM0001=http://127.0.0.1:" + std::to_string(camera.port("http"))}))
        << cloud.error();
    ASSERT_GT(cloud.port("https"), 0);

    const std::string inner = R"({"method":"get","video":{"name":"minor"}})";
    auto reply = postWithCurl(
        "https://127.0.0.1:" + std::to_string(cloud.port("https")) + "/korrin/devConfig/v1/passthrough",
        R"({"devId":"SIMCAM0001","param":)" + inner + "}",
        {"--cacert", ca.certPath(), "-H", "Cookie: SIMSESSION=sim-cookie"});
    ASSERT_EQ(reply.exitCode, 0) << reply.err;
    auto envelope = json::parse(reply.out);
    EXPECT_EQ(envelope["error_code"], 0);
    EXPECT_EQ(envelope["result"]["responseData"]["video"]["minor"]["bitrate"], "256");

    auto cloudLines = cloud.waitForLogLines(1);
    ASSERT_EQ(cloudLines.size(), 1u) << cloud.output();
    auto entry = json::parse(cloudLines[0]);
    EXPECT_EQ(entry["headers"]["Cookie"], "SIMSESSION=sim-cookie");
    EXPECT_EQ(entry["cookie"]["state"], "ok");
    auto cameraLines = camera.waitForLogLines(1);
    ASSERT_EQ(cameraLines.size(), 1u);
    EXPECT_EQ(json::parse(json::parse(cameraLines[0])["body"].get<std::string>()), json::parse(inner));
}

TEST_F(SimulatorTest, StartFailsWithTheSimulatorsOwnWords) {
    Simulator camera(Simulator::Kind::Camera);
    EXPECT_FALSE(camera.start({"--scenario", "/nonexistent/scenario.json"}));
    EXPECT_NE(camera.error().find("scenario.json"), std::string::npos) << camera.error();
    EXPECT_FALSE(camera.running());
}

}  // namespace
}  // namespace halvo::test
