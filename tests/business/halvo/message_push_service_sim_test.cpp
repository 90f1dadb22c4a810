#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "business/halvo/message_push_service.h"
#include "tests/business/halvo/push_sim_fixture.h"
#include "tests/support/log_capture.h"

namespace {

using kbusiness::message::MessagePushService;
using kbusiness::message::PushClientInfo;
using kbusiness::message::PushConnectionState;
using kbusiness::message::PushSettings;
namespace push = halvo::test::push;

// The connection alone: counts handshakes, notes when each completed and
// keeps what is pushed.
class RecordingService : public MessagePushService {
public:
    static std::shared_ptr<RecordingService> create(const PushSettings& settings) {
        return std::shared_ptr<RecordingService>(new RecordingService(settings));
    }
    void onConnected() override {
        connected.fetch_add(1);
        handshakes.add(std::chrono::steady_clock::now());
    }
    void onMessage(const std::string& payload) override { messages.add(payload); }

    std::atomic<int> connected{0};
    push::Arrivals<std::chrono::steady_clock::time_point> handshakes;
    push::Arrivals<std::string> messages;

private:
    explicit RecordingService(const PushSettings& settings) : MessagePushService(settings) {}
};

PushClientInfo info() {
    return {"HalvoSystem_Windows", "5C0FFEE0-1111-4222-8333-444455556666", "Linux 6.1", "1.0.0.7", "Unknown",
            "zh-CN", "Debian GNU/Linux 12"};
}

class MessagePushServiceSimTest : public testing::Test {
protected:
    void SetUp() override {
        if (!halvo::test::haveProgram("openssl")) GTEST_SKIP() << "no openssl";
        ASSERT_NE(halvo::test::registeredTestCA(), nullptr);
    }
    void startPeer(const std::string& plan) { ASSERT_TRUE(peer.start({"--plan", plan})) << peer.error(); }
    std::shared_ptr<RecordingService> startService(PushSettings settings, const PushClientInfo& description = info()) {
        auto service = RecordingService::create(settings);
        EXPECT_EQ(service->start(description), 0);
        return service;
    }
    PushSettings settings() { return push::settingsFor(peer.port()); }

    push::PushPeer peer;
};

TEST_F(MessagePushServiceSimTest, ServerAcceptsQueryAndSignature) {
    startPeer("[null]");
    struct Case {
        const char* name;
        PushClientInfo info;
    };
    PushClientInfo noOspf = info();
    noOspf.ospf.clear();
    PushClientInfo raw = info();
    raw.model = "Büro-PC 北京 #2";
    raw.locale = "";
    const Case cases[] = {{"linux facts", info()}, {"empty ospf", noOspf}, {"spaces and non-ASCII", raw}};
    size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto service = startService(settings(), c.info);
        ASSERT_TRUE(peer.waitEntries("handshake", ++seen)) << peer.log();
        ASSERT_TRUE(halvo::test::eventually([&] { return service->state() == PushConnectionState::Connected; }));
        const nlohmann::json h = peer.entries("handshake").back();
        EXPECT_TRUE(h.value("pathOk", false)) << h.dump();
        EXPECT_TRUE(h.value("sigOk", false)) << h.dump();
        EXPECT_TRUE(h.value("accessOk", false)) << h.dump();
        EXPECT_EQ(h["target"], MessagePushService::handshakePath(c.info));
        EXPECT_EQ(h["signedText"], MessagePushService::signingText(c.info));
        EXPECT_EQ(h["query"].value("model", ""), c.info.model);
        EXPECT_EQ(service->connected.load(), 1);
        EXPECT_EQ(service->generation(), 1);
    }
}

TEST_F(MessagePushServiceSimTest, WrongSigningKeyIsRefusedAndRetried) {
    startPeer("[null]");
    PushSettings s = settings();
    s.signingKey = "00000000-0000-4000-8000-00000000dead";
    s.reconnectPeriodMs = 20;
    auto service = startService(s);
    ASSERT_TRUE(peer.waitEntries("handshake", 3)) << peer.log();
    for (const auto& h : peer.entries("handshake")) {
        EXPECT_FALSE(h.value("sigOk", true));
        EXPECT_EQ(h.value("status", 0), 403);
    }
    EXPECT_EQ(service->connected.load(), 0);
    EXPECT_EQ(service->generation(), 0);
}

// A loss of every kind is followed by one immediate attempt, which the
// second connection of the plan serves. A refused answer and a close frame
// each reach the service as two reports of one attempt (the answer or the
// frame, then the end of the connection): still one attempt follows.
TEST_F(MessagePushServiceSimTest, EveryLossReconnectsAtOnce) {
    struct Case {
        const char* fault;
        int64_t readTimeoutMs;
        int handshakesBeforeLoss;
    };
    const Case cases[] = {
        {"close", 60000, 1},       {"close_frame", 60000, 1}, {"reset", 60000, 1},
        {"silence", 300, 1},       {"status200", 60000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        push::PushPeer server;
        ASSERT_TRUE(server.start({"--plan", std::string("[\"") + c.fault + "\", null]"})) << server.error();
        PushSettings s = push::settingsFor(server.port());
        s.readTimeoutMs = c.readTimeoutMs;
        halvo::test::LogCapture log;
        auto service = RecordingService::create(s);
        ASSERT_EQ(service->start(info()), 0);
        ASSERT_TRUE(server.waitEntries("handshake", 2)) << server.log();
        // The loss is the client's to log; the service adds no line of its own.
        EXPECT_EQ(log.take().find(MessagePushService::kLogTag), std::string::npos);
        ASSERT_TRUE(halvo::test::eventually([&] { return service->generation() >= c.handshakesBeforeLoss + 1; }))
            << server.log();
        if (c.readTimeoutMs < 60000) {
            // The served connection is silent too and times out in its turn.
            EXPECT_GE(service->attempts(), 2);
        } else {
            EXPECT_EQ(service->generation(), c.handshakesBeforeLoss + 1);
            EXPECT_EQ(service->connected.load(), c.handshakesBeforeLoss + 1);
            EXPECT_EQ(service->attempts(), 2);
        }
        // Nothing of a refused answer reaches the subclass.
        EXPECT_TRUE(service->messages.values().empty());
    }
}

TEST_F(MessagePushServiceSimTest, CloseAfterHandshakeThenFailingAttempts) {
    // One immediate attempt; with a period that never ends, no other.
    startPeer("[\"close\", \"forbidden\"]");
    auto service = startService(settings());
    ASSERT_TRUE(peer.waitEntries("handshake", 2)) << peer.log();
    ASSERT_TRUE(halvo::test::eventually([&] { return service->state() == PushConnectionState::Lost; }));
    EXPECT_EQ(service->attempts(), 2);
    EXPECT_EQ(service->generation(), 1);

    // With a short period, one attempt per period: every attempt the job
    // makes is seen by the server, and no second job adds its own.
    push::PushPeer busy;
    ASSERT_TRUE(busy.start({"--plan", "[\"close\", \"forbidden\"]"})) << busy.error();
    PushSettings s = push::settingsFor(busy.port());
    s.reconnectPeriodMs = 30;
    auto retrying = startService(s);
    ASSERT_TRUE(busy.waitEntries("handshake", 6)) << busy.log();
    retrying.reset();
    const auto handshakes = busy.entries("handshake");
    for (size_t i = 1; i < handshakes.size(); ++i) EXPECT_EQ(handshakes[i].value("status", 0), 403);
}

// A server that completes every upgrade and then ends the connection at
// once: after the one immediate reconnect the service makes one attempt per
// period, not one per ended connection.
TEST_F(MessagePushServiceSimTest, ConnectionsEndingAtOnceAreRetriedOncePerPeriod) {
    for (const char* fault : {"close", "close_frame"}) {
        SCOPED_TRACE(fault);
        push::PushPeer server;
        ASSERT_TRUE(server.start({"--plan", std::string("[\"") + fault + "\"]"})) << server.error();
        PushSettings s = push::settingsFor(server.port());
        s.reconnectPeriodMs = 300;
        auto service = RecordingService::create(s);
        ASSERT_EQ(service->start(info()), 0);
        ASSERT_TRUE(service->handshakes.waitCount(4)) << server.log();
        // Attempts are read first: at most the one under way has no handshake yet.
        const int64_t attempts = service->attempts();
        const auto times = service->handshakes.values();
        EXPECT_LE(attempts, static_cast<int64_t>(times.size()) + 1) << server.log();
        // The first handshake comes before the immediate reconnect, and the
        // fourth one after two more attempts, each a period after the one
        // before it: at least two periods lie between them, however slow the
        // machine is.
        const int64_t spanMs = std::chrono::duration_cast<std::chrono::milliseconds>(times[3] - times[0]).count();
        EXPECT_GE(spanMs, 2 * s.reconnectPeriodMs) << "handshakes " << times.size() << ", attempts " << attempts;
    }
}

TEST_F(MessagePushServiceSimTest, DestroyingTheServiceEndsTheWaitBeforeAReconnect) {
    // The second connection ends at once too, so the job now waits out a
    // period that would last an hour before its next attempt.
    startPeer("[\"close\"]");
    auto service = startService(settings());
    ASSERT_TRUE(halvo::test::eventually([&] {
        return service->connected.load() >= 2 && service->state() == PushConnectionState::Lost;
    })) << peer.log();
    EXPECT_EQ(service->attempts(), 2) << peer.log();
    // Destroyed on a thread of its own, so a wait that ignores the
    // destruction fails this test instead of hanging it.
    auto destroyed = std::make_shared<std::promise<void>>();
    std::future<void> done = destroyed->get_future();
    std::thread([owned = std::move(service), destroyed]() mutable {
        owned.reset();
        destroyed->set_value();
    }).detach();
    EXPECT_TRUE(done.wait_for(halvo::test::kEventuallyLimit) == std::future_status::ready)
        << "the destruction did not end the job's wait";
    EXPECT_EQ(peer.entries("handshake").size(), 2u) << peer.log();
}

TEST_F(MessagePushServiceSimTest, RefusedStartIsRetriedByTheJob) {
    // Nothing listens on the port at first: the attempt fails and the job
    // retries until the server is there.
    const int port = halvo::test::freePort();
    PushSettings s = push::settingsFor(port);
    s.reconnectPeriodMs = 20;
    auto service = RecordingService::create(s);
    service->start(info());
    ASSERT_TRUE(halvo::test::eventually([&] { return service->attempts() >= 2; }));
    ASSERT_TRUE(peer.start({"--port", std::to_string(port)})) << peer.error();
    ASSERT_TRUE(halvo::test::eventually([&] { return service->generation() == 1; })) << peer.log();
    EXPECT_EQ(service->state(), PushConnectionState::Connected);
}

TEST_F(MessagePushServiceSimTest, MessagesReachTheSubclassInOrder) {
    startPeer("[null]");
    auto service = startService(settings());
    ASSERT_TRUE(halvo::test::eventually([&] { return service->generation() == 1; })) << peer.log();
    ASSERT_TRUE(peer.sendFrames({"one", "{\"id\":2}", std::string(70000, 'x')})) << peer.log();
    ASSERT_TRUE(service->messages.waitCount(3));
    EXPECT_EQ(service->messages.values(), (std::vector<std::string>{"one", "{\"id\":2}", std::string(70000, 'x')}));
}

}  // namespace
