#include "net/p2p/relay_protocol.h"

#include <gtest/gtest.h>

#include <functional>

#include "net/p2p/generator.h"
#include "tests/net/p2p/relay_attempt.h"

namespace halvo::test::p2p {
namespace {

TEST(RelayGenerator, EachRelayVersionGetsItsClass) {
    Generator generator;
    const struct {
        int version;
        const char* name;
    } rows[] = {{1, "Relay1.1"}, {2, "Relay1.2"}, {3, "Relay1.3"}, {4, "Relay2.0"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.version);
        auto proto = generator.createRelayProtocol(row.version);
        ASSERT_TRUE(proto);
        EXPECT_EQ(proto->name(), row.name);
    }
    EXPECT_FALSE(generator.createRelayProtocol(0));
    EXPECT_FALSE(generator.createRelayProtocol(5));
}

TEST(RelayInit, MissingRecordChangesNothing) {
    const struct {
        const char* name;
        void (*drop)(RelayAttempt&);
    } rows[] = {
        {"parameters", [](RelayAttempt& a) { a.params = nullptr; }},
        {"client", [](RelayAttempt& a) { a.client = nullptr; }},
        {"server", [](RelayAttempt& a) { a.server = nullptr; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RelayAttempt a("1.3");
        auto params = a.params;
        row.drop(a);
        EXPECT_EQ(a.init(), error::kUnavailable);
        EXPECT_TRUE(a.var()->requestId.empty());
        EXPECT_TRUE(a.var()->userAgent.empty());
        EXPECT_EQ(params->relayHttpServer, "relay.test");
        EXPECT_EQ(params->relayHttpsServer, "relay.test:8443");
    }
}

TEST(RelayConnect, WithoutAClientNothingConnects) {
    RelayAttempt a("1.3");
    ASSERT_EQ(a.init(), 0);
    EXPECT_EQ(kutil::errorCode(a.proto->connectRelayClient(nullptr, true)), error::kUnavailable);
}

TEST(RelayInit, RelayAddressesGainTheirDefaultPorts) {
    const struct {
        const char* http;
        const char* https;
        const char* wantHttp;
        const char* wantHttps;
    } rows[] = {
        {"relay.test", "relay.test", "relay.test:80", "relay.test:443"},
        {"relay.test:8080", "relay.test:8443", "relay.test:8080", "relay.test:8443"},
        {"", "", "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.https);
        RelayAttempt a("1.2");
        a.params->relayHttpServer = row.http;
        a.params->relayHttpsServer = row.https;
        ASSERT_EQ(a.init(), 0);
        EXPECT_EQ(a.params->relayHttpServer, row.wantHttp);
        EXPECT_EQ(a.params->relayHttpsServer, row.wantHttps);
        EXPECT_EQ(a.var()->relayHost, row.wantHttps);
        EXPECT_EQ(a.var()->p2pFlag, 1);
    }
}

TEST(RelayInit, RequestIdsCountUpAcrossAttempts) {
    RelayAttempt first("1.3");
    const int32_t n = RelayProtocol::nextRequestNumber();
    ASSERT_EQ(first.init(), 0);
    RelayAttempt second("2.0");
    ASSERT_EQ(second.init(), 0);
    EXPECT_EQ(first.var()->requestId, "uuid-7" + std::to_string(n));
    EXPECT_EQ(second.var()->requestId, "uuid-7" + std::to_string(n + 1));
}

TEST(RelayInit, UserAgentAndNameByVersion) {
    const struct {
        const char* version;
        const char* userAgent;
        const char* name;
    } rows[] = {
        {"1.1", "Surveillance 1.0.0", "Relay1.1"},
        {"1.2", "Surveillance 1.0.0", "Relay1.2"},
        {"1.3", "Client=Surveillance 1.0.0/1.3", "Relay1.3"},
        {"2.0", "Client=Surveillance 1.0.0/2.0", "Relay2.0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.version);
        RelayAttempt a(row.version);
        ASSERT_EQ(a.init(), 0);
        EXPECT_EQ(a.var()->userAgent, row.userAgent);
        EXPECT_EQ(a.proto->name(), row.name);
        EXPECT_EQ(a.var()->version, row.version);
    }
}

TEST(RelayInit, TokenFormsByAccess) {
    const struct {
        const char* name;
        std::function<void(P2PParams&)> setUp;
        const char* token;
        int32_t accessKind;
        const char* shareId;
    } rows[] = {
        {"default", nullptr, "cloud-token", 0, ""},
        {"alternate", [](P2PParams& p) { p.alternateAccess = true; }, "cloud-token;tokenType=trusteeAppToken", 2,
         ""},
        {"shared",
         [](P2PParams& p) {
             p.share = true;
             p.shareSecond = R"([{"shareId":"7"}])";
         },
         "cloud-token;tokenType=sharerAppToken;shareId=7", 1, "7"},
        {"shared, empty list",
         [](P2PParams& p) {
             p.share = true;
             p.shareSecond = "[]";
         },
         "", 0, ""},
        {"shared, not JSON",
         [](P2PParams& p) {
             p.share = true;
             p.shareSecond = "[{";
         },
         "", 0, ""},
        {"shared, numeric id",
         [](P2PParams& p) {
             p.share = true;
             p.shareSecond = R"([{"shareId":7}])";
         },
         "", 0, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RelayAttempt a("1.3");
        if (row.setUp) row.setUp(*a.params);
        ASSERT_EQ(a.init(), 0);
        EXPECT_EQ(a.var()->token, row.token);
        EXPECT_EQ(a.var()->accessKind, row.accessKind);
        EXPECT_EQ(a.var()->shareId, row.shareId);
    }
}

TEST(RelayErrorDetail, TimeoutAfterGoneIsReportedOnce) {
    RelayAttempt a("1.3");
    ASSERT_EQ(a.init(), 0);
    auto* open = static_cast<Open<RelayVer1_3Protocol>*>(a.proto.get());
    int32_t primary = 0, secondary = 0;
    a.proto->errorDetail(error::kTimeout, primary, secondary);
    EXPECT_EQ(primary, error::kTimeout);
    open->firstHttpStatus = 410;
    a.proto->errorDetail(error::kTimeout, primary, secondary);
    EXPECT_EQ(primary, error::kRelayGone);
    a.proto->errorDetail(error::kTimeout, primary, secondary);
    EXPECT_EQ(primary, error::kTimeout);
}

TEST(RelayStop, NothingToCloseStopsAtOnce) {
    RelayAttempt a("1.2");
    ASSERT_EQ(a.init(), 0);
    EXPECT_TRUE(a.proto->stop());
}

}  // namespace
}  // namespace halvo::test::p2p
