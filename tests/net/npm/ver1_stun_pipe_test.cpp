#include "net/npm/ver1_stun_pipe.h"

#include <gtest/gtest.h>

#include <climits>

#include "tests/net/npm/npm_test_support.h"

namespace halvo::test::npm {
namespace {

std::shared_ptr<Ver1StunPipe> stunOf(ManagerRig& rig, const NPMDevParam& d = ManagerRig::device(2)) {
    return std::dynamic_pointer_cast<Ver1StunPipe>(rig.probe.createPipe(-1, Ver1StunPipe::kPipeType, d));
}

// Passes, moving the clock by the pipe's own wait, until it is connecting
// again; false when it never does.
bool untilConnecting(ManagerRig& rig, Pipe& p) {
    for (int i = 0; i < 20; ++i) {
        if (p.state == 1 && p.pendingTypes == kStunBit) return true;
        const int64_t w = p.waitTime();
        if (w != INT64_MAX) rig.clock.advanceMs(w);
        rig.pass();
    }
    return false;
}

// Without a NAT type the pipe suspends itself: no timed reconnect, no busy
// pass. Once the type is known it is pushed into the pipe, which connects.
TEST(Ver1StunPipe, WaitsForTheNatType) {
    ManagerRig rig;
    auto stun = stunOf(rig);
    ASSERT_TRUE(stun);
    rig.pass();
    EXPECT_EQ(stun->pendingTypes, 0);
    EXPECT_EQ(stun->state, 2);
    EXPECT_EQ(stun->reconnectDelay, INT64_MAX);
    EXPECT_EQ(stun->waitTime(), INT64_MAX);
    rig.clock.advanceMs(1000000);
    rig.pass();
    EXPECT_EQ(stun->pendingTypes, 0);
    rig.knowNat(6);
    EXPECT_EQ(stun->connectionParams[0]->natType, 6);
    EXPECT_TRUE(untilConnecting(rig, *stun));
}

// Three failed punches raise the counter to 4; the connection built after
// them carries it. A network change returns it to 1.
TEST(Ver1StunPipe, RequestTimesAndRetryDelays) {
    ManagerRig rig;
    rig.knowNat();
    auto stun = stunOf(rig);
    rig.pass();
    std::vector<int64_t> delays;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(untilConnecting(rig, *stun));
        if (i > 0) delays.push_back(stun->reconnectDelay);
        ManagerRig::report(*stun, kStunBit, -600203);
        rig.pass();
    }
    ASSERT_TRUE(untilConnecting(rig, *stun));
    delays.push_back(stun->reconnectDelay);
    EXPECT_EQ(stun->requestTimes, 4);
    // The delay before each retry: none before the first.
    EXPECT_EQ(delays, (std::vector<int64_t>{2000, 4000, 8000}));
    EXPECT_EQ(stun->connectionParams[0]->requestTimes, 4);
    EXPECT_EQ(stun->connectionParams[0]->llConnectTimeout, 20000);
    rig.manager.networkChanged(0);
    rig.pass();
    EXPECT_EQ(stun->requestTimes, 1);
    EXPECT_EQ(rig.probe.natType(), 14);
}

// A final device error deletes the pipe and tells nobody.
TEST(Ver1StunPipe, FinalDeviceErrorDeletes) {
    ManagerRig rig;
    rig.knowNat();
    auto stun = stunOf(rig);
    Told told;
    stun->updateDetectArgs(rig.args(told));
    rig.pass();
    ManagerRig::report(*stun, kStunBit, -20507);
    rig.pass();
    EXPECT_TRUE(stun->deleting);
    rig.pass();
    EXPECT_FALSE(rig.pipe(stun->pipeId));
    ASSERT_EQ(told.results.size(), 1u);  // only the deletion
    EXPECT_EQ(told.results[0].errorCode, knet::npm::error::kPipeDeleted);
}

TEST(Ver1StunPipe, MayExpire) {
    struct Row {
        int usingCount, idleCount, idleConnectedCount;
        int32_t connectedType;
        bool expires;
    };
    const Row rows[] = {
        {1, 1, 1, 0, true},  {1, 1, 1, 2, false}, {0, 1, 1, 0, false}, {0, 1, 1, 2, false},
        {0, 0, 3, 2, true},  {0, 0, 2, 2, false}, {3, 1, 0, 0, false}, {0, 2, 1, 2, false},
        {0, 2, 1, 0, true},  {1, 0, 2, 2, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.usingCount << "," << row.idleCount << "," << row.idleConnectedCount
                                        << " connected " << row.connectedType);
        Ver1StunPipe pipe(1);
        pipe.connectedType = row.connectedType;
        EXPECT_EQ(pipe.mayExpire(row.usingCount, row.idleCount, row.idleConnectedCount), row.expires);
    }
}

// Relay callers move only after 30000 ms of being busy; a quiet moment
// restarts the count.
TEST(Ver1StunPipe, ShouldSwitchToP2PTiming) {
    TestClock clock;
    Ver1StunPipe pipe(1, clock.clock());
    EXPECT_FALSE(pipe.shouldSwitchToP2P(true));
    clock.advanceMs(29999);
    EXPECT_FALSE(pipe.shouldSwitchToP2P(true));
    EXPECT_FALSE(pipe.shouldSwitchToP2P(false));
    EXPECT_EQ(pipe.p2pValidSince, 0);
    clock.advanceMs(1);
    EXPECT_FALSE(pipe.shouldSwitchToP2P(true));
    clock.advanceMs(29999);
    EXPECT_FALSE(pipe.shouldSwitchToP2P(true));
    clock.advanceMs(1);
    EXPECT_TRUE(pipe.shouldSwitchToP2P(true));
    EXPECT_EQ(pipe.p2pValidSince, 0);
}

// A clone has the source's connection values, none of its callbacks, and
// a fresh counter.
TEST(Ver1StunPipe, CloneCopiesValuesNotCallbacks) {
    ManagerRig rig;
    rig.knowNat();
    auto d = ManagerRig::device(2);
    d.password = "pw";
    d.stunReusable = 1;
    auto stun = stunOf(rig, d);
    rig.pass();
    ASSERT_TRUE(stun->connectionParams[0]->resultCallback);
    stun->requestTimes = 5;
    stun->updateStunStreamTypes({2}, true);
    Told told;
    stun->updateDetectArgs(rig.args(told, 1, 7));
    auto clone = std::dynamic_pointer_cast<Ver1StunPipe>(rig.probe.appendStunClone(*stun));
    ASSERT_TRUE(clone);
    EXPECT_NE(clone->pipeId, stun->pipeId);
    const auto& p = *clone->connectionParams[0];
    EXPECT_EQ(p.strPassword, "pw");
    EXPECT_EQ(p.natType, 4);
    EXPECT_EQ(p.llConnectTimeout, 5000);
    EXPECT_FALSE(p.resultCallback);
    EXPECT_FALSE(p.brokenCallback);
    EXPECT_FALSE(p.additionalInfosCallback);
    EXPECT_EQ(clone->requestTimes, 1);
    EXPECT_EQ(clone->stunStreamTypes(), stun->stunStreamTypes());
    EXPECT_EQ(clone->tryType, 2);
    EXPECT_EQ(clone->connectionIds[0], -1);
    // The request, but not its caller.
    EXPECT_EQ(clone->channel(), 7);
    EXPECT_EQ(clone->detectArgs.streamType, 1);
    EXPECT_FALSE(clone->detectArgs.userParam.resultCallback);
    EXPECT_FALSE(clone->detectArgs.userParam.brokenCallback);
}

// Share and password changes reach a live connection only when they differ.
TEST(Ver1StunPipe, UpdatesSendOnlyChanges) {
    ManagerRig rig;
    rig.knowNat();
    auto d = ManagerRig::device(2);
    d.share = 1;
    d.shareFirst = "a";
    d.shareSecond = "b";
    d.password = "pw";
    auto stun = stunOf(rig, d);
    rig.pass();
    ASSERT_NE(stun->connectionIds[0], -1);
    auto& context = rig.probe.context();
    int before = context.pendingMessages();
    stun->updateShare(true, "a", "b");
    stun->updateDeviceParam(d);
    EXPECT_EQ(context.pendingMessages(), before);
    stun->updateShare(true, "a", "c");
    EXPECT_EQ(context.pendingMessages(), before + 1);
    d.password = "new";
    stun->updateDeviceParam(d);
    EXPECT_EQ(context.pendingMessages(), before + 2);
    // An unchanged share list sends nothing either.
    rig.manager.updateShares({std::make_shared<NPMDevParam>(ManagerRig::device(2))});
    rig.pass();
    EXPECT_FALSE(stun->connectionParams[0]->share);
    EXPECT_EQ(context.pendingMessages(), before + 3);
    rig.manager.updateShares({});
    rig.pass();
    EXPECT_EQ(context.pendingMessages(), before + 3);
}

TEST(Ver1StunPipe, AdoptRelayConnection) {
    Ver1StunPipe pipe(1);
    pipe.adoptRelayConnection(nullptr);  // logged, nothing changes
    knet::p2p::P2PParams relay;
    relay.strUserName = "u";
    relay.strPassword = "p";
    relay.strPeerIp = "10.0.0.2";
    relay.share = true;
    relay.shareFirst = "f";
    relay.shareSecond = "s";
    relay.alternateAccess = true;
    relay.option4 = true;
    relay.natType = 8;  // not taken
    pipe.adoptRelayConnection(&relay);
    const auto& p = *pipe.connectionParams[0];
    EXPECT_EQ(p.strUserName, "u");
    EXPECT_EQ(p.strPassword, "p");
    EXPECT_EQ(p.strPeerIp, "10.0.0.2");
    EXPECT_TRUE(p.share && p.alternateAccess && p.option4);
    EXPECT_EQ(p.shareFirst + p.shareSecond, "fs");
    EXPECT_EQ(p.natType, 14);
}

}  // namespace
}  // namespace halvo::test::npm

namespace halvo::test::npm {
namespace {

// A connection the context refuses is not left pending: the pipe waits its
// reconnect delay and tries again, with no busy pass in between.
TEST(Ver1StunPipe, RefusedConnectionRetriesAfterTheDelay) {
    ManagerRig rig;
    rig.factory->refuse = true;
    rig.knowNat();
    auto stun = stunOf(rig);
    std::vector<int64_t> waits;
    for (int i = 0; i < 6; ++i) {
        rig.pass();
        EXPECT_EQ(stun->pendingTypes, 0);
        if (stun->state == 2) {
            waits.push_back(stun->waitTime());
            rig.clock.advanceMs(stun->waitTime());
        }
    }
    ASSERT_GE(waits.size(), 2u);
    for (size_t i = 1; i < waits.size(); ++i) EXPECT_GT(waits[i], 0);
    EXPECT_GE(stun->reconnectDelay, 4000);
    EXPECT_FALSE(stun->deleting);
}

}  // namespace
}  // namespace halvo::test::npm
