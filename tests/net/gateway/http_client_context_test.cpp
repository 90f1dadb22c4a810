#include "net/gateway/http_client_context.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/net/gateway/http_service_test_support.h"

namespace {

using knet::aio::HTTPClient;
using knet::gateway::HTTPClientContext;
using knet::gateway::QueuedRequest;
using namespace halvo::test::gateway;

struct SchemeCase {
    const char* name;
    const char* baseUrl;
    int32_t type;
};

// The scheme alone decides TLS, in any letter case and for address literals
// too; "https://" further inside the text is not a scheme.
const SchemeCase kSchemeCases[] = {
    {"https_name", "https://cloud.example.test", HTTPClient::kTransportSSL},
    {"https_ipv4_literal", "https://10.0.0.5", HTTPClient::kTransportSSL},
    {"https_ipv6_literal", "https://[fd00::5]", HTTPClient::kTransportSSL},
    {"upper_case_scheme", "HTTPS://cloud.example.test", HTTPClient::kTransportSSL},
    {"mixed_case_scheme", "Https://10.0.0.5", HTTPClient::kTransportSSL},
    {"http_name", "http://cloud.example.test", HTTPClient::kTransportTCP},
    {"http_literal", "http://10.0.0.5", HTTPClient::kTransportTCP},
    {"no_scheme", "10.0.0.5", HTTPClient::kTransportTCP},
    {"https_inside", "http://proxy.test/https://x", HTTPClient::kTransportTCP},
    {"https_not_at_start", " https://cloud.example.test", HTTPClient::kTransportTCP},
    {"truncated_scheme", "https:/x", HTTPClient::kTransportTCP},
    {"empty", "", HTTPClient::kTransportTCP},
};

class SchemeTest : public ::testing::TestWithParam<SchemeCase> {};

TEST_P(SchemeTest, CreateClientPicksTheTransportFromTheScheme) {
    FakeClients clients;
    HTTPClientContext context({}, clients.factory());
    context.baseUrl = GetParam().baseUrl;
    auto client = context.createClient();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(context.client, client);
    ASSERT_EQ(clients.count(), 1u);
    EXPECT_EQ(clients.made[0].type, GetParam().type);
    EXPECT_EQ(clients.runnerName, "signal");
    EXPECT_EQ(HTTPClientContext::isSecureUrl(GetParam().baseUrl),
              GetParam().type == HTTPClient::kTransportSSL);
}

INSTANTIATE_TEST_SUITE_P(BaseUrls, SchemeTest, ::testing::ValuesIn(kSchemeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HTTPClientContextTest, CreateClientWithoutFactoryMakesARealClientOfTheType) {
    HTTPClientContext context;
    context.baseUrl = "http://127.0.0.1";
    auto plain = context.createClient();
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->type(), HTTPClient::kTransportTCP);
    context.baseUrl = "https://127.0.0.1";
    auto secure = context.createClient();
    ASSERT_NE(secure, nullptr);
    EXPECT_EQ(secure->type(), HTTPClient::kTransportSSL);
    EXPECT_NE(plain, secure) << "the previous client is dropped";
}

TEST(HTTPClientContextTest, StartsBusyWithoutServer) {
    HTTPClientContext context;
    EXPECT_TRUE(context.busy);
    EXPECT_FALSE(context.keepAlive);
    EXPECT_TRUE(context.baseUrl.empty());
    EXPECT_EQ(context.port, -1);
    EXPECT_EQ(context.lastUsedMs, 0);
    EXPECT_EQ(context.client, nullptr);
    EXPECT_EQ(context.requestId(), 0u);
    EXPECT_EQ(context.request(), nullptr);
}

TEST(HTTPClientContextTest, ResetEmptiesTheRequestButKeepsItsIdAndStampsTheClock) {
    FakeClock clock;
    HTTPClientContext context(clock.clock());
    context.beginExchange();
    Completions completions;
    auto request = httpRequest("/a");
    context.setRequest(queued(0x04000007, request, completions.handler()));
    clock.advanceMs(1234);
    context.reset();
    EXPECT_EQ(context.requestId(), 0x04000007u);
    EXPECT_EQ(context.request(), nullptr);
    EXPECT_EQ(context.lastUsedMs, clock.nowMs.load());
    QueuedRequest taken;
    EXPECT_FALSE(context.takeRequest(taken)) << "nothing is left to take";
    EXPECT_EQ(completions.size(), 0u);
}

TEST(HTTPClientContextTest, ClearForgetsTheServerButNotBusy) {
    FakeClients clients;
    FakeClock clock;
    HTTPClientContext context(clock.clock(), clients.factory());
    context.baseUrl = "https://h";
    context.port = 443;
    context.keepAlive = true;
    context.lastUsedMs = 5;
    context.createClient();
    context.busy = false;
    context.clear();
    EXPECT_EQ(context.client, nullptr);
    EXPECT_TRUE(context.baseUrl.empty());
    EXPECT_EQ(context.port, 0);
    EXPECT_FALSE(context.keepAlive);
    EXPECT_EQ(context.lastUsedMs, clock.nowMs.load()) << "clear ends with a reset";
    EXPECT_FALSE(context.busy);
    EXPECT_TRUE(clients.made[0].client.expired()) << "the context held the only reference";
}

TEST(HTTPClientContextTest, ARequestIsTakenOutOnceAndOnlyByItsExchange) {
    HTTPClientContext context;
    const uint64_t first = context.beginExchange();
    Completions completions;
    context.setRequest(queued(11, httpRequest("/x"), completions.handler()));
    QueuedRequest taken;
    EXPECT_FALSE(context.takeRequest(first + 1, taken)) << "another exchange's callback";
    ASSERT_TRUE(context.takeRequest(first, taken));
    EXPECT_EQ(taken.id, 11u);
    ASSERT_NE(taken.request, nullptr);
    ASSERT_TRUE(taken.delegate.handler);
    EXPECT_FALSE(context.takeRequest(first, taken));
    EXPECT_FALSE(context.takeRequest(taken));
    EXPECT_EQ(context.requestId(), 11u);

    const uint64_t second = context.beginExchange();
    EXPECT_EQ(second, first + 1);
    context.setRequest(queued(12, httpRequest("/y"), completions.handler()));
    EXPECT_FALSE(context.takeRequest(first, taken)) << "the old exchange is over";
    EXPECT_TRUE(context.takeRequest(taken)) << "taken regardless of the exchange";
    EXPECT_EQ(taken.id, 12u);
}

}  // namespace
