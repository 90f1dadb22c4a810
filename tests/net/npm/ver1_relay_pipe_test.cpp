// The relay road through the pipe manager's own thread and the real
// protocol generator: the device is asked through the consumer cloud's
// passthrough (both simulated), pushes its stream to the simulated relay,
// and the relay joins it to the pipe's stream request.

#include "net/npm/ver1_relay_pipe.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

#include "net/gateway/biz_cloud_service.h"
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
constexpr const char* kBizService = "relay.biz";

class RelayPipeRoad : public ::testing::Test {
protected:
    struct Setup {
        size_t streamBytes = 0;
        json relayScenario = {{"join", true}};  // relay A's
        bool secondRelay = false;               // start relay B too
        // The relay master's answers; {A} and {B} stand for the relays' ports.
        json masterAnswers = nullptr;
    };

    // The relays first (the camera's pushes go to them), then the camera
    // with its relay agent behind the cloud, then the manager.
    void start(size_t streamBytes) {
        Setup setup;
        setup.streamBytes = streamBytes;
        start(setup);
    }
    void start(const Setup& setup) {
        const auto& cert = localhostCertificate();
        ASSERT_TRUE(cert.ok);
        stream_ = randomBytes(setup.streamBytes, 63);
        std::ofstream(cloud_.dir.file("stream.bin"), std::ios::binary) << stream_;
        json relayScenario = setup.relayScenario;
        if (relayScenario.value("stream", "") == "{stream}") relayScenario["stream"] = cloud_.dir.file("stream.bin");
        std::ofstream(cloud_.dir.file("relay.json")) << relayScenario.dump();
        std::ofstream(cloud_.dir.file("relay-b.json")) << json{{"join", true}}.dump();
        const std::vector<std::string> tls = {"--cert", cert.chainPath, "--key", cert.keyPath, "--scenario"};
        auto args = tls;
        args.push_back(cloud_.dir.file("relay.json"));
        ASSERT_TRUE(relay_.start(args)) << relay_.error();
        if (setup.secondRelay) {
            args = tls;
            args.push_back(cloud_.dir.file("relay-b.json"));
            ASSERT_TRUE(relayB_.start(args)) << relayB_.error();
        }
        json agent = {{"cookie", "rk%3D1"}};
        if (setup.streamBytes > 0) agent["stream"] = cloud_.dir.file("stream.bin");
        json server = nullptr;
        if (!setup.masterAnswers.is_null()) {
            json answers = setup.masterAnswers;
            for (auto& answer : answers) {
                const std::string which = answer.value("relaysPort", "");
                if (which == "{A}") answer["relaysPort"] = relay_.port("https");
                if (which == "{B}") answer["relaysPort"] = relayB_.port("https");
            }
            server = {{"relay_master", {{"answers", answers}}}};
        }
        ASSERT_NO_FATAL_FAILURE(cloud_.start({{"relay", agent}}, kCloudService, kDeviceService, server));
        // The relay master is a business-cloud API of the same server.
        auto biz = std::make_shared<knet::gateway::BizCloudService>("https://127.0.0.1", cloud_.server.port("https"));
        auto domain = std::make_shared<knet::gateway::AlterDomainMessage>();
        domain->sslCN = ConsumerCloudRoad::kPattern;
        biz->handleConfig(domain);
        biz->handleConfig(std::make_shared<knet::gateway::BasicCloudTokenMsg>("account-token"));
        ASSERT_TRUE(cloud::registerAndSettle(*cloud_.gateway, {{kBizService, biz}}));

        NPMServerInfo info;
        info.token = "account-token";
        info.cloudService = kCloudService;
        info.deviceService = kDeviceService;
        info.bizCloudService = kBizService;
        info.gateway = cloud_.gateway;
        ServerRecord record;
        record.relayHttpServer = "localhost:" + std::to_string(relay_.port("http"));
        record.relayHttpsServer = "localhost:" + std::to_string(relay_.port("https"));
        record.relayMasterServer = "127.0.0.1:" + std::to_string(cloud_.server.port("https"));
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
    // A version 1.3 stream, which flows once the caller sends its first
    // part: what came in by the time the whole stream did, or the deadline.
    std::string receiveStream(const PipeResult& result) {
        const std::string part = "--start-part--\r\n\r\n";
        EXPECT_EQ(result.sendBuffer->locked([&](kutil::container::SystemBuffer& b) {
            return b.write(part.data(), static_cast<int32_t>(part.size()));
        }), nullptr);
        std::string got;
        EXPECT_TRUE(eventually([&] {
            got += drain(*result.recvBuffer);
            return got.size() >= stream_.size();
        })) << got.size();
        return got;
    }
    // The relay's log entries of one kind.
    std::vector<json> relayEntries(const std::string& event, const Simulator* relay = nullptr) const {
        std::vector<json> out;
        for (const auto& line : (relay ? *relay : relay_).logLines()) {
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
    Simulator relayB_{Simulator::Kind::Relay};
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
    EXPECT_EQ(md5Of(receiveStream(result)), md5Of(stream_));

    const auto requests = relayEntries("request");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(requests[0]["headers"]["Content-Type"], "multipart/mixed;boundary=" + std::string(Pipe::kStreamBoundary));
    EXPECT_EQ(requests[0]["headers"]["Cookie"], "rk=1");
    // The client identity set on the manager reaches the relay.
    EXPECT_EQ(requests[0]["headers"]["X-Client-UUID"], "uuid-relay");
    EXPECT_EQ(requests[0]["headers"]["X-AppVer"], "1.0.0");
    const auto asked = agentEntries("request");
    ASSERT_GE(asked.size(), 2u);
    EXPECT_EQ(asked[0]["action"], "request_relay");
    EXPECT_EQ(asked[0]["fields"]["relay_req_url"], requests[0]["target"]);
    EXPECT_EQ(asked.back()["action"], "is_relay_prepared");
    EXPECT_EQ(relayEntries("joined").size(), 1u);

    ASSERT_EQ(road_.manager.stopPipe(id, kAllKinds), nullptr);
    EXPECT_TRUE(eventually([&] { return !relayEntries("closed").empty(); }));
}

// While the relay stream stands and nothing comes, the manager's thread
// sleeps between passes instead of stepping the connection again at once:
// once the stream is in it goes to sleep, and a request on its thread
// costs it a pass or two, not a flood.
TEST_F(RelayPipeRoad, ConnectedStreamLetsTheManagerSleep) {
    ASSERT_NO_FATAL_FAILURE(start(1 << 20));
    const int32_t id = request("1.3", 0);
    const PipeResult result = firstResult();
    ASSERT_EQ(result.errorCode, 0);
    ASSERT_TRUE(result.recvBuffer && result.sendBuffer);
    ASSERT_EQ(md5Of(receiveStream(result)), md5Of(stream_));
    EXPECT_TRUE(eventually([&] { return road_.manager.lastSleepMs() > 0; }))
        << "the manager's thread never sleeps while the relay stream stands";
    const int64_t passes = road_.manager.passCount();
    ASSERT_TRUE(road_.onManager([] { return true; }).has_value());
    ASSERT_TRUE(road_.onManager([] { return true; }).has_value());
    EXPECT_LE(road_.manager.passCount() - passes, 10);
    ASSERT_EQ(road_.manager.stopPipe(id, kAllKinds), nullptr);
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

TEST_F(RelayPipeRoad, CommandsOfAVersion12LiveStreamGoToRelayControl) {
    ASSERT_NO_FATAL_FAILURE(start(256 * 1024));
    request("1.2", 0);
    const PipeResult result = firstResult();
    ASSERT_EQ(result.errorCode, 0);
    ASSERT_TRUE(result.recvBuffer && result.sendBuffer);
    std::string got;
    EXPECT_TRUE(eventually([&] {
        got += drain(*result.recvBuffer);
        return got.size() >= stream_.size();
    }));
    EXPECT_EQ(md5Of(got), md5Of(stream_));
    const json commands[] = {{{"method", "do"}, {"ptz", {{"stop", 0}}}},
                             {{"method", "set"}, {"image", {{"flip", "on"}, {"name", "ü"}}}}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const std::string text = commands[i].dump();
        ASSERT_EQ(result.sendBuffer->locked([&](kutil::container::SystemBuffer& b) {
            return b.write(text.data(), static_cast<int32_t>(text.size()));
        }), nullptr);
        ASSERT_TRUE(eventually([&] { return relayEntries("control").size() > i; }));
        const json control = relayEntries("control")[i];
        const json expected = {{"command", {{"X-Client-Id", "client-1"}}},
                               {"payload", commands[i]},
                               {"service", "passthrough"}};
        EXPECT_EQ(control["body"], expected.dump(-1, ' ', true));  // as json.dumps writes it
        EXPECT_EQ(control["status"], 200);
        EXPECT_EQ(control["query"]["deviceid"], json::array({ConsumerCloudRoad::kDeviceId}));
        const json& h = control["headers"];
        EXPECT_EQ(h["Content-Type"], "application/json; charset=utf-8");
        EXPECT_EQ(h["X-Token"], "account-token");
        EXPECT_EQ(h["Cookie"], "rk=1");
        EXPECT_EQ(h["Host"], "localhost:" + std::to_string(relay_.port("https")));
    }
    // Both went on one control connection, beside the stream's.
    EXPECT_EQ(relayEntries("control")[0]["conn"], relayEntries("control")[1]["conn"]);
    EXPECT_NE(relayEntries("control")[0]["conn"], relayEntries("request")[0]["conn"]);
}

// ---- Version 2.0: the relay master first, then a WebSocket stream ----

json masterAnswer(const char* relay, const json& required) {
    return json::array({{{"relayServer", "localhost"}, {"relaysPort", relay}, {"cookie", "ck%3D1"},
                         {"isRequestRelayRequired", required}}});
}

class RelayVersion20Road : public RelayPipeRoad {
protected:
    // Requests a 2.0 live stream and reads it whole from the result's buffer.
    void playWhole() {
        request("2.0", 0);
        const PipeResult result = firstResult();
        ASSERT_EQ(result.errorCode, 0);
        EXPECT_EQ(result.p2pType, kRelayBit);
        ASSERT_TRUE(result.recvBuffer && result.sendBuffer);
        // The stream is handed over once the caller first sends.
        ASSERT_EQ(result.sendBuffer->locked([](kutil::container::SystemBuffer& b) { return b.write("go", 2); }),
                  nullptr);
        std::string got;
        EXPECT_TRUE(eventually([&] {
            got += drain(*result.recvBuffer);
            return got.size() >= stream_.size();
        })) << got.size();
        EXPECT_EQ(md5Of(got), md5Of(stream_));
    }
    // The one stream request a relay got: a WebSocket upgrade with the
    // master's cookie as it came and the device's session id decoded.
    void expectUpgrade(const Simulator& relay, const std::string& sid) {
        const auto requests = relayEntries("request", &relay);
        ASSERT_EQ(requests.size(), 1u);
        const json& h = requests[0]["headers"];
        EXPECT_EQ(requests[0]["status"], 101);
        EXPECT_EQ(requests[0]["method"], "GET");
        EXPECT_EQ(h["Upgrade"], "websocket");
        EXPECT_EQ(h["Sec-WebSocket-Protocol"], "rtsp-rtp");
        EXPECT_EQ(h["Sec-WebSocket-Version"], "13");
        EXPECT_EQ(h["Cookie"], "ck%3D1");
        EXPECT_EQ(h.value("X-Client-SessionID", ""), sid);
    }
    // Client connections a relay took: all but the device's pushes.
    size_t clientConnections(const Simulator& relay) {
        return relayEntries("connection", &relay).size() - relayEntries("push", &relay).size();
    }
};

TEST_F(RelayVersion20Road, MasterNamingTheRecordsRelayStreamsThere) {
    Setup setup;
    // More than the pipe's receive buffer holds, most of it come before the
    // buffer is handed over: held bytes follow as the reader makes room.
    setup.streamBytes = 2 << 20;
    setup.masterAnswers = masterAnswer("{A}", true);
    ASSERT_NO_FATAL_FAILURE(start(setup));
    ASSERT_NO_FATAL_FAILURE(playWhole());
    expectUpgrade(relay_, "S+1");
    EXPECT_EQ(clientConnections(relay_), 1u);
    const auto asked = agentEntries("request");
    ASSERT_EQ(asked.size(), 1u);  // no readiness poll: the answer marks the session prepared
    EXPECT_EQ(asked[0]["action"], "request_relay");
    EXPECT_EQ(asked[0]["fields"]["version"], "2.0");
    EXPECT_EQ(asked[0]["fields"]["protocol"], 1);
    EXPECT_EQ(asked[0]["fields"]["cookie"], "ck%3D1");
    EXPECT_FALSE(asked[0]["fields"].contains("relay_port"));
    const auto master = cloud_.server.logLines();
    bool seen = false;
    for (const auto& line : master) {
        const auto entry = json::parse(line, nullptr, false);
        if (entry.value("path", "") != "/biz/relayMaster/v1/getRelayServerKey") continue;
        seen = true;
        EXPECT_EQ(entry["reply_status"], 200);
        EXPECT_EQ(entry["relay_master"]["device"], ConsumerCloudRoad::kDeviceId);
        EXPECT_EQ(entry["relay_master"]["type"], "video");
        EXPECT_FALSE(entry["token"]["keys"].empty());
    }
    EXPECT_TRUE(seen);
}

TEST_F(RelayVersion20Road, MasterNamingAnotherRelayReplacesTheRecordsOne) {
    Setup setup;
    setup.streamBytes = 256 * 1024;
    setup.secondRelay = true;
    setup.masterAnswers = masterAnswer("{B}", true);
    ASSERT_NO_FATAL_FAILURE(start(setup));
    ASSERT_NO_FATAL_FAILURE(playWhole());
    expectUpgrade(relayB_, "S+1");
    EXPECT_EQ(clientConnections(relayB_), 1u);
    EXPECT_TRUE(relayEntries("connection").empty());
    const auto asked = agentEntries("request");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["fields"]["relays_port"], relayB_.port("https"));
}

TEST_F(RelayVersion20Road, DeviceAlreadyPushingIsNotAsked) {
    Setup setup;
    setup.streamBytes = 128 * 1024;
    setup.relayScenario = {{"answers", json::array({{{"status", 101}}})}, {"stream", "{stream}"}};
    setup.masterAnswers = masterAnswer("{A}", false);
    ASSERT_NO_FATAL_FAILURE(start(setup));
    ASSERT_NO_FATAL_FAILURE(playWhole());
    expectUpgrade(relay_, "");
    EXPECT_TRUE(agentEntries("request").empty());
}

TEST_F(RelayVersion20Road, RequiredFlagThatIsNotABooleanFails) {
    Setup setup;
    setup.masterAnswers = masterAnswer("{A}", 1);
    ASSERT_NO_FATAL_FAILURE(start(setup));
    request("2.0", 0);
    EXPECT_EQ(firstResult().errorCode, knet::p2p::error::kNoResponse);
    EXPECT_TRUE(agentEntries("request").empty());
    EXPECT_TRUE(relayEntries("connection").empty());
}

}  // namespace
}  // namespace halvo::test::npm
