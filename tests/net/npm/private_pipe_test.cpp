// The private-server road through the pipe manager's thread and the real
// protocol class: the management server (the simulated business cloud, by a
// rule) names a media server (the camera simulator's media road, which logs
// the request and echoes the stream), and the result's buffers carry the talk
// both ways.

#include "net/npm/private_pipe.h"

#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "tests/net/npm/real_road.h"
#include "tests/net/p2p/media_road_camera.h"
#include "tests/net/p2p/private_stream_server.h"
#include "tests/support/simulator.h"
#include "util/container/system_buffer.h"

namespace halvo::test::npm {
namespace {

using nlohmann::json;
using halvo::test::p2p::peekAll;

using halvo::test::p2p::PrivateStreamServer;

class PrivatePipeRoad : public ::testing::Test {
protected:
    // The management server answers the stream request with `reply`; the
    // pipe manager knows it as its private server.
    bool startServer(const json& reply) {
        if (!server_.start(reply)) return false;
        NPMServerInfo info;
        info.serverUrl = "https://127.0.0.1:" + std::to_string(server_.peers().port());
        info.cloudService = PrivateStreamServer::kCloudService;
        info.gateway = server_.gateway();
        road_.manager.setServerInfo(info, false);
        return road_.manager.start() == nullptr;
    }
    void TearDown() override {
        // The manager's pipes use the gateway: they go first.
        road_.manager.requestStop();
        road_.manager.join();
        server_.stop();
    }
    int32_t requestTalk() {
        return road_.request("1234", kPrivateBit, [](NetworkStartDetectArgs& args, NPMDevParam& dev) {
            args.numericDevId = 1234;
            args.streamType = 2;
            dev.deviceRecord.localVersion = "1.0";
        });
    }
    PipeResult firstResult() {
        std::lock_guard<std::mutex> lock(road_.results.mutex);
        return road_.results.got.at(0);
    }

    PrivateStreamServer server_;
    RealRoad road_;
};

TEST_F(PrivatePipeRoad, ResultCarriesTheTalkBothWays) {
    Simulator media(Simulator::Kind::Camera);
    ASSERT_TRUE(media.start({"--coap-port", "-1", "--media-port", "0"})) << media.error();
    ASSERT_TRUE(startServer(PrivateStreamServer::mediaReply(media.port("media")))) << server_.error();

    const int32_t id = requestTalk();
    ASSERT_TRUE(road_.results.waitFor(1));
    const PipeResult result = firstResult();
    ASSERT_EQ(result.errorCode, 0);
    EXPECT_EQ(result.pipeId, id);
    EXPECT_EQ(result.p2pType, kPrivateBit);
    ASSERT_TRUE(result.recvBuffer);
    ASSERT_TRUE(result.sendBuffer);

    const json asked = server_.peers().serverEntries(1).at(0);
    EXPECT_EQ(asked["path"], PrivateStreamServer::kPath);
    EXPECT_EQ(asked["body"], R"({"devId":"1234","requestType":"voiceIntercom"})");
    const auto lines = media.waitForLogLines(1);
    ASSERT_EQ(lines.size(), 1u);
    const json line = json::parse(lines[0], nullptr, false);
    EXPECT_EQ(line["target"], "/mediaservice?type=bidirection&connectionid=c/1");
    EXPECT_EQ(line["headers"]["X-Token"], "tok-1");

    // What the caller writes reaches the media server, whose echo comes back.
    const std::string talk = "talk-frame-1";
    result.sendBuffer->locked([&](kutil::container::SystemBuffer& b) { return b.writeString(talk); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string got;
    while (got.find(talk) == std::string::npos && std::chrono::steady_clock::now() < until) {
        std::unique_lock<std::mutex> lock(road_.results.mutex);
        road_.results.cond.wait_for(lock, std::chrono::milliseconds(20));
        lock.unlock();
        got = peekAll(*result.recvBuffer);
    }
    EXPECT_NE(got.find("stream-start\n" + talk), std::string::npos) << got;
    road_.manager.stopPipe(id, kAllKinds);
}

// A refusal by the management server ends the request once, with its code.
TEST_F(PrivatePipeRoad, RefusedStreamRequestIsAnsweredOnceWithItsCode) {
    ASSERT_TRUE(startServer({{"error_code", -40401}})) << server_.error();
    requestTalk();
    ASSERT_TRUE(road_.results.waitFor(1));
    EXPECT_EQ(firstResult().errorCode, -40401);
    // No second answer follows.
    EXPECT_FALSE(road_.results.waitFor(2, 1500));
}

}  // namespace
}  // namespace halvo::test::npm
