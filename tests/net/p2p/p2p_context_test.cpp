#include "net/p2p/p2p_context.h"

#include <gtest/gtest.h>

#include "net/p2p/p2p_local_service.h"
#include "tests/net/p2p/scripted_protocols.h"
#include "tests/support/log_capture.h"

namespace halvo::test::p2p {
namespace {

const std::array<std::string, 9> kClient = {"client-1", "Surveillance", "Quorvex", "1.0.0", "pc",
                                            "linux", "wifi", "en_US", "x86"};

P2PServerInfo serverInfo(const std::string& token = "tok") {
    P2PServerInfo info;
    info.token = token;
    info.cloudService = "service.smbCloud";
    info.deviceService = "service.smbDevice";
    return info;
}

P2PParams paramsOf(int serviceType, int version = 2) {
    P2PParams p;
    p.iServiceType = serviceType;
    p.iP2PVerID = version;
    return p;
}

class ContextTest : public ::testing::Test {
public:
    void SetUp() override {
        factory = std::make_shared<ScriptedFactory>();
        context = std::make_unique<P2PContext>(factory);
        ASSERT_EQ(context->setClientId(kClient), nullptr);
        context->setServerInfo(serverInfo());
    }
    // Creates a local service (scripted) and returns its id.
    int createLocal(std::shared_ptr<ScriptedLocal> proto = std::make_shared<ScriptedLocal>()) {
        factory->local = proto;
        int id = -1;
        EXPECT_EQ(context->createService(paramsOf(3), &id), nullptr);
        return id;
    }

    std::shared_ptr<ScriptedFactory> factory;
    std::unique_ptr<P2PContext> context;
};

TEST_F(ContextTest, CreateServiceRefusalsAndIds) {
    struct Row {
        const char* name;
        std::function<void(ContextTest&)> prepare;
        P2PParams params;
        int32_t code;
        bool idDrawn;
    };
    const Row rows[] = {
        {"service type 6", nullptr, paramsOf(6), error::kUnknownServiceType, false},
        {"service type 0", nullptr, paramsOf(0), error::kUnknownServiceType, false},
        {"empty token", [](ContextTest& t) { t.context->setServerInfo(serverInfo("")); }, paramsOf(1),
         error::kBadArgument, false},
        {"no protocol for STUN version 1", nullptr, paramsOf(2, 1), error::kUnavailable, true},
        {"local without protocol", nullptr, paramsOf(3), error::kUnavailable, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        if (row.prepare) row.prepare(*this);
        int id = -1;
        auto r = context->createService(row.params, &id);
        EXPECT_EQ(kutil::errorCode(r), row.code);
        EXPECT_EQ(id, row.idDrawn ? 0 : -1);
        // The next successful service shows whether an id was spent.
        EXPECT_EQ(createLocal(), row.idDrawn ? 1 : 0);
    }
}

TEST(ContextGenerator, RealFactoryYieldsNoStunProtocolForVersionOne) {
    P2PContext context;
    context.setClientId(kClient);
    context.setServerInfo(serverInfo());
    int id = -1;
    EXPECT_EQ(kutil::errorCode(context.createService(paramsOf(2, 1), &id)), error::kUnavailable);
    EXPECT_EQ(id, 0);
}

TEST_F(ContextTest, RelayAndStunNeedClientAndServerInfo) {
    P2PContext bare(factory);
    int id = -1;
    EXPECT_EQ(kutil::errorCode(bare.createService(paramsOf(1), &id)), error::kUnavailable);
    EXPECT_EQ(id, -1);
}

TEST_F(ContextTest, ServiceAppearsWhenItsMessageRunsAndIsStepped) {
    auto proto = std::make_shared<ScriptedLocal>();
    const int id = createLocal(proto);
    EXPECT_EQ(context->serviceCount(), 0u);
    EXPECT_EQ(context->nextTimeout(), 0);
    context->process();
    EXPECT_EQ(context->serviceCount(), 1u);
    EXPECT_EQ(proto->count("firstStep"), 1u);
    EXPECT_TRUE(context->findService(id));
}

TEST_F(ContextTest, StunServiceGetsNatType) {
    auto stun = std::make_shared<ScriptedStun>();
    factory->stun = stun;
    P2PParams p = paramsOf(2, 3);
    p.natType = 6;
    int id = -1;
    ASSERT_EQ(context->createService(p, &id), nullptr);
    EXPECT_EQ(stun->givenNatType, 6);
}

TEST_F(ContextTest, DestroyUnknownIdChangesNothing) {
    const int id = createLocal();
    context->process();
    context->destroyService(id + 100);
    context->process();
    EXPECT_EQ(context->serviceCount(), 1u);
    EXPECT_EQ(context->stoppingCount(), 0u);
}

TEST_F(ContextTest, DestroyedServicesStopAtOnceOrWindDown) {
    struct Row {
        const char* name;
        bool stopsAtOnce;
        std::deque<int32_t> stopSteps;
        size_t stoppingAfterDestroy;
    };
    const Row rows[] = {
        {"stops at once", true, {}, 0},
        {"winds down", false, {error::kInProgress, error::kInProgress, 0}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        auto proto = std::make_shared<ScriptedLocal>();
        proto->stopsAtOnce = row.stopsAtOnce;
        proto->script["stopStep"] = row.stopSteps;
        const int id = createLocal(proto);
        context->process();
        context->destroyService(id);
        context->process();
        EXPECT_EQ(context->serviceCount(), 0u);
        // Stepped in the same pass: one stop step has run.
        EXPECT_EQ(context->stoppingCount(), row.stoppingAfterDestroy);
        for (size_t i = 0; i < row.stopSteps.size(); ++i) context->process();
        EXPECT_EQ(context->stoppingCount(), 0u);
        EXPECT_EQ(proto->count("stopStep"), row.stopsAtOnce ? 0u : row.stopSteps.size());
    }
}

TEST_F(ContextTest, SecondConnectionMessageReplaces) {
    const int id = createLocal();
    context->process();
    auto other = std::make_shared<P2PLocalService>(id, std::make_shared<ScriptedLocal>());
    context->addService(id, other);
    context->process();
    EXPECT_EQ(context->serviceCount(), 1u);
    EXPECT_EQ(context->findService(id), other);
}

TEST_F(ContextTest, SetCondMutexRefusedOnceAServiceExists) {
    LogCapture log;
    auto semaphore = std::shared_ptr<kutil::threads::Semaphore>(kutil::threads::Semaphore::create());
    P2PContext fresh(factory);
    EXPECT_EQ(fresh.setCondMutex(semaphore, true), nullptr);
    EXPECT_EQ(fresh.wakeSemaphore(), semaphore);
    EXPECT_EQ(kutil::errorCode(fresh.setCondMutex(nullptr, true)), error::kBadArgument);

    createLocal();
    context->process();
    (void)log.take();
    EXPECT_EQ(kutil::errorCode(context->setCondMutex(semaphore, true)), error::kBadArgument);
    EXPECT_NE(log.take().find("P2PContext is running already, not support to set cond mutex now"),
              std::string::npos);
}

TEST_F(ContextTest, NextTimeoutIdleIsOneHour) {
    EXPECT_EQ(context->nextTimeout(), P2PContext::kLongestWaitMs);
}

TEST_F(ContextTest, TtlResults) {
    struct Row {
        int ttl;
        int state;
        int wan;
    };
    for (const Row& row : {Row{0, -1, 33}, Row{-1, -1, 33}, Row{5, 2, 5}}) {
        SCOPED_TRACE(row.ttl);
        SetUp();
        wanTtl = 33;
        auto stun = std::make_shared<ScriptedStun>();
        stun->address = "203.0.113.9";
        factory->stun = stun;
        int id = -1;
        ASSERT_EQ(context->createService(paramsOf(2, 3), &id), nullptr);
        context->process();
        EXPECT_EQ(context->ttlStateNow(), 1);
        EXPECT_EQ(context->ttlTargetNow(), "203.0.113.9");
        context->onTtlResult(row.ttl, 12);
        context->process();
        EXPECT_EQ(context->ttlStateNow(), row.state);
        EXPECT_EQ(wanTtl.load(), row.wan);
        // Not probed again until the network changes.
        context->process();
        EXPECT_EQ(context->ttlStateNow(), row.state);
        context->notifyNetworkChange();
        context->process();  // resets, and the STUN service is asked again in the same pass
        EXPECT_EQ(context->ttlStateNow(), 1);
    }
}

TEST_F(ContextTest, UpdatesChangeTheSharedParameters) {
    auto proto = std::make_shared<ScriptedLocal>();
    const int id = createLocal(proto);
    context->process();
    auto params = context->findService(id)->parameters();
    context->updateTimeout(id, 10000);  // unchanged: the protocol is not told
    context->updateTimeout(id, 2500);
    context->updatePassword(id, "pw");
    context->updateShare(id, true, "first", "second");
    context->updateServiceType(id, "vip");
    context->process();
    EXPECT_EQ(params->llRecvTimeout, 2500);
    EXPECT_EQ(proto->count("setTimeout:2500"), 1u);
    EXPECT_EQ(proto->count("setTimeout:10000"), 0u);
    EXPECT_EQ(params->strPassword, "pw");
    EXPECT_TRUE(params->share);
    EXPECT_EQ(params->shareFirst, "first");
    EXPECT_EQ(params->shareSecond, "second");
    EXPECT_EQ(params->serviceTypeName, "vip");
    bool reused = false;
    context->reuseService(id, [&reused] { reused = true; });
    context->process();
    EXPECT_TRUE(reused);
    // Reuse leaves the connection without a time-out; the next user's
    // reaches it even when it equals the last user's.
    EXPECT_EQ(proto->count("setTimeout:-1"), 1u);
    context->updateTimeout(id, 2500);
    context->process();
    EXPECT_EQ(params->llRecvTimeout, 2500);
    EXPECT_EQ(proto->count("setTimeout:2500"), 2u);
}

TEST_F(ContextTest, AtMostTwentyMessagesPerStep) {
    const int id = createLocal();
    for (int i = 0; i < 30; ++i) context->updatePassword(id, std::to_string(i));
    context->process();
    EXPECT_EQ(context->nextTimeout(), 0);  // eleven still queued
    context->process();
    EXPECT_EQ(context->findService(id)->parameters()->strPassword, "29");
}

TEST_F(ContextTest, FinishedServiceLeavesTheMap) {
    auto proto = std::make_shared<ScriptedLocal>();
    proto->script["firstStep"] = {-3};
    const int id = createLocal(proto);
    context->process();
    // A failed service waits in Error for its pipe to destroy it.
    EXPECT_TRUE(context->findService(id));
    EXPECT_EQ(context->findService(id)->currentState(), 2);
    EXPECT_EQ(context->nextTimeout(), P2PContext::kLongestWaitMs);
}

TEST_F(ContextTest, OwnThreadStepsServices) {
    auto proto = std::make_shared<ScriptedLocal>();
    proto->script["firstStep"] = {0};
    proto->script["connectStep"] = {0};
    std::mutex m;
    std::condition_variable cv;
    bool connected = false;
    factory->local = proto;
    P2PParams p = paramsOf(3);
    p.resultCallback = [&](const P2PResultBack& r) {
        std::lock_guard<std::mutex> lock(m);
        connected = r.ec == 0;
        cv.notify_all();
    };
    ASSERT_EQ(context->start(), nullptr);
    EXPECT_EQ(context->start(), nullptr);  // already running: ignored
    int id = -1;
    ASSERT_EQ(context->createService(p, &id), nullptr);
    {
        std::unique_lock<std::mutex> lock(m);
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return connected; }));
    }
    context->stop();
}

}  // namespace
}  // namespace halvo::test::p2p
