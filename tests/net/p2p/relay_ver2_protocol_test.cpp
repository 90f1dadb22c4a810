#include "net/p2p/relay_ver2_protocol.h"

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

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
        {"server that would split a header",
         R"({"isRequestRelayRequired":false,"cookie":"c","relayServer":"evil.test\r\nX: y","relaysPort":443})",
         error::kBadBody, "relay.test:8443", true, false, "c"},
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
}

}  // namespace
}  // namespace halvo::test::p2p
