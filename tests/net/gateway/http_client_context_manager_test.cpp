#include "net/gateway/http_client_context_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/net/gateway/http_service_test_support.h"
#include "tests/support/log_capture.h"
#include "util/log/log.h"

namespace {

using knet::gateway::HTTPClientContext;
using knet::gateway::HTTPClientContextManager;
using namespace halvo::test::gateway;

struct KeyCase {
    const char* name;
    const char* baseUrl;
    int32_t port;
    const char* key;
};

const KeyCase kKeyCases[] = {
    {"https_name", "https://cloud.example.test", 443, "https://cloud.example.test:443"},
    {"letter_case", "HTTPS://Cloud.Example.TEST", 443, "https://cloud.example.test:443"},
    {"https_literal", "https://10.0.0.5", 8443, "https://10.0.0.5:8443"},
    {"http_literal", "http://10.0.0.5", 8443, "http://10.0.0.5:8443"},
    {"no_scheme_is_http", "10.0.0.5", 80, "http://10.0.0.5:80"},
    {"negative_port", "http://h", -1, "http://h:-1"},
    {"port_zero", "http://h", 0, "http://h:0"},
    {"empty", "", 0, "http://:0"},
};

class KeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyTest, KeyIsSchemeHostAndPort) {
    EXPECT_EQ(HTTPClientContextManager::makeKey(GetParam().baseUrl, GetParam().port), GetParam().key);
}

INSTANTIATE_TEST_SUITE_P(BaseUrls, KeyTest, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HTTPClientContextKeyTest, SchemeSeparatesServersOnOnePort) {
    EXPECT_NE(HTTPClientContextManager::makeKey("http://10.0.0.5", 8000),
              HTTPClientContextManager::makeKey("https://10.0.0.5", 8000));
}

// A pool whose contexts get clients over fake transports and read a clock
// the test moves.
class PoolTest : public ::testing::Test {
protected:
    explicit PoolTest(uint64_t max = 3) : pool(max, clock.clock()) {
        pool.setClientFactory(clients.factory());
    }

    // A busy context that has a client, as the service leaves it after its
    // first exchange.
    std::shared_ptr<HTTPClientContext> acquireWithClient(const std::string& url, int port) {
        auto context = pool.acquire(url, port);
        if (context && !context->client) {
            context->createClient();
            context->client->setServer(url, port);
        }
        return context;
    }
    // Gives it back with its connection kept.
    void keep(const std::shared_ptr<HTTPClientContext>& context) {
        context->keepAlive = true;
        pool.recycle(context, false);
    }

    FakeClock clock;
    FakeClients clients;
    HTTPClientContextManager pool;
};

TEST_F(PoolTest, AcquireHandsOutABusyContextForTheServer) {
    auto context = pool.acquire("http://a.test", 80);
    ASSERT_NE(context, nullptr);
    EXPECT_TRUE(context->busy);
    EXPECT_EQ(context->baseUrl, "http://a.test");
    EXPECT_EQ(context->port, 80);
    EXPECT_EQ(context->client, nullptr) << "the caller makes the client";
    EXPECT_EQ(pool.count(), 1u);
    EXPECT_EQ(pool.keyCount(), 1u);
    auto second = pool.acquire("http://a.test", 80);
    EXPECT_NE(second, context) << "a busy context is not handed out twice";
    EXPECT_EQ(pool.count(), 2u);
    EXPECT_EQ(pool.keyCount(), 1u);
}

TEST_F(PoolTest, KeptConnectionIsReusedUntilItsIdleTimeRunsOut) {
    auto first = acquireWithClient("http://a.test", 80);
    auto client = first->client;
    keep(first);
    EXPECT_FALSE(first->busy);
    EXPECT_EQ(first->lastUsedMs, clock.nowMs.load());

    clock.advanceMs(HTTPClientContextManager::kIdleReuseMs);
    auto again = pool.acquire("http://a.test", 80);
    EXPECT_EQ(again, first) << "at exactly the limit the connection is still offered";
    EXPECT_EQ(again->client, client);
    EXPECT_EQ(clients.count(), 1u);
    keep(again);

    halvo::test::LogCapture capture;
    clock.advanceMs(HTTPClientContextManager::kIdleReuseMs + 1);
    auto fresh = pool.acquire("http://a.test", 80);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, first);
    EXPECT_EQ(fresh->client, nullptr);
    EXPECT_TRUE(first->busy) << "the expired context is no longer offered";
    EXPECT_EQ(pool.count(), 2u) << "it leaves when its connection reports the end";
    char line[96];
    snprintf(line, sizeof line, "{HS}ClientContext[%p] has been expired", static_cast<void*>(first.get()));
    EXPECT_NE(capture.take().find(line), std::string::npos);

    // Its transport's time-out error brings it back with the connection closed.
    pool.recycle(first, true);
    EXPECT_EQ(pool.count(), 1u);
    EXPECT_EQ(pool.freeCount(), 1u);
}

TEST_F(PoolTest, ReusingAKeptConnectionResetsTheClientsExchangeOnly) {
    auto first = acquireWithClient("http://a.test", 80);
    first->client->setHeader("X-Old", "1");
    keep(first);
    auto again = pool.acquire("http://a.test", 80);
    ASSERT_EQ(again, first);
    EXPECT_TRUE(again->client->getResponse().empty());
    EXPECT_EQ(clients.last().closes, 0) << "the connection stays";
    EXPECT_EQ(clients.last().inits.size(), 1u) << "the server settings stay";
}

TEST_F(PoolTest, ContextWithoutKeepAliveIsDiscardedAndItsObjectReused) {
    auto first = acquireWithClient("http://a.test", 80);
    std::weak_ptr<knet::aio::HTTPClient> client = first->client;
    pool.recycle(first, false);  // keepAlive not asked for
    EXPECT_EQ(pool.count(), 0u);
    EXPECT_EQ(pool.keyCount(), 0u);
    EXPECT_EQ(pool.freeCount(), 1u);
    EXPECT_EQ(first->client, nullptr);
    EXPECT_TRUE(first->baseUrl.empty());
    EXPECT_EQ(first->port, 0);
    EXPECT_TRUE(client.expired());

    auto next = pool.acquire("https://b.test", 443);
    EXPECT_EQ(next, first) << "the cleared object is used again";
    EXPECT_EQ(next->baseUrl, "https://b.test");
    EXPECT_EQ(pool.freeCount(), 0u);
    EXPECT_EQ(pool.count(), 1u);
}

TEST_F(PoolTest, RefusedKeepAliveIsDiscarded) {
    auto first = acquireWithClient("http://a.test", 80);
    first->keepAlive = true;
    pool.recycle(first, true);
    EXPECT_EQ(pool.count(), 0u);
    EXPECT_EQ(pool.freeCount(), 1u);
}

TEST_F(PoolTest, FullPoolOfBusyContextsHasNothingToGive) {
    std::vector<std::shared_ptr<HTTPClientContext>> held;
    for (int i = 0; i < 3; ++i) held.push_back(pool.acquire("http://a.test", 80));
    EXPECT_TRUE(pool.hasFree() == false);
    EXPECT_EQ(pool.acquire("http://a.test", 80), nullptr);
    EXPECT_EQ(pool.acquire("http://other.test", 80), nullptr);
    EXPECT_EQ(pool.count(), 3u);
}

TEST_F(PoolTest, FullPoolMovesAnIdleContextOfAnotherServer) {
    auto a1 = acquireWithClient("http://a.test", 80);
    auto a2 = acquireWithClient("http://a.test", 80);
    auto b = acquireWithClient("http://b.test", 80);
    keep(b);
    EXPECT_TRUE(pool.hasFree());
    std::weak_ptr<knet::aio::HTTPClient> bClient = b->client;

    auto moved = pool.acquire("http://c.test", 81);
    ASSERT_EQ(moved, b);
    EXPECT_TRUE(moved->busy);
    EXPECT_EQ(moved->baseUrl, "http://c.test");
    EXPECT_EQ(moved->port, 81);
    EXPECT_EQ(moved->client, nullptr) << "a moved context needs a new client";
    EXPECT_TRUE(bClient.expired()) << "the old server's connection is closed";
    EXPECT_EQ(pool.count(), 3u);
    EXPECT_EQ(pool.keyCount(), 3u) << "the emptied list of b stays until a recycle";

    // The same server's idle context is not moved to itself.
    keep(a1);
    keep(a2);
    auto same = pool.acquire("http://a.test", 80);
    EXPECT_TRUE(same == a1 || same == a2);
    EXPECT_NE(same->client, nullptr);

    pool.recycleAll();
    EXPECT_EQ(pool.keyCount(), 2u) << "a and c remain; b's empty list went";
}

TEST_F(PoolTest, RecycleOfAContextNoLongerHeldChangesNothing) {
    auto first = acquireWithClient("http://a.test", 80);
    pool.recycle(first, true);
    halvo::test::LogCapture capture;
    kutil::Log::setLevel(kutil::Log::Error);
    pool.recycle(first, true);
    EXPECT_NE(capture.take().find("{HS}clientContext has been recycled"), std::string::npos);
    EXPECT_EQ(pool.count(), 0u);
    EXPECT_EQ(pool.freeCount(), 1u);

    // Another context of the same server does not make a stale one count.
    auto held = pool.acquire("http://x.test", 80);
    auto stale = std::make_shared<HTTPClientContext>();
    stale->baseUrl = "http://x.test";
    stale->port = 80;
    pool.recycle(stale, true);
    EXPECT_EQ(pool.count(), 1u);
    EXPECT_EQ(pool.keyCount(), 1u);

    pool.recycle(nullptr, true);
    EXPECT_EQ(pool.count(), 1u);
}

TEST_F(PoolTest, RecycleAllDiscardsIdleContextsAndLeavesBusyOnes) {
    auto busy = acquireWithClient("http://a.test", 80);
    auto idle1 = acquireWithClient("http://a.test", 80);
    auto idle2 = acquireWithClient("http://b.test", 80);
    keep(idle1);
    keep(idle2);
    auto busyClient = busy->client;
    halvo::test::LogCapture capture;
    pool.recycleAll();
    const std::string log = capture.take();
    EXPECT_NE(log.find("before recycle all client. current size 3, map num 2"), std::string::npos);
    EXPECT_NE(log.find("after recycle all client. current size 1, map num 1"), std::string::npos);
    EXPECT_EQ(pool.count(), 1u);
    EXPECT_EQ(pool.freeCount(), 2u);
    EXPECT_TRUE(busy->busy);
    EXPECT_EQ(busy->client, busyClient);
    EXPECT_EQ(idle1->client, nullptr);
    EXPECT_EQ(clients.at(0).closes, 0) << "the busy exchange goes on";
}

TEST_F(PoolTest, HasFreeMarksExpiredContexts) {
    std::vector<std::shared_ptr<HTTPClientContext>> held;
    for (int i = 0; i < 3; ++i) held.push_back(acquireWithClient("http://a.test", 80));
    keep(held[0]);
    EXPECT_TRUE(pool.hasFree());
    clock.advanceMs(HTTPClientContextManager::kIdleReuseMs + 1);
    EXPECT_FALSE(pool.hasFree());
    EXPECT_TRUE(held[0]->busy);
}

TEST_F(PoolTest, ContextsGetTheClockOfThePool) {
    auto context = acquireWithClient("http://a.test", 80);
    FakeClock later;
    later.nowMs = 42;
    pool.setClock(later.clock());
    context->reset();
    EXPECT_EQ(context->lastUsedMs, 42);
}

TEST_F(PoolTest, VisitsEveryHeldContextUntilToldToStop) {
    acquireWithClient("http://a.test", 80);
    acquireWithClient("http://b.test", 80);
    acquireWithClient("http://b.test", 80);
    int visited = 0;
    pool.forEachContext([&](HTTPClientContext&) { return ++visited == 2; });
    EXPECT_EQ(visited, 2);
    visited = 0;
    pool.forEachContext([&](HTTPClientContext&) { return ++visited < 0; });
    EXPECT_EQ(visited, 3);
}

}  // namespace
