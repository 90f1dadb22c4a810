#include "net/p2p/private_ver1_protocol.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "net/gateway/device_config_service.h"
#include "net/p2p/private_ver1_protocol_var.h"
#include "tests/net/p2p/media_road_camera.h"
#include "tests/net/p2p/private_stream_server.h"
#include "tests/net/p2p/protocol_driver.h"
#include "tests/support/log_capture.h"
#include "tests/support/simulator.h"

namespace halvo::test::p2p {
namespace {

using nlohmann::json;
using namespace knet::p2p;

constexpr const char* kCloudService = PrivateStreamServer::kCloudService;
constexpr const char* kPath = PrivateStreamServer::kPath;

std::shared_ptr<PrivateVer1Protocol> make(const std::function<void(P2PParams&)>& setUp,
                                          std::shared_ptr<P2PServerInfo> server = nullptr) {
    auto proto = std::make_shared<PrivateVer1Protocol>();
    auto params = std::make_shared<P2PParams>();
    params->strBoundary = "--client-stream-boundary--";
    params->llConnectTimeout = 10000;
    if (setUp) setUp(*params);
    proto->init(params, std::make_shared<P2PClientInfo>(),
                server ? server : std::make_shared<P2PServerInfo>());
    return proto;
}

TEST(PrivateVer1Test, RequestBodyNamesTheDevice) {
    struct Row {
        int64_t number;
        const char* text;
        const char* body;
    };
    const Row rows[] = {
        {1234, "abc", R"({"devId":"1234","requestType":"voiceIntercom"})"},
        {-1, "abc", R"({"devId":"abc","requestType":"voiceIntercom"})"},
        {0, "a\"b", R"({"devId":"a\"b","requestType":"voiceIntercom"})"},
    };
    for (const Row& row : rows) {
        auto proto = make([&](P2PParams& p) {
            p.llDevId = row.number;
            p.deviceId = row.text;
        });
        EXPECT_EQ(proto->buildRequestBody(), row.body);
    }
}

TEST(PrivateVer1Test, OnlyTheBidirectionalStreamStageHasANameOfItsOwn) {
    auto proto = make([](P2PParams&) {});
    EXPECT_EQ(proto->stageName(402), "Request BidirectionStream");
    EXPECT_EQ(proto->stageName(108), "unknown");
    EXPECT_EQ(proto->stageName(0), "Idle");
}

TEST(PrivateVer1Test, ReplyParsing) {
    struct Row {
        const char* name;
        const char* body;
        int32_t code;
        const char* connectionId;
        int32_t port;
        const char* token;
        int32_t channel;
    };
    const Row rows[] = {
        {"all seven",
         R"({"error_code":0,"result":{"connectionId":"c%2F1","serverUrl":"10.0.0.5","port":8080,"token":"t%2B1","protocol":"tcp","channel":2,"deviceType":"IPC"}})",
         0, "c/1", 8080, "t+1", 2},
        {"stops at the first missing member",
         R"({"error_code":0,"result":{"connectionId":"c1","serverUrl":"h","token":"t","channel":2}})", 0, "c1",
         -1, "", -1},
        {"stops at a wrong type",
         R"({"error_code":0,"result":{"connectionId":"c1","serverUrl":"h","port":"80"}})", 0, "c1", -1, "", -1},
        {"a port past INT64_MAX, which would wrap to -3 read as signed",
         R"({"error_code":0,"result":{"connectionId":"c1","serverUrl":"h","port":18446744073709551613}})", 0, "c1",
         -1, "", -1},
        {"a channel past INT64_MAX, which would wrap to -2 read as signed",
         R"({"error_code":0,"result":{"connectionId":"c1","serverUrl":"h","port":80,"token":"t","protocol":"tcp","channel":18446744073709551614}})",
         0, "c1", 80, "t", -1},
        {"no result", R"({"error_code":0})", 0, "", -1, "", -1},
        {"server refused", R"({"error_code":-40401})", -40401, "", -1, "", -1},
        {"no error_code", R"({"result":{}})", error::kBadBody, "", -1, "", -1},
        {"error_code as text", R"({"error_code":"0"})", error::kBadBody, "", -1, "", -1},
        {"not JSON", "<html>", error::kBadBody, "", -1, "", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto proto = make(nullptr);
        EXPECT_EQ(kutil::errorCode(proto->parseReply(row.body)), row.code);
        auto v = std::static_pointer_cast<PrivateVer1ProtocolVar>(proto->getVar());
        EXPECT_EQ(v->connectionId, row.connectionId);
        EXPECT_EQ(v->serverPort, row.port);
        EXPECT_EQ(v->mediaToken, row.token);
        EXPECT_EQ(v->talkChannel, row.channel);
    }
}

TEST(PrivateVer1Test, ConnectionIdThatWouldSplitTheRequestLineEndsTheAttempt) {
    for (const char* id : {"c%201", "c%231", "c%3F1", "c%261", "c%0D%0A1"}) {
        SCOPED_TRACE(id);
        auto proto = make(nullptr);
        ASSERT_FALSE(proto->parseReply(std::string(R"({"error_code":0,"result":{"connectionId":")") + id +
                                       R"(","serverUrl":"127.0.0.1","port":1}})"));
        ProtocolDriver driver(*proto);
        EXPECT_EQ(driver.connect(), error::kBadBody);
        EXPECT_FALSE(proto->client());
    }
}

// The management server (the simulated business cloud, answering the
// bidirectional-stream request by a rule) and a media server (the camera's
// media road, which logs the request and echoes the stream).
class PrivateRoadTest : public ::testing::Test {
protected:
    bool startServer(const json& reply) { return server_.start(reply); }
    std::shared_ptr<PrivateVer1Protocol> protocol() {
        auto server = std::make_shared<P2PServerInfo>();
        server->gateway = server_.gateway();
        server->cloudService = kCloudService;
        return make([](P2PParams& p) { p.llDevId = 1234; }, server);
    }
    static json mediaReply(int port) { return PrivateStreamServer::mediaReply(port); }
    std::vector<json> mediaLines(const Simulator& media, size_t count) const {
        std::vector<json> out;
        for (const auto& line : media.waitForLogLines(count)) out.push_back(json::parse(line, nullptr, false));
        return out;
    }

    PrivateStreamServer server_;
    gateway::BusinessCloudPeers& peers_ = server_.peers();
};

TEST_F(PrivateRoadTest, TalkChannelThroughTheMediaServer) {
    Simulator media(Simulator::Kind::Camera);
    ASSERT_TRUE(media.start({"--coap-port", "-1", "--media-port", "0"})) << media.error();
    ASSERT_TRUE(startServer(mediaReply(media.port("media")))) << peers_.error();
    auto proto = protocol();
    ProtocolDriver driver(*proto);
    ASSERT_EQ(driver.run([&] { return proto->firstStep(); }), 0);
    json srv = peers_.serverEntries(1).at(0);
    EXPECT_EQ(srv["path"], kPath);
    EXPECT_EQ(srv["body"], R"({"devId":"1234","requestType":"voiceIntercom"})");
    auto buffer = LockedBuffer::create(1 << 16);
    proto->setRecvBuffer(buffer);
    proto->resetStage(false);
    ASSERT_EQ(driver.connect(), 0);
    auto lines = mediaLines(media, 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["target"], "/mediaservice?type=bidirection&connectionid=c/1");
    EXPECT_EQ(lines[0]["method"], "POST");
    EXPECT_EQ(lines[0]["headers"]["X-Token"], "tok-1");
    EXPECT_EQ(lines[0]["headers"]["User-Agent"], "Halvo_APP");
    EXPECT_EQ(lines[0]["headers"]["Content-Length"], "9223372036854775807");
    EXPECT_EQ(lines[0]["headers"]["Content-Type"], "multipart/mixed;boundary=--client-stream-boundary--");
    EXPECT_EQ(std::static_pointer_cast<PrivateVer1ProtocolVar>(proto->getVar())->talkChannel, 3);
    // Talk bytes both ways: the media road echoes what it gets.
    const std::string talk = "talk-frame-1";
    EXPECT_EQ(proto->send(talk.data(), static_cast<int32_t>(talk.size())).accepted,
              static_cast<int32_t>(talk.size()));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string got;
    while (got.find(talk) == std::string::npos && std::chrono::steady_clock::now() < until) {
        {
            // Let go before the buffer is read: the runner thread signals
            // under the transport's mutex, which the read takes.
            std::unique_lock<std::mutex> lock(driver.semaphore->mutex);
            driver.semaphore->cond.wait_for(lock, std::chrono::milliseconds(20));
        }
        got = peekAll(*buffer);
    }
    EXPECT_NE(got.find("stream-start\n" + talk), std::string::npos) << got;
}

// Each refusal needs a server of its own scenario: one test per reply.
class PrivateRefusalTest : public PrivateRoadTest,
                           public ::testing::WithParamInterface<std::pair<const char*, int32_t>> {};

TEST_P(PrivateRefusalTest, FirstStepEndsWithTheReplysCode) {
    ASSERT_TRUE(startServer(json::parse(GetParam().first))) << peers_.error();
    auto proto = protocol();
    ProtocolDriver driver(*proto);
    EXPECT_EQ(driver.run([&] { return proto->firstStep(); }), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(Replies, PrivateRefusalTest,
                         ::testing::Values(std::make_pair(R"({"error_code":-40401})", -40401),
                                           std::make_pair(R"({"result":{}})", error::kBadBody)));

TEST_F(PrivateRoadTest, NoResultRetriesTheMediaConnection) {
    ASSERT_TRUE(startServer({{"error_code", 0}})) << peers_.error();
    auto proto = protocol();
    ProtocolDriver driver(*proto);
    ASSERT_EQ(driver.run([&] { return proto->firstStep(); }), 0);
    proto->resetStage(false);
    LogCapture log;
    // Without a media server the client cannot be set up: a wait of 500 ms
    // toward a new try, until the service's time-out (here the driver's).
    EXPECT_EQ(driver.connect(1500), error::kInProgress);
    EXPECT_EQ(proto->pendingWaitTarget(), PrivateVer1Protocol::kConnecting);
    EXPECT_NE(log.take().find("Init client in private faied"), std::string::npos);
}

TEST_F(PrivateRoadTest, MediaServerAnswering401) {
    Simulator media(Simulator::Kind::Camera);
    ASSERT_TRUE(media.start({"--coap-port", "-1", "--media-port", "0", "--media-auth", "no-challenge"}))
        << media.error();
    ASSERT_TRUE(startServer(mediaReply(media.port("media")))) << peers_.error();
    auto proto = protocol();
    ProtocolDriver driver(*proto);
    ASSERT_EQ(driver.run([&] { return proto->firstStep(); }), 0);
    proto->resetStage(false);
    EXPECT_EQ(driver.connect(), error::kHttpStatus);
    int32_t primary = 0;
    int32_t secondary = 0;
    proto->errorDetail(error::kHttpStatus, primary, secondary);
    EXPECT_EQ(primary, 401);
}

}  // namespace
}  // namespace halvo::test::p2p
