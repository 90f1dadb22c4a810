// The pass over the pipes: the relay-to-P2P switch, the NAT type, network
// and background changes, and device lists.

#include <gtest/gtest.h>

#include <climits>

#include "net/npm/pre_relay_pipe.h"
#include "net/npm/ver1_stun_pipe.h"
#include "tests/net/npm/npm_test_support.h"
#include "tests/support/log_capture.h"

namespace halvo::test::npm {
namespace {

using NatResult = kutil::Result<int32_t, int32_t>;

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A connected pipe of `type` that nobody uses.
std::shared_ptr<Pipe> connectedIdle(ManagerRig& rig, int32_t type, int32_t bit, const NPMDevParam& d) {
    auto p = rig.probe.createPipe(-1, type, d);
    rig.pass();
    ManagerRig::report(*p, bit);
    rig.pass();
    return p;
}

struct SwitchScene {
    ManagerRig rig;
    Told session;
    int32_t relayId = -1;
    std::shared_ptr<Pipe> stun, unusedRelay, unusedPreRelay;

    explicit SwitchScene(std::set<int32_t> strategies) : rig(true, std::move(strategies)) {
        rig.knowNat();
        auto d = ManagerRig::device(3);
        unusedRelay = connectedIdle(rig, -1, kRelayBit, d);
        unusedPreRelay = connectedIdle(rig, 2, kRelayBit, d);
        // The session's request: a relay under its id, a STUN pipe on the side.
        relayId = rig.request(rig.args(session), d);
        rig.pass();
        ManagerRig::report(*rig.pipe(relayId), kRelayBit);
        rig.pass();
        auto stuns = rig.ofType(1);
        if (stuns.size() == 1) stun = stuns[0];
    }
};

// A STUN pipe that connects unused takes over the device's relay session;
// the unused plain relay stops, the pre-relay stays, a spare STUN is built.
TEST(RelayToP2P, StunSuccessSwitchesTheRelaySession) {
    SwitchScene scene({0, 1, 2});
    ASSERT_TRUE(scene.stun);
    ASSERT_EQ(scene.session.results.size(), 1u);
    ASSERT_EQ(scene.stun->pendingTypes, kStunBit);
    ManagerRig::report(*scene.stun, kStunBit);
    scene.rig.pass();
    ASSERT_EQ(scene.session.results.size(), 2u);
    const PipeResult& moved = scene.session.results[1];
    EXPECT_EQ(moved.p2pType, kStunBit);
    EXPECT_EQ(moved.pipeId, scene.stun->pipeId);
    EXPECT_EQ(moved.errorCode, 0);
    EXPECT_TRUE(scene.stun->inUse);
    EXPECT_TRUE(scene.unusedRelay->deleting);
    EXPECT_FALSE(scene.unusedPreRelay->deleting);
    EXPECT_EQ(scene.rig.ofType(1).size(), 2u);
    scene.rig.pass();
    EXPECT_FALSE(scene.rig.pipe(scene.unusedRelay->pipeId));
    EXPECT_TRUE(scene.rig.pipe(scene.relayId));  // the session stops it itself
}

// The session handed the STUN pipe hears of it afterwards: the pipe was
// built beside the request, with no caller's callbacks of its own.
TEST(RelayToP2P, TheMovedSessionHearsTheStunPipeBreak) {
    SwitchScene scene({0, 1, 2});
    ASSERT_TRUE(scene.stun);
    ManagerRig::report(*scene.stun, kStunBit);
    scene.rig.pass();
    ASSERT_EQ(scene.session.results.size(), 2u);
    ASSERT_EQ(scene.session.results[1].pipeId, scene.stun->pipeId);
    ManagerRig::broken(*scene.stun, kStunBit, -600130);
    scene.rig.pass();
    ASSERT_EQ(scene.session.broken.size(), 1u);
    EXPECT_EQ(scene.session.broken[0].pipeId, scene.stun->pipeId);
    EXPECT_EQ(scene.session.broken[0].p2pType, kStunBit);
    EXPECT_EQ(scene.session.broken[0].ec, -600130);
}

TEST(RelayToP2P, StrategyZeroNeverSwitches) {
    SwitchScene scene({0});
    ASSERT_TRUE(scene.stun);
    ManagerRig::report(*scene.stun, kStunBit);
    scene.rig.pass();
    EXPECT_FALSE(scene.unusedRelay->deleting);
    for (int i = 0; i < 5; ++i) {
        scene.rig.clock.advanceMs(30000);
        scene.rig.pass();
    }
    EXPECT_EQ(scene.session.results.size(), 1u);
    EXPECT_FALSE(scene.stun->inUse);
}

// A STUN pipe connected before the relay session came switches it once the
// session has run for 30 s, without a new report.
TEST(RelayToP2P, ConnectedIdleStunSwitchesAfter30s) {
    ManagerRig rig;
    rig.knowNat();
    auto d = ManagerRig::device(3);
    auto stun = std::dynamic_pointer_cast<Ver1StunPipe>(connectedIdle(rig, 1, kStunBit, d));
    ASSERT_EQ(stun->connectedType, kStunBit);
    auto exclusive = d;
    exclusive.exclusive = 1;  // skips the STUN pipe
    Told session;
    const int32_t relayId = rig.request(rig.args(session), exclusive);
    rig.pass();
    ManagerRig::report(*rig.pipe(relayId), kRelayBit);
    rig.pass();
    ASSERT_EQ(session.results.size(), 1u);
    ASSERT_NE(stun->p2pValidSince, 0);
    EXPECT_EQ(stun->waitTime(), 30000);
    rig.clock.advanceMs(29999);
    rig.pass();
    EXPECT_EQ(session.results.size(), 1u);
    rig.clock.advanceMs(1);
    rig.pass();
    ASSERT_EQ(session.results.size(), 2u);
    EXPECT_EQ(session.results[1].p2pType, kStunBit);
    EXPECT_EQ(session.results[1].pipeId, stun->pipeId);
}

// NAT results: a poor first one is confirmed, a change needs two equal
// results, errors count as 12.
TEST(NatType, Adoption) {
    struct Step {
        NatResult result;
        int32_t natType;
        int64_t nextInMs;  // until the next detection
    };
    struct Row {
        const char* name;
        std::vector<Step> steps;
        int32_t pushed;  // what the STUN pipe holds at the end
    };
    const auto v = [](int32_t x) { return NatResult::ofValue(x); };
    const auto e = [](int32_t x) { return NatResult::ofError(x); };
    const Row rows[] = {
        {"poor first result confirmed", {{v(10), 14, 1000}, {v(10), 10, 300000}}, 10},
        {"good first result taken", {{v(4), 4, 300000}}, 4},
        {"change needs two equal",
         {{v(4), 4, 300000}, {v(6), 4, 1000}, {v(4), 4, 1000}, {v(6), 4, 1000}, {v(6), 6, 300000}},
         6},
        {"two errors", {{e(-3), 14, 1000}, {e(-3), 12, 120000}}, 12},
        {"still running", {{e(1), 14, INT64_MAX}}, 14},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ManagerRig rig;
        auto stun = rig.probe.createPipe(-1, 1, ManagerRig::device(2));
        for (const Step& step : row.steps) {
            rig.probe.adoptNatResult(step.result);
            EXPECT_EQ(rig.probe.natType(), step.natType);
            const int64_t last = rig.probe.lastNatTime();
            EXPECT_EQ(last == INT64_MAX ? INT64_MAX : last + 300000 - rig.clock.nowMs(), step.nextInMs);
        }
        EXPECT_EQ(stun->connectionParams[0]->natType, row.pushed);
    }
}

// The steady clock counts from boot: a client started (or a network
// changed) within the first minutes detects its NAT at once all the same.
TEST(NatType, DetectedAtOnceSoonAfterBoot) {
    TestClock clock;
    *clock.us = 60'000'000;  // a minute after boot
    auto factory = std::make_shared<AnyProtocolFactory>();
    knet::statistics::LogService logService;
    NetworkPipeManager manager{clock.clock(), factory};
    NetworkPipeManagerProbe probe{manager};
    manager.setLogService(&logService);
    probe.setDetector(std::make_shared<KnownNatDetector>(3));
    manager.setServerInfo(ManagerRig::cloudServers(), false);
    probe.execute();
    EXPECT_EQ(probe.natType(), 3);

    manager.networkChanged(0);
    probe.execute();
    EXPECT_EQ(probe.natType(), 3) << "detected again after the change";
}

// Only the first adoption resumes the STUN pipes.
TEST(NatType, FirstTypeResumesStunPipes) {
    ManagerRig rig;
    auto stun = std::dynamic_pointer_cast<Ver1StunPipe>(rig.probe.createPipe(-1, 1, ManagerRig::device(2)));
    rig.pass();
    ASSERT_EQ(stun->reconnectDelay, INT64_MAX);
    rig.knowNat(4);
    EXPECT_EQ(stun->reconnectDelay, 0);
    stun->suspend();
    rig.knowNat(6);
    rig.knowNat(6);
    EXPECT_EQ(stun->connectionParams[0]->natType, 6);
    EXPECT_EQ(stun->reconnectDelay, INT64_MAX);
}

TEST(ManyPipes, NetworkChange) {
    ManagerRig rig;
    rig.knowNat();
    for (int32_t type : {1, -1, -3}) rig.probe.createPipe(-1, type, ManagerRig::device(31));
    LogCapture log;
    rig.manager.networkChanged(0);
    rig.pass();
    EXPECT_EQ(count(log.take(), "NPM.log: network changed"), 3u);
    EXPECT_EQ(rig.probe.natType(), 14);
    EXPECT_EQ(rig.probe.lastNatResult(), 14);
    // Lost: every pipe suspends (the STUN pipe waits for a resume).
    auto stun = std::dynamic_pointer_cast<Ver1StunPipe>(rig.ofType(1)[0]);
    rig.manager.networkChanged(1);
    rig.pass();
    EXPECT_EQ(stun->reconnectDelay, INT64_MAX);
}

// Thirty seconds in the background stop the unused pipes; nothing is built
// until the next change.
TEST(ManyPipes, Background) {
    ManagerRig rig;
    Told told;
    const int32_t used = rig.request(rig.args(told), ManagerRig::device(4));
    auto unused = rig.probe.createPipe(-1, -1, ManagerRig::device(1));
    LogCapture log;
    rig.manager.backgroundChanged(true);
    rig.pass();
    EXPECT_NE(log.take().find("NPM.log: change to backgroud"), std::string::npos);
    rig.clock.advanceMs(30001);
    rig.pass();
    rig.pass();
    EXPECT_TRUE(rig.pipe(used));
    EXPECT_FALSE(rig.pipe(unused->pipeId));
    Told refused;
    rig.request(rig.args(refused), ManagerRig::device(4));
    rig.pass();
    ASSERT_EQ(refused.results.size(), 1u);
    EXPECT_EQ(refused.results[0].pipeId, -1);
    rig.manager.backgroundChanged(false);
    rig.pass();
    EXPECT_NE(log.take().find("NPM.log: change to forground"), std::string::npos);
    EXPECT_TRUE(rig.probe.createPipe(-1, -3, ManagerRig::device(4)));
}

std::shared_ptr<NPMDevParam> listed(const std::string& devId, bool prebuild = true) {
    auto d = std::make_shared<NPMDevParam>(ManagerRig::device(3, "1.3", "1.1", devId));
    d->prebuild = prebuild;
    d->preRelay = 1;
    d->preRelayChannels = {PreRelayChannel{0, 1, 1, 2, 5}};
    return d;
}

// Device lists build a STUN pipe and the pre-relays ahead; update mode
// removes only what it built for devices no longer listed.
TEST(ManyPipes, NotifyBuildsAheadAndUpdateRemoves) {
    ManagerRig rig;
    rig.manager.notifyDevices(1, {listed("DEV1"), listed("DEV2"), listed("DEV3", false), nullptr});
    rig.manager.notifyDevices(2, {listed("DEV4", false)});
    rig.pass();
    EXPECT_EQ(rig.ofType(1).size(), 3u);
    auto pre = rig.ofType(2);
    ASSERT_EQ(pre.size(), 3u);
    EXPECT_EQ(pre[0]->channel(), 5);
    EXPECT_EQ(pre[0]->detectArgs.streamType, 1);
    EXPECT_EQ(pre[0]->detectArgs.resolution, 2);
    EXPECT_EQ(pre[0]->detectArgs.privacyAuth, 1);
    // Listed again: nothing more.
    rig.manager.notifyDevices(1, {listed("DEV1"), listed("DEV2")});
    rig.pass();
    EXPECT_EQ(rig.probe.pipes().size(), 6);
    rig.manager.notifyDevices(1, {listed("DEV1")});
    rig.pass();
    rig.pass();
    std::set<std::string> left;
    for (int i = 0; i < rig.probe.pipes().size(); ++i) left.insert(rig.probe.pipes().at(i)->deviceKey());
    EXPECT_EQ(left, (std::set<std::string>{"DEV1", "DEV4"}));
    EXPECT_EQ(rig.probe.pipes().size(), 4);
    rig.manager.notifyDevices(0, {});
    rig.pass();
    rig.pass();
    EXPECT_EQ(rig.probe.pipes().size(), 0);
}

// The build message adds a STUN pipe when the device has none.
TEST(ManyPipes, BuildAddsAStunPipe) {
    ManagerRig rig;
    rig.manager.buildPipe(ManagerRig::device(2));
    rig.manager.buildPipe(ManagerRig::device(2));
    rig.pass();
    EXPECT_EQ(rig.ofType(1).size(), 1u);
}

// A report of another class than a connection result cannot be read: the
// caller is told once with the bad-report code and the pipe stops waiting.
TEST(PipeReports, ReportOfAnotherClassFailsTheCallerOnce) {
    ManagerRig rig;
    Told told;
    const int32_t id = rig.request(rig.args(told), ManagerRig::device(1));
    rig.pass();
    auto relay = rig.pipe(id);
    ASSERT_TRUE(relay);
    ASSERT_EQ(relay->state, 1);
    relay->resultQueue->push(std::make_shared<kutil::container::Message>());
    rig.pass();
    ASSERT_EQ(told.results.size(), 1u);
    EXPECT_EQ(told.results[0].pipeId, id);
    EXPECT_EQ(told.results[0].errorCode, knet::npm::error::kBadReport);
    EXPECT_EQ(relay->state, 2);
    rig.pass();
    EXPECT_EQ(told.results.size(), 1u);
}

}  // namespace
}  // namespace halvo::test::npm
