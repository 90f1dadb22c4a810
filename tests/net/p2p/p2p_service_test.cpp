#include "net/p2p/p2p_service.h"

#include <gtest/gtest.h>

#include <regex>

#include "net/p2p/p2p_local_service.h"
#include "net/p2p/p2p_multicast_service.h"
#include "net/p2p/p2p_private_service.h"
#include "net/p2p/p2p_relay_service.h"
#include "net/p2p/p2p_stun_service.h"
#include "tests/net/p2p/scripted_protocols.h"
#include "tests/support/log_capture.h"

namespace halvo::test::p2p {
namespace {

// What the pipe saw through the three callbacks, in order.
struct Reports {
    std::vector<std::string> order;
    std::vector<P2PResultBack> results;
    std::vector<P2PBrokenInfo> broken;
    std::vector<P2PAdditionalInfos> infos;

    void wire(P2PParams& p) {
        p.resultCallback = [this](const P2PResultBack& r) {
            order.push_back("result");
            results.push_back(r);
        };
        p.brokenCallback = [this](const P2PBrokenInfo& b) {
            order.push_back("broken");
            broken.push_back(b);
        };
        p.additionalInfosCallback = [this](const P2PAdditionalInfos& i) {
            order.push_back("infos");
            infos.push_back(i);
        };
    }
};

// The states a log shows the service entering, in order.
std::vector<int> statesEntered(const std::string& log) {
    std::vector<int> out;
    static const std::regex line(R"(P2PServie change state from -?\d+\([^)]*\) to (\d+)\()");
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
        out.push_back(std::stoi((*it)[1]));
    }
    return out;
}

template <typename Service, typename Protocol>
struct Fixture {
    ManualClock clock;
    std::shared_ptr<Protocol> proto = std::make_shared<Protocol>();
    std::shared_ptr<Service> service;
    std::shared_ptr<P2PParams> params = std::make_shared<P2PParams>();
    Reports reports;

    explicit Fixture(const std::function<void(P2PParams&)>& setUp = nullptr) {
        proto->setClock(clock.fn());
        if (setUp) setUp(*params);
        reports.wire(*params);
        service = std::make_shared<Service>(7, proto, clock.fn());
        service->setSemaphore(std::shared_ptr<kutil::threads::Semaphore>(kutil::threads::Semaphore::create()));
        service->init(params, std::make_shared<P2PClientInfo>(), std::make_shared<P2PServerInfo>());
    }
    int32_t process() { return kutil::errorCode(service->process()); }
    void write(const std::string& bytes) {
        service->sendBufferRecord()->locked(
            [&](kutil::container::SystemBuffer& b) { return b.writeString(bytes) == nullptr; });
    }
};

// Every step of the first phases succeeds at once: the states each kind goes
// through up to its report, over as many process() calls as it needs.
TEST(ServiceKinds, StateSequences) {
    struct Row {
        const char* name;
        std::function<std::vector<int>(LogCapture&)> run;
        std::vector<int> states;
        int firstState;
    };
    auto run = [](auto& f, int passes, LogCapture& log) {
        (void)log.take();
        for (int i = 0; i < passes; ++i) f.process();
        return statesEntered(log.take());
    };
    const Row rows[] = {
        {"relay",
         [&](LogCapture& log) {
             Fixture<P2PRelayService, ScriptedRelay> f;
             f.proto->script = {{"getRelayServerStep", {0}}, {"notifyPeerStep", {0}}, {"connectStep", {0}}};
             auto s = run(f, 2, log);
             EXPECT_EQ(f.reports.results.size(), 1u);
             return s;
         },
         {9, 4, 3}, 8},
        {"relay pre-relay",
         [&](LogCapture& log) {
             Fixture<P2PRelayService, ScriptedRelay> f([](P2PParams& p) { p.preRelay = true; });
             f.proto->script = {{"getRelayServerStep", {0}}, {"notifyPeerStep", {0}},
                                {"connectStep", {0}}, {"preRelayStep", {0}}};
             auto s = run(f, 3, log);
             EXPECT_EQ(f.reports.results.size(), 1u);
             return s;
         },
         {9, 4, 10, 3}, 8},
        {"stun header at first data",
         [&](LogCapture& log) {
             Fixture<P2PStunService, ScriptedStun> f;
             f.proto->script = {{"getOwnAddrStep", {0}}, {"getPeerAddrStep", {0}},
                                {"punchStep", {0}}, {"connectStep", {0}}};
             return run(f, 2, log);
         },
         {6, 7, 4, 3}, 5},
        {"stun header at connect",
         [&](LogCapture& log) {
             Fixture<P2PStunService, ScriptedStun> f;
             f.proto->headerAtConnect = true;
             f.proto->script = {{"getOwnAddrStep", {0}}, {"getPeerAddrStep", {0}}, {"punchStep", {0}},
                                {"connectStep", {0}}, {"sendStreamHeaderStep", {0}}};
             return run(f, 3, log);
         },
         {6, 7, 4, 3, 12, 3}, 5},
        {"local",
         [&](LogCapture& log) {
             Fixture<P2PLocalService, ScriptedLocal> f;
             f.proto->script = {{"firstStep", {0}}, {"connectStep", {0}}};
             return run(f, 2, log);
         },
         {4, 3}, 11},
        {"multicast",
         [&](LogCapture& log) {
             Fixture<P2PMulticastService, ScriptedMulticast> f;
             f.proto->script = {{"firstStep", {0}}, {"connectStep", {0}}};
             return run(f, 2, log);
         },
         {4, 3}, 13},
        {"private",
         [&](LogCapture& log) {
             Fixture<P2PPrivateService, ScriptedPrivate> f;
             f.proto->script = {{"firstStep", {0}}, {"connectStep", {0}}};
             return run(f, 2, log);
         },
         {4, 3}, 14},
    };
    LogCapture log;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.run(log), row.states);
    }
    Fixture<P2PRelayService, ScriptedRelay> relay;
    Fixture<P2PStunService, ScriptedStun> stun;
    Fixture<P2PLocalService, ScriptedLocal> local;
    Fixture<P2PMulticastService, ScriptedMulticast> multicast;
    Fixture<P2PPrivateService, ScriptedPrivate> priv;
    EXPECT_EQ(relay.service->currentState(), 8);
    EXPECT_EQ(stun.service->currentState(), 5);
    EXPECT_EQ(local.service->currentState(), 11);
    EXPECT_EQ(multicast.service->currentState(), 13);
    EXPECT_EQ(priv.service->currentState(), 14);
}

TEST(ServiceBase, ConnectTimeoutFiresExactlyAtItsEnd) {
    struct Row {
        const char* name;
        int64_t configured;
        int64_t expected;
    };
    for (const Row& row : {Row{"local default", 0, 10000}, Row{"configured", 2500, 2500}}) {
        SCOPED_TRACE(row.name);
        Fixture<P2PLocalService, ScriptedLocal> f([&](P2PParams& p) { p.llConnectTimeout = row.configured; });
        EXPECT_EQ(f.process(), 0);
        EXPECT_EQ(f.params->llConnectTimeout, row.expected);
        f.clock.advance(row.expected - 1);
        EXPECT_EQ(f.service->nextTimeout(), 0);  // the protocol wants a step at once
        EXPECT_EQ(f.process(), 0);
        EXPECT_TRUE(f.reports.results.empty());
        f.clock.advance(1);
        EXPECT_EQ(f.process(), error::kFinished);
        ASSERT_EQ(f.reports.results.size(), 1u);
        EXPECT_EQ(f.reports.results[0].ec, error::kTimeout);
        EXPECT_EQ(f.reports.results[0].state, 11);
        EXPECT_FALSE(f.reports.results[0].recvBuffer);
    }
    Fixture<P2PStunService, ScriptedStun> stun;
    stun.process();
    EXPECT_EQ(stun.params->llConnectTimeout, 30000);
}

TEST(ServiceBase, NextTimeoutFallsOnTheConnectDeadline) {
    Fixture<P2PLocalService, ScriptedLocal> f([](P2PParams& p) { p.llConnectTimeout = 4000; });
    f.proto->startWait(120, 60000, false);  // the protocol itself would wait a minute
    EXPECT_EQ(f.service->nextTimeout(), 4000);
    f.clock.advance(1500);
    EXPECT_EQ(f.service->nextTimeout(), 2500);
}

TEST(ServiceBase, PhaseDoneReturnsToFirstStateAtNextStep) {
    LogCapture log;
    Fixture<P2PLocalService, ScriptedLocal> f;
    f.proto->script = {{"firstStep", {0}}, {"connectStep", {error::kPhaseDone}}};
    f.process();
    EXPECT_EQ(f.service->currentState(), 4);
    f.process();
    EXPECT_EQ(f.service->currentState(), 4);
    (void)log.take();
    f.process();
    EXPECT_EQ(statesEntered(log.take()), std::vector<int>{11});
    EXPECT_EQ(f.service->currentState(), 11);
}

TEST(ServiceBase, StopInErrorReturnsTrueAndKeepsState) {
    Fixture<P2PLocalService, ScriptedLocal> f;
    f.proto->script = {{"firstStep", {-42}}};
    f.process();
    ASSERT_EQ(f.service->currentState(), 2);
    ASSERT_EQ(f.reports.results.size(), 1u);
    EXPECT_EQ(f.reports.results[0].ec, -42);
    f.proto->stopsAtOnce = false;
    EXPECT_TRUE(f.service->stop());
    EXPECT_EQ(f.service->currentState(), 2);
    EXPECT_EQ(f.process(), 0);
}

TEST(ServiceBase, StopClearsCallbacksAndWindsDown) {
    Fixture<P2PLocalService, ScriptedLocal> f;
    f.proto->stopsAtOnce = false;
    f.proto->script = {{"stopStep", {error::kInProgress, 0}}};
    EXPECT_FALSE(f.service->stop());
    EXPECT_EQ(f.service->currentState(), 1);
    EXPECT_FALSE(f.params->resultCallback);
    EXPECT_EQ(f.process(), 0);
    EXPECT_EQ(f.process(), error::kFinished);
}

TEST(ServiceBase, SendsPendingBytesAndReportsSendErrors) {
    struct Row {
        const char* name;
        int32_t sendError;
        size_t broken;
    };
    const Row rows[] = {{"sent", 0, 0}, {"try again", -600113, 0}, {"resolving", -600102, 0},
                        {"broken", -600111, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture<P2PLocalService, ScriptedLocal> f;
        f.proto->script = {{"firstStep", {0}}, {"connectStep", {0}}};
        f.process();
        f.process();
        ASSERT_EQ(f.service->currentState(), 3);
        f.proto->sendError = row.sendError;
        f.write("hello");
        EXPECT_EQ(f.service->nextTimeout(), 0);
        f.process();
        EXPECT_EQ(f.proto->count("send:5"), 1u);
        EXPECT_EQ(f.reports.broken.size(), row.broken);
    }
}

TEST(StunService, StreamHeaderGoesOutBeforeFirstDataAfterReuse) {
    Fixture<P2PStunService, ScriptedStun> f([](P2PParams& p) { p.llRecvTimeout = 7000; });
    f.proto->script = {{"getOwnAddrStep", {0}},       {"getPeerAddrStep", {0}}, {"punchStep", {0}},
                       {"connectStep", {0}},          {"sendStreamHeaderStep", {0, 0}}};
    f.process();
    f.process();
    ASSERT_EQ(f.service->currentState(), 3);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        f.proto->calls.clear();
        f.write("abc");
        f.process();  // asks canSendNow: the header goes first
        EXPECT_EQ(f.service->currentState(), 3);
        f.process();  // now the data
        const int header = f.proto->indexOf("sendStreamHeaderStep");
        const int data = f.proto->indexOf("send:3");
        ASSERT_GE(header, 0);
        ASSERT_GE(data, 0);
        EXPECT_LT(header, data);
        EXPECT_LT(f.proto->indexOf("setTimeout:7000"), data);
        if (round == 0) f.service->reuse([] {});
    }
    // Later data goes without asking again.
    f.proto->calls.clear();
    f.write("de");
    f.process();
    EXPECT_EQ(f.proto->count("send:2"), 1u);
    EXPECT_EQ(f.proto->count("sendStreamHeaderStep"), 0u);
}

TEST(ServiceKinds, MulticastResultHasNoReceiveBufferAndNoIdleTimeout) {
    Fixture<P2PMulticastService, ScriptedMulticast> f;
    f.proto->script = {{"firstStep", {0}}, {"connectStep", {0}}};
    f.process();
    f.process();
    ASSERT_EQ(f.reports.results.size(), 1u);
    EXPECT_FALSE(f.reports.results[0].recvBuffer);
    EXPECT_TRUE(f.reports.results[0].sendBuffer);
    EXPECT_EQ(f.proto->count("setRecvBuffer"), 0u);
    EXPECT_EQ(f.proto->count("setTimeout:-1"), 1u);
}

TEST(ServiceKinds, LocalResultCarriesBothBuffers) {
    Fixture<P2PLocalService, ScriptedLocal> f;
    f.proto->headers = {{"X-Test", "1"}};
    f.proto->script = {{"firstStep", {0}}, {"connectStep", {0}}};
    f.process();
    f.process();
    ASSERT_EQ(f.reports.results.size(), 1u);
    const auto& r = f.reports.results[0];
    EXPECT_EQ(r.ec, 0);
    EXPECT_EQ(r.id, 7);
    EXPECT_EQ(r.type, 3);
    ASSERT_TRUE(r.recvBuffer && r.sendBuffer);
    EXPECT_EQ(r.recvBuffer->buffer->capacity(), P2PService::kBufferBytes);
    EXPECT_EQ(f.reports.order, (std::vector<std::string>{"result", "infos"}));
}

TEST(ServiceKinds, PrivateReportsAdditionalInfosTwiceAroundResult) {
    for (int version : {3, 4}) {
        SCOPED_TRACE(version);
        Fixture<P2PPrivateService, ScriptedPrivate> f([&](P2PParams& p) { p.iP2PVerID = version; });
        auto var = std::static_pointer_cast<PrivateVer2ProtocolVar>(f.proto->var);
        var->first = "a";
        var->second = "b";
        f.proto->script = {{"firstStep", {0}}, {"connectStep", {0}}};
        f.process();
        f.process();
        EXPECT_EQ(f.reports.order, (std::vector<std::string>{"infos", "result", "infos"}));
        ASSERT_EQ(f.reports.infos.size(), 2u);
        EXPECT_TRUE(f.reports.infos[0].headers.empty());
        EXPECT_EQ(f.reports.infos[0].first, version >= 4 ? "a" : "");
    }
}

TEST(RelayService, FailureAfterItsResultIsABrokenReport) {
    Fixture<P2PRelayService, ScriptedRelay> f([](P2PParams& p) { p.preRelay = true; });
    f.proto->script = {{"getRelayServerStep", {0, -9}}, {"notifyPeerStep", {0}}, {"connectStep", {0}},
                       {"preRelayStep", {error::kPhaseDone}}};
    f.process();
    f.process();
    ASSERT_EQ(f.service->currentState(), 10);
    ASSERT_EQ(f.reports.results.size(), 1u);
    EXPECT_TRUE(f.service->isConnected());
    EXPECT_FALSE(f.service->isConnecting());
    f.process();  // the pre-relay phase asks for a restart
    f.process();  // back in the first state, whose step now fails
    EXPECT_EQ(f.reports.results.size(), 1u);
    ASSERT_EQ(f.reports.broken.size(), 1u);
    EXPECT_EQ(f.reports.broken[0].ec, -9);
}

TEST(RelayService, PreRelayUpgradeRestartsTimerAndLeavesPreRelay) {
    struct Row {
        bool lifeTimePending;
        const char* call;
        bool left;  // the attempt's variables record pre-relay as left
    };
    for (const Row& row : {Row{false, "leavePreRelay:1", true}, Row{true, "markStreamOrder", false}}) {
        SCOPED_TRACE(row.call);
        Fixture<P2PRelayService, ScriptedRelay> f([](P2PParams& p) { p.preRelay = true; });
        f.proto->lifeTimePending = row.lifeTimePending;
        f.proto->script = {{"getRelayServerStep", {0}}, {"notifyPeerStep", {0}}, {"connectStep", {0}}};
        f.process();
        f.process();
        ASSERT_EQ(f.service->currentState(), 10);
        ASSERT_TRUE(f.proto->isPreRelay());
        f.write("GET /stream");
        f.process();
        EXPECT_EQ(f.proto->count(row.call), 1u);
        EXPECT_EQ(f.proto->relayVar()->preRelayLeft, row.left);
        EXPECT_EQ(f.proto->isPreRelay(), !row.left);
    }
}

TEST(ServiceBase, StateNames) {
    EXPECT_EQ(P2PService::stateName(12), "Stun Send Stream Header");
    EXPECT_EQ(P2PService::stateName(13), "unknown");
    EXPECT_EQ(P2PService::stateName(14), "unknown");
    EXPECT_EQ(P2PService::stateName(0), "Idle");
}

}  // namespace
}  // namespace halvo::test::p2p
