#include "net/p2p/relay_ver2_protocol.h"

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "net/gateway/alter_domain_message.h"
#include "net/gateway/basic_cloud_token_msg.h"
#include "net/gateway/biz_cloud_service.h"
#include "net/gateway/service_gateway.h"
#include "util/log/log.h"
#include "tests/net/aio/tls_peers.h"
#include "tests/net/gateway/business_cloud_peers.h"
#include "tests/net/gateway/cloud_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/net/p2p/media_road_camera.h"
#include "tests/net/p2p/python_json.h"
#include "tests/net/p2p/relay_attempt.h"
#include "util/string/url_coding.h"

namespace halvo::test::p2p {
namespace {

using nlohmann::json;
using kutil::string::urlEncode;

std::shared_ptr<RelayVer2_0Protocol> v2(RelayAttempt& a) {
    return std::static_pointer_cast<RelayVer2_0Protocol>(a.proto);
}

TEST(RelayVer2_0Body, RelayServerBodiesByStreamType) {
    const struct {
        const char* name;
        std::function<void(P2PParams&)> setUp;
        std::function<json(const std::string& requestId)> expected;
    } rows[] = {
        {"live",
         nullptr,
         [](const std::string&) {
             return json{{"type", "video"},         {"resolution", "VGA"},   {"deviceId", "DEV0001"},
                         {"channelId", 0},          {"clientUUID", "uuid-7"}, {"clientType", "Surveillance"},
                         {"isPrePostStream", false}, {"isVipPreview", false}};
         }},
        {"recorder channel, vip, hardware",
         [](P2PParams& p) {
             p.vecChannels = {5};
             p.iResolution = 1;
             p.serviceTypeName = "vip";
             p.deviceType = "NVR";
             p.hwType = "hw";
             p.hwVersion = "2.1";
         },
         [](const std::string&) {
             return json{{"type", "nvr"},           {"resolution", "HD"},      {"deviceId", "DEV0001"},
                         {"deviceType", "NVR"},     {"hwType", "hw"},         {"hwVersion", "2.1"},
                         {"channelId", 5},          {"clientUUID", "uuid-7"}, {"clientType", "Surveillance"},
                         {"isPrePostStream", false}, {"isVipPreview", true}};
         }},
        {"playback",
         [](P2PParams& p) { p.iStreamType = 1; },
         [](const std::string& id) {
             return json{{"type", "sdvod"},         {"playerId", id},         {"deviceId", "DEV0001"},
                         {"channelId", 0},          {"clientUUID", "uuid-7"}, {"clientType", "Surveillance"},
                         {"isPrePostStream", false}, {"isVipPreview", false}};
         }},
        {"talk",
         [](P2PParams& p) { p.iStreamType = 2; },
         [](const std::string& id) {
             return json{{"type", "dtspk"},         {"playerId", id},         {"deviceId", "DEV0001"},
                         {"channelId", 0},          {"clientUUID", "uuid-7"}, {"clientType", "Surveillance"},
                         {"isPrePostStream", false}, {"isVipPreview", false}};
         }},
        {"message download",
         [](P2PParams& p) {
             p.iStreamType = 3;
             p.iMediaType = 1;
         },
         [](const std::string& id) {
             return json{{"type", "msgDownload"},   {"bidirectionId", id},    {"deviceId", "DEV0001"},
                         {"channelId", 0},          {"clientUUID", "uuid-7"}, {"clientType", "Surveillance"},
                         {"isPrePostStream", false}, {"isVipPreview", false}};
         }},
        // Only the exact service type text asks the relay for the VIP road.
        {"service type vip2",
         [](P2PParams& p) { p.serviceTypeName = "vip2"; },
         [](const std::string&) {
             return json{{"type", "video"},         {"resolution", "VGA"},   {"deviceId", "DEV0001"},
                         {"channelId", 0},          {"clientUUID", "uuid-7"}, {"clientType", "Surveillance"},
                         {"isPrePostStream", false}, {"isVipPreview", false}};
         }},
        {"service type VIP",
         [](P2PParams& p) { p.serviceTypeName = "VIP"; },
         [](const std::string&) {
             return json{{"type", "video"},         {"resolution", "VGA"},   {"deviceId", "DEV0001"},
                         {"channelId", 0},          {"clientUUID", "uuid-7"}, {"clientType", "Surveillance"},
                         {"isPrePostStream", false}, {"isVipPreview", false}};
         }},
        {"unknown type",
         [](P2PParams& p) { p.iStreamType = 7; },
         [](const std::string&) {
             return json{{"deviceId", "DEV0001"},         {"channelId", 0},          {"clientUUID", "uuid-7"},
                         {"clientType", "Surveillance"}, {"isPrePostStream", false}, {"isVipPreview", false}};
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RelayAttempt a("2.0");
        if (row.setUp) row.setUp(*a.params);
        ASSERT_EQ(a.init(), 0);
        EXPECT_EQ(*v2(a)->buildRelayServerBody(), pythonDump(row.expected(a.var()->requestId).dump()));
    }
}

TEST(RelayVer2_0Body, RequestBodyCarriesCookieAndNoHttpPort) {
    RelayAttempt a("2.0");
    ASSERT_EQ(a.init(), 0);
    a.var()->cookie = "c=1;x";
    a.params->relayIp = "203.0.113.9";
    const json inner = {{"version", "2.0"},
                        {"token", "cloud-token"},
                        {"stream_type", 0},
                        {"protocol", 1},
                        {"relay_req_url", urlEncode(a.proto->relayPath())},
                        {"local_req_url", urlEncode("/stream")},
                        {"relay_server", "relay.test"},
                        {"relays_port", 8443},
                        {"relay_ip", "203.0.113.9"},
                        {"cookie", urlEncode("c=1;x")}};
    EXPECT_EQ(*a.proto->buildRequestRelayBody(),
              pythonDump(json{{"method", "do"}, {"relay", {{"request_relay", inner}}}}.dump()));
    EXPECT_FALSE(a.proto->buildRelayReadyBody());
}

TEST(RelayVer2_0Reply, RelayServerAnswers) {
    const struct {
        const char* name;
        const char* result;  // the "result" member
        int32_t code;
        const char* server;  // relayHttpsServer afterwards
        bool newClient;
        bool required;
        const char* cookie;
    } rows[] = {
        {"same server",
         R"({"isRequestRelayRequired":true,"cookie":"a%2Bb","relayServer":"relay.test","relaysPort":8443})", 0,
         "relay.test:8443", false, true, "a%2Bb"},
        {"another server",
         R"({"isRequestRelayRequired":false,"cookie":"c","relayServer":"relay2.test","relaysPort":443,"relayIp":"198.51.100.2"})",
         0, "relay2.test:443", true, false, "c"},
        {"required as a number",
         R"({"isRequestRelayRequired":1,"cookie":"c","relayServer":"relay2.test","relaysPort":443})",
         error::kNoResponse, "relay.test:8443", true, true, ""},
        {"port as text",
         R"({"isRequestRelayRequired":false,"cookie":"c","relayServer":"relay2.test","relaysPort":"443"})",
         error::kNoResponse, "relay.test:8443", true, false, "c"},
        {"port written as a float",
         R"({"isRequestRelayRequired":false,"cookie":"c","relayServer":"relay2.test","relaysPort":443.0})", 0,
         "relay2.test:443", true, false, "c"},
        {"port past 65535",
         R"({"isRequestRelayRequired":false,"cookie":"c","relayServer":"relay2.test","relaysPort":70000})",
         error::kBadBody, "relay.test:8443", true, false, "c"},
        {"port far past any integer",
         R"({"isRequestRelayRequired":false,"cookie":"c","relayServer":"relay2.test","relaysPort":1e20})",
         error::kBadBody, "relay.test:8443", true, false, "c"},
        {"port zero",
         R"({"isRequestRelayRequired":false,"cookie":"c","relayServer":"relay2.test","relaysPort":0})",
         error::kBadBody, "relay.test:8443", true, false, "c"},
        {"negative port",
         R"({"isRequestRelayRequired":false,"cookie":"c","relayServer":"relay2.test","relaysPort":-443})",
         error::kBadBody, "relay.test:8443", true, false, "c"},
        {"fractional port",
         R"({"isRequestRelayRequired":false,"cookie":"c","relayServer":"relay2.test","relaysPort":443.5})",
         error::kBadBody, "relay.test:8443", true, false, "c"},
        {"server that would split a header",
         R"({"isRequestRelayRequired":false,"cookie":"c","relayServer":"evil.test\r\nX: y","relaysPort":443})",
         error::kBadBody, "relay.test:8443", true, false, "c"},
        {"cookie that would split a header",
         R"({"isRequestRelayRequired":false,"cookie":"c\r\nX: y","relayServer":"relay2.test","relaysPort":443})",
         error::kBadBody, "relay.test:8443", true, false, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RelayAttempt a("2.0");
        ASSERT_EQ(a.init(), 0);
        auto p = v2(a);
        const std::string body = std::string(R"({"error_code":0,"result":)") + row.result + "}";
        EXPECT_EQ(kutil::errorCode(p->parseRelayServerReply(std::make_shared<std::string>(body))), row.code);
        EXPECT_EQ(a.params->relayHttpsServer, row.server);
        EXPECT_EQ(p->makesNewStreamClient(), row.newClient);
        EXPECT_EQ(p->ver2Var()->requestRelayRequired, row.required);
        EXPECT_EQ(a.var()->cookie, row.cookie);
        if (row.code == 0) {
            EXPECT_EQ(a.var()->relayHost, row.server);
        }
    }
    RelayAttempt a("2.0");
    ASSERT_EQ(a.init(), 0);
    EXPECT_EQ(kutil::errorCode(v2(a)->parseRelayServerReply(std::make_shared<std::string>(R"({"error_code":-82001})"))),
              -82001);
    EXPECT_EQ(kutil::errorCode(v2(a)->parseRelayServerReply(nullptr)), error::kUnavailable);
}

TEST(RelayVer2_0Reply, RequestAnswerMarksPreparedAndDecodesTheSid) {
    RelayAttempt a("2.0");
    ASSERT_EQ(a.init(), 0);
    EXPECT_EQ(kutil::errorCode(a.proto->parseRequestRelayReply(
                  std::make_shared<std::string>(R"({"error_code":0,"result":{"sid":"s%2B1"}})"))),
              0);
    EXPECT_EQ(a.var()->sid, "s+1");
    EXPECT_TRUE(a.var()->isPrepared);
    RelayAttempt b("2.0");
    ASSERT_EQ(b.init(), 0);
    EXPECT_EQ(kutil::errorCode(b.proto->parseRequestRelayReply(
                  std::make_shared<std::string>(R"({"error_code":0,"result":{}})"))),
              error::kNoResponse);
    EXPECT_FALSE(b.var()->isPrepared);
    // The sid goes into the stream request's "X-Client-SessionID".
    RelayAttempt c("2.0");
    ASSERT_EQ(c.init(), 0);
    EXPECT_EQ(kutil::errorCode(c.proto->parseRequestRelayReply(
                  std::make_shared<std::string>(R"({"error_code":0,"result":{"sid":"s%0D%0AX%3A%20y"}})"))),
              error::kBadBody);
    EXPECT_EQ(c.var()->sid, "");
    EXPECT_FALSE(c.var()->isPrepared);
}

// ---- The relay master, then the WebSocket stream ----

constexpr const char* kBizService = "relay-biz";
constexpr int64_t kDeadlineMs = 20000;

class RelayMasterTest : public ::testing::Test {
protected:
    // The relay first, then the business cloud whose relay master answers
    // `result(relay port)`, with `status` as its HTTP status.
    void start(const std::function<json(int)>& result, int status = 200) {
        const auto& cert = localhostCertificate();
        ASSERT_TRUE(cert.ok);
        std::ofstream(dir_.file("relay.json")) << json{{"answers", json::array({{{"status", 101}}})}, {"stream", dir_.file("stream.bin")}}.dump();
        stream_.assign(256 * 1024, '\0');
        for (size_t i = 0; i < stream_.size(); ++i) stream_[i] = static_cast<char>((i * 7919) >> 3);
        std::ofstream(dir_.file("stream.bin"), std::ios::binary) << stream_;
        ASSERT_TRUE(relay_.start({"--cert", cert.chainPath, "--key", cert.keyPath, "--scenario",
                                  dir_.file("relay.json")}))
            << relay_.error();
        const json rules = json::array(
            // The business cloud's request signing is its service's own
            // business, tested there: the master answers either way.
            {{{"match", {{"path", "/biz/relayMaster/v1/getRelayServerKey"}, {"auth_ok", {true, false}}}},
              {"reply", {{"error_code", 0}, {"result", result(relay_.port("https"))}}},
              {"status", status}}});
        ASSERT_TRUE(peers_.start(json::object(), {{"rules", rules}})) << peers_.error();
        gateway_ = std::make_shared<knet::gateway::ServiceGateway>();
        ASSERT_TRUE(gateway_->start());
        auto biz = std::make_shared<knet::gateway::BizCloudService>("https://127.0.0.1", peers_.port());
        auto domain = std::make_shared<knet::gateway::AlterDomainMessage>();
        domain->sslCN = gateway::kBusinessCloudPattern;
        biz->handleConfig(domain);
        biz->handleConfig(std::make_shared<knet::gateway::BasicCloudTokenMsg>("app-token"));
        ASSERT_TRUE(cloud::registerAndSettle(*gateway_, {{kBizService, biz}}));
    }
    void TearDown() override {
        if (gateway_) gateway_->stop();
    }
    std::unique_ptr<RelayAttempt> attempt() {
        auto a = std::make_unique<RelayAttempt>("2.0");
        a->params->relayMasterServer = "127.0.0.1:" + std::to_string(peers_.port());
        a->params->relayHttpsServer = "";
        a->server->gateway = gateway_;
        a->server->bizCloudService = kBizService;
        EXPECT_EQ(a->init(), 0);
        return a;
    }
    // Steps until the step is done or the deadline passes.
    int32_t run(RelayAttempt& a, const std::function<kutil::ErrorHolder()>& step) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
        for (;;) {
            const int32_t r = kutil::errorCode(step());
            if (r != error::kInProgress) return r;
            if (a.proto->nextTimeout() == 0) continue;
            std::unique_lock<std::mutex> lock(a.wake->mutex);
            if (!a.wake->cond.wait_until(lock, deadline, [&] { return a.proto->queuedMessages() > 0; })) return r;
        }
    }

    TempDir dir_;
    gateway::BusinessCloudPeers peers_;
    Simulator relay_{Simulator::Kind::Relay};
    std::shared_ptr<knet::gateway::ServiceGateway> gateway_;
    std::string stream_;
};

TEST_F(RelayMasterTest, MasterNamesTheRelayAndTheStreamFollows) {
    ASSERT_NO_FATAL_FAILURE(start([](int port) {
        return json{{"isRequestRelayRequired", false}, {"cookie", "ck%3D1"}, {"relayServer", "localhost"},
                    {"relaysPort", port}};
    }));
    auto a = attempt();
    ASSERT_EQ(run(*a, [&] { return a->proto->getRelayServerStep(); }), 0);
    EXPECT_EQ(a->params->relayHttpsServer, "localhost:" + std::to_string(relay_.port("https")));
    EXPECT_EQ(a->var()->cookie, "ck%3D1");
    a->proto->resetStage(false);
    // The master said the device already pushes: nothing goes to the device.
    EXPECT_EQ(kutil::errorCode(a->proto->notifyPeerStep()), 0);
    a->proto->resetStage(false);
    ASSERT_EQ(run(*a, [&] { return a->proto->connectStep(); }), 0);
    auto buffer = LockedBuffer::create(1 << 20);
    a->proto->setRecvBuffer(buffer);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (peekAll(*buffer).size() < stream_.size() && std::chrono::steady_clock::now() < deadline) {
        relay_.waitForLogLines(relay_.logLines().size() + 1, 50);
    }
    EXPECT_TRUE(peekAll(*buffer) == stream_);
    const auto master = peers_.serverEntries(1).at(0);
    EXPECT_EQ(master["path"], "/biz/relayMaster/v1/getRelayServerKey");
    EXPECT_EQ(json::parse(master["body"].get<std::string>()), json::parse(*std::static_pointer_cast<RelayVer2_0Protocol>(a->proto)->buildRelayServerBody()));
    json request;
    for (const auto& line : relay_.logLines()) {
        auto entry = json::parse(line, nullptr, false);
        if (entry.value("event", "") == "request") request = entry;
    }
    EXPECT_EQ(request["headers"]["Cookie"], "ck%3D1");
}

TEST_F(RelayMasterTest, MasterRefusalsEndTheAttempt) {
    ASSERT_NO_FATAL_FAILURE(start([](int) { return json{{"isRequestRelayRequired", 1}}; }));
    auto a = attempt();
    EXPECT_EQ(run(*a, [&] { return a->proto->getRelayServerStep(); }), error::kNoResponse);
}

// A master that refuses at the HTTP level says so in the log even when only
// errors are written.
TEST_F(RelayMasterTest, AnHttpRefusalIsLoggedAsAnError) {
    ASSERT_NO_FATAL_FAILURE(start([](int port) { return json{{"relayServer", "localhost"}, {"relaysPort", port}}; }, 403));
    auto a = attempt();
    LogCapture log;
    kutil::Log::setLevel(kutil::Log::Error);
    EXPECT_EQ(run(*a, [&] { return a->proto->getRelayServerStep(); }), error::kHttpStatus);
    EXPECT_NE(log.take().find("p2p: got 403 when get relay server"), std::string::npos);
}

}  // namespace
}  // namespace halvo::test::p2p
