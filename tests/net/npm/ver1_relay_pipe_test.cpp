// The relay road through the pipe manager's own thread and the real
// protocol generator: the device is asked through the consumer cloud's
// passthrough (both simulated), pushes its stream to the simulated relay,
// and the relay joins it to the pipe's stream request.

#include "net/npm/ver1_relay_pipe.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

#include "tests/net/aio/tcp_peers.h"
#include "tests/net/aio/tls_peers.h"
#include "tests/net/npm/real_road.h"
#include "tests/net/p2p/consumer_cloud_road.h"
#include "tests/support/simulator.h"

namespace halvo::test::npm {
namespace {

using nlohmann::json;
using halvo::test::p2p::ConsumerCloudRoad;

constexpr const char* kCloudService = "relay.cloud";
constexpr const char* kDeviceService = "relay.device";

std::string randomBytes(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    std::mt19937 random(seed);
    for (auto& c : out) c = static_cast<char>(random());
    return out;
}

std::string md5Of(const std::string& data) {
    StreamDigest digest;
    digest.add(data.data(), data.size());
    return digest.hex();
}

// Takes what the buffer holds.
std::string drain(knet::p2p::LockedBuffer& buffer) {
    return buffer.locked([](kutil::container::SystemBuffer& b) {
        std::string out(static_cast<size_t>(b.readableSize()), '\0');
        if (!out.empty()) {
            b.peek(0, static_cast<int32_t>(out.size()), &out[0]);
            b.consume(static_cast<int32_t>(out.size()));
        }
        return out;
    });
}

class RelayPipeRoad : public ::testing::Test {
protected:
    // The relay first (the camera's pushes go to it), then the camera with
    // its relay agent behind the cloud, then the manager.
    void start(size_t streamBytes) {
        const auto& cert = localhostCertificate();
        ASSERT_TRUE(cert.ok);
        stream_ = randomBytes(streamBytes, 63);
        std::ofstream(cloud_.dir.file("stream.bin"), std::ios::binary) << stream_;
        std::ofstream(cloud_.dir.file("relay.json")) << json{{"join", true}}.dump();
        ASSERT_TRUE(relay_.start({"--cert", cert.chainPath, "--key", cert.keyPath, "--scenario",
                                  cloud_.dir.file("relay.json")}))
            << relay_.error();
        json agent = {{"cookie", "rk%3D1"}};
        if (streamBytes > 0) agent["stream"] = cloud_.dir.file("stream.bin");
        ASSERT_NO_FATAL_FAILURE(cloud_.start({{"relay", agent}}, kCloudService, kDeviceService));

        NPMServerInfo info;
        info.token = "account-token";
        info.cloudService = kCloudService;
        info.deviceService = kDeviceService;
        info.gateway = cloud_.gateway;
        ServerRecord record;
        record.relayHttpServer = "localhost:" + std::to_string(relay_.port("http"));
        record.relayHttpsServer = "localhost:" + std::to_string(relay_.port("https"));
        info.serverRecords[ConsumerCloudRoad::kDeviceId] = record;
        road_.manager.setServerInfo(info, false);
        knet::p2p::P2PClientInfo client;
        client.uuid = "uuid-relay";
        client.category = "Surveillance";
        client.appVer = "1.0.0";
        road_.manager.setClientInfo(client);
        ASSERT_EQ(road_.manager.start(), nullptr);
    }
    void TearDown() override { cloud_.stop(); }

    int32_t request(const std::string& relayVersion, int32_t streamType) {
        return road_.request(ConsumerCloudRoad::kDeviceId, kRelayBit,
                             [&](NetworkStartDetectArgs& args, NPMDevParam& dev) {
                                 args.streamType = streamType;
                                 args.resolution = 0;
                                 args.channels = {};
                                 dev.deviceRecord.deviceId = ConsumerCloudRoad::kDeviceId;
                                 dev.deviceRecord.requestTargetId = ConsumerCloudRoad::kDeviceId;
                                 dev.deviceRecord.relayVersion = relayVersion;
                                 dev.deviceRecord.relayServerVersion = "1.0";
                             });
    }
    PipeResult firstResult() {
        EXPECT_TRUE(road_.results.waitFor(1));
        std::lock_guard<std::mutex> lock(road_.results.mutex);
        return road_.results.got.empty() ? PipeResult{} : road_.results.got[0];
    }
    // The relay's log entries of one kind.
    std::vector<json> relayEntries(const std::string& event) const {
        std::vector<json> out;
        for (const auto& line : relay_.logLines()) {
            auto entry = json::parse(line, nullptr, false);
            if (entry.value("event", "") == event) out.push_back(entry);
        }
        return out;
    }
    std::vector<json> agentEntries(const std::string& event) const {
        std::vector<json> out;
        for (const auto& line : cloud_.camera.logLines()) {
            auto entry = json::parse(line, nullptr, false);
            if (entry.value("road", "") == "relay" && entry.value("event", "") == event) out.push_back(entry);
        }
        return out;
    }

    ConsumerCloudRoad cloud_;
    Simulator relay_{Simulator::Kind::Relay};
    RealRoad road_;
    std::string stream_;
};

TEST_F(RelayPipeRoad, LiveStreamOfVersion13ArrivesWhole) {
    ASSERT_NO_FATAL_FAILURE(start(1 << 20));
    const int32_t id = request("1.3", 0);
    const PipeResult result = firstResult();
    ASSERT_EQ(result.errorCode, 0);
    EXPECT_EQ(result.pipeId, id);
    EXPECT_EQ(result.p2pType, kRelayBit);
    ASSERT_TRUE(result.recvBuffer);
    ASSERT_TRUE(result.sendBuffer);
    // Version 1.3 streams once the caller sends its first part.
    const std::string part = "--start-part--\r\n\r\n";
    ASSERT_EQ(result.sendBuffer->locked([&](kutil::container::SystemBuffer& b) {
        return b.write(part.data(), static_cast<int32_t>(part.size()));
    }), nullptr);
    std::string got;
    EXPECT_TRUE(eventually([&] {
        got += drain(*result.recvBuffer);
        return got.size() >= stream_.size();
    })) << got.size();
    EXPECT_EQ(md5Of(got), md5Of(stream_));

    const auto requests = relayEntries("request");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(requests[0]["headers"]["Content-Type"], "multipart/mixed;boundary=" + std::string(Pipe::kStreamBoundary));
    EXPECT_EQ(requests[0]["headers"]["Cookie"], "rk=1");
    const auto asked = agentEntries("request");
    ASSERT_GE(asked.size(), 2u);
    EXPECT_EQ(asked[0]["action"], "request_relay");
    EXPECT_EQ(asked[0]["fields"]["relay_req_url"], requests[0]["target"]);
    EXPECT_EQ(asked.back()["action"], "is_relay_prepared");
    EXPECT_EQ(relayEntries("joined").size(), 1u);

    ASSERT_EQ(road_.manager.stopPipe(id, kAllKinds), nullptr);
    EXPECT_TRUE(eventually([&] { return !relayEntries("closed").empty(); }));
}

TEST_F(RelayPipeRoad, TalkOfVersion12SendsItsPreambleThenAudio) {
    ASSERT_NO_FATAL_FAILURE(start(0));
    const int32_t id = request("1.2", 2);
    const PipeResult result = firstResult();
    ASSERT_EQ(result.errorCode, 0);
    EXPECT_EQ(result.pipeId, id);
    EXPECT_EQ(result.p2pType, kRelayBit);
    ASSERT_TRUE(result.sendBuffer);
    const std::string audio = randomBytes(64 * 1024, 12);
    size_t sent = 0;
    EXPECT_TRUE(eventually([&] {
        sent += result.sendBuffer->locked([&](kutil::container::SystemBuffer& b) {
            const int32_t room = std::min<int32_t>(b.writableSize(), static_cast<int32_t>(audio.size() - sent));
            if (room > 0 && b.write(audio.data() + sent, room) != nullptr) return 0;
            return room > 0 ? room : 0;
        });
        return sent == audio.size();
    }));
    // The device hears the audio the relay passed down.
    EXPECT_TRUE(eventually([&] {
        const auto talk = agentEntries("talk");
        return !talk.empty() && talk.back()["bytes"] == audio.size();
    }));
    EXPECT_EQ(agentEntries("talk").back()["md5"], md5Of(audio));
    const auto requests = relayEntries("request");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(requests[0]["headers"]["Content-Type"], "audio/basic");
    EXPECT_EQ(requests[0]["body_length"], 56);
    EXPECT_EQ(agentEntries("request")[0]["fields"]["streamType"], 2);
    ASSERT_EQ(road_.manager.stopPipe(id, kAllKinds), nullptr);
}

}  // namespace
}  // namespace halvo::test::npm
