// Pipe choice per request, the session messages about one pipe, and pipe
// creation, over the real P2P context with scripted protocols.

#include <gtest/gtest.h>

#include "net/npm/pre_relay_pipe.h"
#include "net/npm/ver1_stun_pipe.h"
#include "tests/net/npm/npm_test_support.h"
#include "tests/support/log_capture.h"

namespace halvo::test::npm {
namespace {

namespace err = knet::npm::error;

TEST(PipeVersion, BelowReference) {
    struct Row {
        const char* version;
        const char* reference;
        bool below;
    };
    const Row rows[] = {
        {"1.30", "1.3", false}, {"1.3", "1.3", false}, {"1.2.9", "1.3", true}, {"", "1.3", true},
        {"", "1.1", true},      {"1", "1.1", true},    {"1.1", "1.1", false},  {"2", "1.3", false},
        {"1.0", "1.1", true},   {"1.10", "1.1", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.version) + " vs " + row.reference);
        EXPECT_EQ(isVersionBelow(row.version, row.reference), row.below);
    }
}

// Which pipe each request gets, without any pipe built before it.
TEST(PipeChoice, NewPipePerDevice) {
    struct Row {
        const char* name;
        int32_t tryType;
        const char* relayVersion;
        const char* stunVersion;
        int32_t typeUnderRequestId;  // 0: none
        int sideStunPipes;
        int32_t toldError;  // 1: nothing told yet
    };
    const Row rows[] = {
        {"local always, even with STUN and relay", 7, "1.3", "1.1", -3, 0, 1},
        {"multicast", 8 | 1, "1.3", "1.1", -4, 0, 1},
        {"private", 16, "1.3", "1.1", -5, 0, 1},
        {"old device: version 1.0 pipe", 3, "1.2", "1.0", -2, 0, 1},
        {"new device: STUN on the side and a relay", 3, "1.3", "1.1", -1, 1, 1},
        {"STUN only: side STUN and relay refused", 2, "1.3", "1.1", 0, 1, err::kRelayRefused},
        {"old relay only: refused", 1, "1.2", "1.1", 0, 0, err::kRelayRefused},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ManagerRig rig;
        NPMServerInfo priv;
        priv.serverUrl = "https://server.example.test:8443";
        priv.token = "token-1";
        priv.cloudService = "service.smbCloud";
        priv.stunHost = "stun.example.test";
        rig.manager.setServerInfo(priv, false);
        Told told;
        const int32_t id = rig.request(rig.args(told), ManagerRig::device(row.tryType, row.relayVersion, row.stunVersion));
        rig.pass();
        auto pipe = rig.pipe(id);
        if (row.typeUnderRequestId == 0) {
            EXPECT_FALSE(pipe && pipe->pipeType < 0);
        } else {
            ASSERT_TRUE(pipe);
            EXPECT_EQ(pipe->pipeType, row.typeUnderRequestId);
            EXPECT_TRUE(pipe->inUse);
            EXPECT_EQ(pipe->state, 1);  // connecting
            EXPECT_NE(pipe->pendingTypes, 0);
        }
        auto stuns = rig.ofType(1);
        EXPECT_EQ(static_cast<int>(stuns.size()), row.sideStunPipes);
        for (auto& s : stuns) EXPECT_NE(s->pipeId, id);
        if (row.toldError == 1) {
            EXPECT_TRUE(told.results.empty());
        } else {
            ASSERT_EQ(told.results.size(), 1u);
            EXPECT_EQ(told.results[0].pipeId, -1);
            EXPECT_EQ(told.results[0].errorCode, row.toldError);
        }
    }
}

// A connected idle STUN pipe answers at once; with the relay allowed it
// keeps its own id and the request also gets a relay under its id.
TEST(PipeChoice, ConnectedIdleStunAnswersAtOnce) {
    for (int32_t tryType : {2, 3}) {
        SCOPED_TRACE(tryType);
        ManagerRig rig;
        rig.knowNat();
        auto d = ManagerRig::device(tryType);
        auto stun = rig.probe.createPipe(-1, 1, d);
        ASSERT_TRUE(stun);
        rig.pass();
        ASSERT_EQ(stun->pendingTypes, kStunBit);
        ManagerRig::report(*stun, kStunBit);
        rig.pass();
        ASSERT_EQ(stun->connectedType, kStunBit);
        // Connected unused and alone: a spare is built at once.
        ASSERT_EQ(rig.ofType(1).size(), 2u);
        const int32_t stunId = stun->pipeId;
        const int before = rig.probe.pipes().size();
        Told told;
        const int32_t id = rig.request(rig.args(told), d);
        rig.pass();
        ASSERT_GE(told.results.size(), 1u);
        EXPECT_EQ(told.results[0].errorCode, 0);
        EXPECT_EQ(told.results[0].p2pType, kStunBit);
        EXPECT_TRUE(stun->inUse);
        if (tryType == 3) {
            EXPECT_EQ(told.results[0].pipeId, stunId);
            EXPECT_EQ(stun->pipeId, stunId);
            auto relay = rig.pipe(id);
            ASSERT_TRUE(relay);
            EXPECT_EQ(relay->pipeType, -1);
        } else {
            EXPECT_EQ(told.results[0].pipeId, id);  // the STUN pipe takes the request
            EXPECT_EQ(stun->pipeId, id);
        }
        // The spare left idle is enough: no third STUN pipe.
        EXPECT_EQ(rig.ofType(1).size(), 2u);
        EXPECT_EQ(rig.probe.pipes().size(), before + (tryType == 3 ? 1 : 0));
    }
}

// The STUN pipe handed to a request that also gets a relay keeps its own id,
// but it is the session's from then on: its connection takes the session's
// time-out and its break is told to the session, which lets it go at once;
// reconnected, it serves the next session, and the first leaves it alone.
TEST(PipeChoice, SessionGivenTheStunPipeHearsItsBreak) {
    ManagerRig rig;
    rig.knowNat();
    auto d = ManagerRig::device(3);
    auto stun = rig.connectedStun(d);
    ASSERT_TRUE(stun);
    ASSERT_EQ(stun->connectedType, kStunBit);
    const int32_t stunId = stun->pipeId;
    Told first;
    auto args = rig.args(first);
    args.userParam.timeout = 4321;
    const int32_t relayId = rig.request(args, d);
    rig.pass();
    ASSERT_EQ(first.results.size(), 1u);
    ASSERT_EQ(first.results[0].pipeId, stunId);
    rig.probe.context().process();
    auto service = rig.probe.context().findService(stun->connectionIds[0]);
    ASSERT_TRUE(service);
    EXPECT_EQ(service->parameters()->llRecvTimeout, 4321);

    // The first session as the player runs it: on a break it lets its
    // pipes go; its window, closed later, lets go only what it still holds.
    bool firstHolds = true;
    auto firstLetsGo = [&] {
        if (!firstHolds) return;
        firstHolds = false;
        for (int32_t held : {stunId, relayId}) {
            rig.manager.updateUsing(held, false);
            rig.manager.stopPipe(held, held == stunId ? kStunBit : kRelayBit);
        }
    };
    rig.factory->connectStuns(1);  // its reconnect punches through
    ManagerRig::broken(*stun, kStunBit, -600130);
    rig.pass();
    EXPECT_EQ(first.broken.size(), 1u);
    if (!first.broken.empty()) {
        EXPECT_EQ(first.broken[0].pipeId, stunId);
        EXPECT_EQ(first.broken[0].p2pType, kStunBit);
        EXPECT_EQ(first.broken[0].ec, -600130);
        firstLetsGo();
    }
    rig.pass();  // the broken link is stopped and reconnects
    for (int i = 0; i < 10 && stun->resultQueue->size() == 0; ++i) rig.probe.context().process();
    rig.pass();
    ASSERT_EQ(stun->connectedType, kStunBit);
    ASSERT_FALSE(stun->inUse);

    Told second;
    rig.request(rig.args(second), d);
    rig.pass();
    ASSERT_EQ(second.results.size(), 1u);
    EXPECT_EQ(second.results[0].pipeId, stunId);
    firstLetsGo();  // the first window closes
    rig.pass();
    EXPECT_TRUE(stun->inUse);
    ManagerRig::broken(*stun, kStunBit, -600130);
    rig.pass();
    EXPECT_EQ(second.broken.size(), 1u);
    EXPECT_EQ(first.broken.size(), 1u);
}

TEST(PipeChoice, StunPipeOfAnotherStreamTypeIsSkipped) {
    ManagerRig rig;
    rig.knowNat();
    auto d = ManagerRig::device(2);
    auto stun = rig.probe.createPipe(-1, 1, d);
    rig.pass();
    ManagerRig::report(*stun, kStunBit);
    rig.pass();
    Told told;
    rig.request(rig.args(told, 2), d);  // talk may not use STUN
    rig.pass();
    ASSERT_EQ(told.results.size(), 1u);
    EXPECT_EQ(told.results[0].errorCode, err::kRelayRefused);
    EXPECT_FALSE(stun->inUse);
}

// A connected local pipe reports; then stop and close, by mask.
TEST(PipeMessages, StopCloseAndUnknownIds) {
    ManagerRig rig;
    Told told;
    const int32_t id = rig.request(rig.args(told), ManagerRig::device(1));
    rig.pass();
    auto relay = rig.pipe(id);
    ASSERT_TRUE(relay);
    ManagerRig::report(*relay, kRelayBit);
    rig.pass();
    ASSERT_EQ(told.results.size(), 1u);
    EXPECT_EQ(told.results[0].p2pType, kRelayBit);
    EXPECT_EQ(relay->connectedType, kRelayBit);
    // Unknown ids change nothing.
    for (int32_t unknown : {999, -1}) {
        rig.manager.stopPipe(unknown, kAllKinds);
        rig.manager.closePipe(unknown);
        rig.manager.updateUsing(unknown, false);
        rig.manager.updateTimeout(unknown, 1);
        rig.manager.updateLifeTime(unknown);
        rig.manager.updateUserParam(unknown, NPMUserParam{});
    }
    rig.pass();
    EXPECT_TRUE(relay->inUse);
    EXPECT_EQ(relay->state, 2);
    // Stop of the STUN kind leaves the relay and the caller.
    rig.manager.stopPipe(id, kStunBit);
    rig.pass();
    EXPECT_TRUE(relay->inUse);
    EXPECT_EQ(relay->connectedType, kRelayBit);
    EXPECT_EQ(rig.pipe(id), relay);
    // Close stops everything; the pipe is deleted and the caller told of the
    // break of its success.
    rig.manager.closePipe(id);
    rig.pass();
    rig.pass();
    EXPECT_FALSE(rig.pipe(id));
    ASSERT_EQ(told.broken.size(), 0u);  // the close cleared the callbacks with `using`
}

// A reusable STUN pipe: stop hands it back for reuse, close stops it.
TEST(PipeMessages, ReusableStunStopReleasesCloseStops) {
    struct Row {
        const char* name;
        bool close;
        bool brokeBefore;  // its link broke after the success was told
        bool stillConnected;
    };
    const Row rows[] = {
        {"stop releases", false, false, true},
        {"close stops", true, false, false},
        {"stop after a break stops", false, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ManagerRig rig;
        rig.knowNat();
        auto d = ManagerRig::device(2);
        auto stun = rig.probe.createPipe(-1, 1, d);
        rig.pass();
        ManagerRig::report(*stun, kStunBit);
        rig.pass();
        Told told;
        const int32_t id = rig.request(rig.args(told), d);
        rig.pass();
        ASSERT_EQ(stun->pipeId, id);
        ASSERT_EQ(told.results.size(), 1u);
        if (row.brokeBefore) {
            stun->deliveryState = 1;  // what a broken report leaves
        }
        const int pendingBefore = rig.probe.context().pendingMessages();
        if (row.close) {
            rig.manager.closePipe(id);
        } else {
            rig.manager.stopPipe(id, kStunBit);
        }
        rig.pass();
        EXPECT_EQ(stun->connectedType == kStunBit, row.stillConnected);
        EXPECT_FALSE(stun->deleting);  // reusable: it reconnects or waits
        if (row.stillConnected) {
            // The connection went back to the context for reuse; its
            // completion frees the pipe for the next request.
            EXPECT_GT(rig.probe.context().pendingMessages(), pendingBefore);
            EXPECT_TRUE(stun->inUse);
            rig.probe.context().process();
            rig.pass();
            EXPECT_FALSE(stun->inUse);
            EXPECT_EQ(stun->deliveryState, 0);
            EXPECT_EQ(stun->connectedType, kStunBit);
        } else {
            EXPECT_FALSE(stun->inUse);
        }
    }
}

// A session's callback that writes its stream request into the send buffer
// as soon as it is told of a connection, as sessions do.
NetworkStartDetectArgs writingRequest(NetworkStartDetectArgs args, Told& told, const std::string& request) {
    args.userParam.resultCallback = [&told, request](const PipeResult& r) {
        told.results.push_back(r);
        if (r.errorCode != 0 || !r.sendBuffer) return;
        r.sendBuffer->locked([&](kutil::container::SystemBuffer& b) { return b.writeString(request) == nullptr; });
    };
    return args;
}

int32_t readableBytes(const std::shared_ptr<knet::p2p::LockedBuffer>& buffer) {
    return buffer->locked([](kutil::container::SystemBuffer& b) { return b.readableSize(); });
}

// A STUN pipe its caller left goes to the next request only once the
// context has reset the connection for reuse: what the new caller wrote
// stays, and the release's completion leaves the new caller's pipe alone.
TEST(PipeMessages, ReleasedStunPipeServesTheNextRequestWhole) {
    struct Row {
        const char* name;
        bool askedWithTheStop;  // in the stop's batch, before the context reset the connection
    };
    const Row rows[] = {
        {"asked after the context handed it back", false},
        {"asked with the stop", true},
    };
    const std::string request = "GET /stream?ch=1 HTTP/1.1\r\n\r\n";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ManagerRig rig;
        rig.knowNat();
        auto d = ManagerRig::device(2);
        auto stun = rig.connectedStun(d);
        ASSERT_TRUE(stun);
        ASSERT_EQ(stun->connectedType, kStunBit);
        Told first;
        const int32_t firstId = rig.request(rig.args(first), d);
        rig.pass();
        ASSERT_EQ(stun->pipeId, firstId);
        ASSERT_EQ(first.results.size(), 1u);
        ASSERT_TRUE(first.results[0].sendBuffer);
        // The first session leaves the pipe.
        rig.manager.updateUsing(firstId, false);
        rig.manager.stopPipe(firstId, kAllKinds);
        Told second;
        const auto secondArgs = writingRequest(rig.args(second), second, request);
        int32_t secondId = -1;
        if (row.askedWithTheStop) secondId = rig.request(secondArgs, d);
        rig.pass();
        rig.probe.context().process();
        if (!row.askedWithTheStop) secondId = rig.request(secondArgs, d);
        rig.pass();
        rig.probe.context().process();
        rig.pass();
        // The session told of the pipe owns it whole.
        auto expectOwner = [&](const Told& told, int32_t id) {
            ASSERT_EQ(told.results.size(), 1u);
            const PipeResult& r = told.results[0];
            ASSERT_EQ(r.errorCode, 0);
            ASSERT_EQ(r.p2pType, kStunBit);
            ASSERT_TRUE(r.sendBuffer);
            EXPECT_EQ(stun->pipeId, id);
            EXPECT_TRUE(stun->inUse);
            EXPECT_TRUE(stun->detectArgs.userParam.resultCallback);
            EXPECT_TRUE(stun->detectArgs.userParam.brokenCallback);
            EXPECT_EQ(stun->connectedType, kStunBit);
            EXPECT_EQ(readableBytes(r.sendBuffer), static_cast<int32_t>(request.size()));
        };
        if (!row.askedWithTheStop) {
            expectOwner(second, secondId);
            continue;
        }
        // Asked while the connection was being reset, the second session
        // does not get it; the next one does, once the reset is done.
        for (const PipeResult& r : second.results) EXPECT_FALSE(r.errorCode == 0 && r.p2pType == kStunBit);
        EXPECT_NE(stun->pipeId, secondId);
        EXPECT_FALSE(stun->inUse);
        Told third;
        const int32_t thirdId = rig.request(writingRequest(rig.args(third), third, request), d);
        rig.pass();
        rig.probe.context().process();
        rig.pass();
        expectOwner(third, thirdId);
    }
}

// A STUN link that broke while its stop was on the way is stopped, not
// released: the break's report, queued behind the stop, would otherwise
// leave the dead link among the idle ones for the next request.
TEST(PipeMessages, StunLinkBrokenBeforeItsStopIsNotReleased) {
    struct Row {
        const char* name;
        bool leftFirst;  // updateUsing(false) before the stop
    };
    const Row rows[] = {
        {"stopped while in use", false},
        {"left, then stopped", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ManagerRig rig;
        rig.knowNat();
        auto d = ManagerRig::device(2);
        auto stun = rig.connectedStun(d);
        ASSERT_TRUE(stun);
        Told first;
        const int32_t firstId = rig.request(rig.args(first), d);
        rig.pass();
        ASSERT_EQ(stun->pipeId, firstId);
        // The connection breaks in the context; the report waits in the pipe's queue.
        auto protocols = rig.factory->stuns();
        ASSERT_FALSE(protocols.empty());
        ASSERT_TRUE(protocols[0]);
        protocols[0]->script["connectedStep"] = {knet::p2p::error::kTimeout};
        const int queued = stun->resultQueue->size();
        rig.probe.context().process();
        ASSERT_EQ(stun->resultQueue->size(), queued + 1);
        if (row.leftFirst) rig.manager.updateUsing(firstId, false);
        rig.manager.stopPipe(firstId, kAllKinds);
        rig.pass();
        rig.probe.context().process();
        rig.pass();
        EXPECT_FALSE(stun->isConnectedIdle());
        EXPECT_NE(stun->connectedType, kStunBit);
        Told next;
        rig.request(rig.args(next), d);
        rig.pass();
        for (const PipeResult& r : next.results) EXPECT_FALSE(r.errorCode == 0 && r.p2pType == kStunBit);
    }
}

// Pipe creation refuses what the servers known cannot serve.
TEST(PipeCreation, ServerChecks) {
    struct Row {
        const char* name;
        bool cloud;
        bool privateServer;
        int32_t type;
        bool created;
    };
    const Row rows[] = {
        {"private login: no STUN", false, true, 1, false},
        {"private login: no pre-relay", false, true, 2, false},
        {"private login: no relay", false, true, -1, false},
        {"private login: no version 1.0", false, true, -2, false},
        {"private login: local", false, true, -3, true},
        {"private login: multicast", false, true, -4, true},
        {"private login: private", false, true, -5, true},
        {"cloud login: no private", true, false, -5, false},
        {"cloud login: STUN", true, false, 1, true},
        {"unknown type", true, true, 7, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ManagerRig rig(row.cloud);
        if (row.privateServer) {
            NPMServerInfo info = row.cloud ? ManagerRig::cloudServers() : NPMServerInfo{};
            info.serverUrl = "https://server.example.test:8443";
            rig.manager.setServerInfo(info, false);
            rig.pass();
        }
        EXPECT_EQ(rig.probe.createPipe(-1, row.type, ManagerRig::device(31)) != nullptr, row.created);
    }
}

TEST(PipeCreation, SuspendedCreatesNothingSilently) {
    ManagerRig rig;
    rig.manager.backgroundChanged(true);
    rig.pass();
    rig.clock.advanceMs(30001);
    rig.pass();
    ASSERT_TRUE(rig.probe.suspended());
    LogCapture log;
    for (int32_t type : {1, 2, -1, -2, -3, -4, -5}) {
        EXPECT_FALSE(rig.probe.createPipe(-1, type, ManagerRig::device(31)));
    }
    EXPECT_EQ(log.take().find("create pipe failed"), std::string::npos);
    // A request in that state gets no pipe.
    Told told;
    rig.request(rig.args(told), ManagerRig::device(4));
    rig.pass();
    ASSERT_EQ(told.results.size(), 1u);
    EXPECT_EQ(told.results[0].errorCode, err::kNoPipe);
    // Until the next change.
    rig.manager.backgroundChanged(false);
    rig.pass();
    EXPECT_TRUE(rig.probe.createPipe(-1, -3, ManagerRig::device(4)));
}

// A device without a record of its own takes "defaultid"; the relay
// addresses follow the device's relay-server version.
TEST(PipeCreation, ServerRecordOfTheDevice) {
    ManagerRig rig;
    NPMServerInfo more;
    more.serverRecords["DEV2"] = ServerRecord{"old:80", "old:443", "new:80", "new:443", "https://master"};
    rig.manager.setServerInfo(more, true);
    rig.pass();
    struct Row {
        const char* devId;
        const char* relayServerVersion;
        const char* https;
        const char* master;
    };
    const Row rows[] = {
        {"DEV1", "1.0", "relay.example.test:443", "https://cloud.example.test"},
        {"DEV2", "1.0", "new:443", "https://master"},
        {"DEV2", "0.9", "old:443", "https://master"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.devId) + " " + row.relayServerVersion);
        auto d = ManagerRig::device(1, "1.3", "1.1", row.devId);
        d.deviceRecord.relayServerVersion = row.relayServerVersion;
        auto p = rig.probe.createPipe(-1, -1, d);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->connectionParams[0]->relayHttpsServer, row.https);
        EXPECT_EQ(p->connectionParams[0]->relayMasterServer, row.master);
    }
}

// A second STUN pipe of a device takes the first one's stream-type sets,
// as updateStunType left them.
TEST(PipeCreation, SecondStunPipeInheritsTheSets) {
    ManagerRig rig;
    auto d = ManagerRig::device(2);
    auto first = std::dynamic_pointer_cast<Ver1StunPipe>(rig.probe.createPipe(-1, 1, d));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->stunStreamTypes(), (std::set<int32_t>{0, 1, 3}));
    rig.manager.updateStunType("DEV1", "", {2}, true, false);
    rig.manager.updateStunType("DEV1", "", {0}, false, false);
    rig.manager.updateStunType("DEV1", "", {3, 1}, true, true);  // 3 may not switch
    rig.pass();
    EXPECT_EQ(first->stunStreamTypes(), (std::set<int32_t>{1, 2, 3}));
    EXPECT_EQ(first->switchStreamTypes(), (std::set<int32_t>{0, 1}));
    auto second = std::dynamic_pointer_cast<Ver1StunPipe>(rig.probe.createPipe(-1, 1, d));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->stunStreamTypes(), (std::set<int32_t>{1, 2, 3}));
    auto other = std::dynamic_pointer_cast<Ver1StunPipe>(rig.probe.createPipe(-1, 1, ManagerRig::device(2, "1.3", "1.1", "DEV9")));
    EXPECT_EQ(other->stunStreamTypes(), (std::set<int32_t>{0, 1, 3}));
}

// A later policy adds its strategies to those held but replaces both
// stream-type sets, which new STUN pipes take.
TEST(PipeCreation, PolicyAddsStrategiesAndReplacesStreamTypes) {
    ManagerRig rig;
    rig.manager.setPipePolicy({}, {2}, {3});
    rig.pass();
    EXPECT_EQ(rig.probe.pipeStrategies(), (std::set<int32_t>{0, 1, 2}));
    auto stun = std::dynamic_pointer_cast<Ver1StunPipe>(rig.probe.createPipe(-1, 1, ManagerRig::device(2)));
    ASSERT_TRUE(stun);
    EXPECT_EQ(stun->stunStreamTypes(), (std::set<int32_t>{2}));
    EXPECT_EQ(stun->switchStreamTypes(), (std::set<int32_t>{3}));
}

// A connection the context refuses fails its one-shot pipe in the same pass.
TEST(PipeCreation, RefusedConnectionFailsAtOnce) {
    ManagerRig rig;
    rig.factory->refuse = true;
    Told told;
    const int32_t id = rig.request(rig.args(told), ManagerRig::device(4));
    rig.pass();
    ASSERT_EQ(told.results.size(), 1u);
    EXPECT_EQ(told.results[0].pipeId, id);
    EXPECT_EQ(told.results[0].errorCode, err::kNoPipe);
    auto p = rig.pipe(id);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->state, 2);
    EXPECT_EQ(p->pendingTypes, 0);
    // Deleted later, the caller is not told a second failure.
    rig.manager.closePipe(id);
    rig.pass();
    rig.pass();
    EXPECT_FALSE(rig.pipe(id));
    EXPECT_EQ(told.results.size(), 1u);
}

}  // namespace
}  // namespace halvo::test::npm
