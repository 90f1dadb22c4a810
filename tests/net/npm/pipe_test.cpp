/*
 * Checks a single pipe on its own: its stop and expiry rules, its timers, the parameters it gives
 * a connection, and the reports that come back. Connections run in a real P2P context, but their
 * protocols answer from scripts and time comes from a test clock. A test scripts a protocol, sets
 * the pipe's state, starts a connection and calls the context's process(), whereupon the pipe's
 * callbacks put messages into its result queue. The test then pops a message and invokes it,
 * taking the part of the manager thread. The state must be set before the context runs, because it
 * decides how a result is treated.
 */
#include "net/npm/pipe.h"

#include <gtest/gtest.h>

#include <climits>

#include "net/npm/pipe_log.h"
#include "tests/net/npm/npm_test_support.h"
#include "tests/support/log_capture.h"

namespace halvo::test::npm {
namespace {

using halvo::test::p2p::ScriptedFactory;
using halvo::test::p2p::ScriptedLocal;
using halvo::test::p2p::ScriptedRelay;

const std::array<std::string, 9> kClient = {"client-1", "Surveillance", "Quorvex", "1.0.0", "", "", "", "", ""};

// Pipes of the test kind over a real P2P context whose protocols answer
// from scripts; the test thread processes the context.
class PipeTest : public ::testing::Test {
public:
    // Each test gets its own factory and context. The fixture keeps a share of the factory, so a
    // protocol that a test puts into it later is still the one the context receives.
    void SetUp() override {
        factory = std::make_shared<ScriptedFactory>();
        context = std::make_unique<knet::p2p::P2PContext>(factory);
        context->setClientId(kClient);
        knet::p2p::P2PServerInfo info;
        info.token = "tok";
        info.cloudService = "service.smbCloud";
        context->setServerInfo(info);
    }

    // The pipe has id 5, which the report and log checks below rely on. Version "1.0" gives
    // version id 3 for a local connection. The pipe gets a plain pointer to the context, which
    // outlives it because pipes are locals of the test body.
    std::shared_ptr<TestPipe> pipe(int32_t type = -3, int32_t tryType = kLocalBit) {
        auto p = makePipe(5, type, clock);
        NPMDevParam dev;
        dev.tryType = tryType;
        dev.deviceRecord.devId = "DEV1";
        dev.deviceRecord.localVersion = "1.0";
        p->init(ServerRecord{}, dev, context.get());
        return p;
    }
    // A local service that connects at its first steps.
    std::shared_ptr<ScriptedLocal> connectingLocal(int32_t connectResult = 0) {
        // The argument decides how the connect step ends: 0 connects, kInProgress keeps the
        // connection alive without a result, and kTimeout fails it. The protocol is returned so
        // that a test can add a later step or headers before it starts the connection.
        auto proto = std::make_shared<ScriptedLocal>();
        proto->script["firstStep"] = {0};
        proto->script["connectStep"] = {connectResult};
        factory->local = proto;
        return proto;
    }
    // Processes the context until `done` or a bound of passes.
    template <typename F>
    bool processUntil(F done) {
        // The bound makes a report that never comes fail the test instead of hanging it. The
        // condition is asked once more afterwards, so the effect of the last pass counts.
        for (int i = 0; i < 50 && !done(); ++i) context->process();
        return done();
    }
    std::shared_ptr<PipeResultMsg> popReport(const std::shared_ptr<TestPipe>& p) {
        // Null stands for an empty queue, and the cast below gives null for a message of another
        // type, so callers assert on the result.
        if (p->resultQueue->size() == 0) return nullptr;
        return std::dynamic_pointer_cast<PipeResultMsg>(p->resultQueue->pop());
    }

    TestClock clock;
    std::shared_ptr<ScriptedFactory> factory;
    std::unique_ptr<knet::p2p::P2PContext> context;
};

// A release takes the masked kinds away from the connected ones and marks the pipe for deletion
// when none is left. State 3 and a maxWait of 0 follow in each case, even if the kind was not
// held.
TEST_F(PipeTest, StopOfOneKindKeepsAPipeThatHoldsAnother) {
    struct Row {
        const char* name;
        int32_t connected;
        bool all;  // stopAll instead of stop(mask)
        int32_t mask;
        bool deleting;
        int32_t connectedAfter;
    };
    // In the first row, relay and STUN minus STUN leaves relay, so the pipe lives on. In the last
    // nothing was held to begin with, which also counts as nothing left.
    const Row rows[] = {
        {"another kind stays", kRelayBit | kStunBit, false, kStunBit, false, kRelayBit},
        {"the only kind", kStunBit, false, kStunBit, true, 0},
        {"a kind not held", kRelayBit, false, kStunBit, false, kRelayBit},
        {"all kinds", kRelayBit | kStunBit, false, kAllKinds, true, 0},
        {"stopAll", kRelayBit, true, 0, true, 0},
        {"nothing held", 0, false, kRelayBit, true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto p = pipe();
        p->connectedType = row.connected;
        p->setState(2);
        if (row.all) {
            p->stopAll();
        } else {
            p->release(row.mask);
        }
        EXPECT_EQ(p->state, 3);
        EXPECT_EQ(p->maxWait, 0);
        EXPECT_EQ(p->deleting, row.deleting);
        EXPECT_EQ(p->connectedType, row.connectedAfter);
        // The mask arrives as it was given, without being cut down to the kinds held, and stopAll
        // is a single stop with all kinds rather than one for each.
        EXPECT_EQ(p->stoppedMasks, std::vector<int32_t>{row.all ? kAllKinds : row.mask});
    }
}

// The delay doubles from 2000 ms up to a cap of 30000: after 16000 comes 30000, not 32000. Being
// busy lowers the cap to 5000 for the version 1.0 pipe, so 4000 is followed by 5000 and not 8000;
// the STUN pipe ignores it.
TEST_F(PipeTest, ReconnectDelays) {
    struct Row {
        const char* name;
        int32_t type;
        bool busy;
        std::vector<int64_t> delays;
    };
    const Row rows[] = {
        {"STUN", 1, false, {2000, 4000, 8000, 16000, 30000, 30000}},
        {"STUN busy", 1, true, {2000, 4000, 8000, 16000, 30000, 30000}},
        {"version 1.0", -2, false, {2000, 4000, 8000, 16000, 30000, 30000}},
        {"version 1.0 busy", -2, true, {2000, 4000, 5000, 5000}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto p = makePipe(1, row.type, clock);
        std::vector<int64_t> got;
        // The current delay is kept in the pipe and each call moves it on, so one row has to use
        // the same pipe throughout.
        for (size_t i = 0; i < row.delays.size(); ++i) got.push_back(p->nextReconnectDelay(row.busy));
        EXPECT_EQ(got, row.delays);
    }
    // A delay already above the busy cap stays where it is.
    auto p = makePipe(1, -2, clock);
    // The busy cap limits growth and does not shorten a wait that has already grown: 16000 is
    // neither cut to 5000 nor doubled.
    p->reconnectDelay = 16000;
    EXPECT_EQ(p->nextReconnectDelay(true), 16000);
}

// The first check starts the idle timer and a later one compares against it: at 119999 ms the pipe
// stays, and at 120000 ms it is stopped and marked for deletion.
TEST_F(PipeTest, ExpiryAfterTheIdleLifetime) {
    auto p = pipe();
    const int64_t first = clock.nowMs();
    p->checkExpiry();
    EXPECT_EQ(p->idleSince, first);
    clock.advanceMs(119999);
    p->checkExpiry();
    EXPECT_FALSE(p->deleting);
    EXPECT_EQ(p->waitTime(), 0);  // maxWait is still 0 from construction
    // Entering state 2 lifts maxWait from 0 to INT64_MAX, so that the idle deadline decides:
    // 120000 - 119999 leaves 1 ms.
    p->setState(2);
    EXPECT_EQ(p->waitTime(), 1);  // the idle timer's end
    clock.advanceMs(1);
    p->checkExpiry();
    EXPECT_TRUE(p->deleting);
    EXPECT_EQ(p->state, 3);
    // In use or deleting: check stops the idle timer and asks nothing.
    auto q = pipe();
    // Any non-zero start will do; the check of a pipe in use has to clear it, or the time of use
    // would count as idle time later.
    q->idleSince = 5;
    q->setUsing(true);
    EXPECT_EQ(q->check(), 0);
    EXPECT_EQ(q->idleSince, 0);
    q->setUsing(false);
    EXPECT_EQ(q->check(), Pipe::kCheckMayExpire);
}

// The wait is the shortest of several limits: 0 for state 0 or a queued report, the rest of the
// idle lifetime for an unused pipe with a running timer, and INT64_MAX when nothing is due.
TEST_F(PipeTest, WaitTime) {
    auto p = pipe();
    p->setState(2);
    EXPECT_EQ(p->waitTime(), INT64_MAX);
    p->setState(1);
    EXPECT_EQ(p->maxWait, INT64_MAX);
    p->resultQueue->push(std::make_shared<PipeResultMsg>());
    EXPECT_EQ(p->waitTime(), 0);  // a waiting report is handled at once
    p->resultQueue->clear();
    // A caller's pipe has no idle deadline; an idle one that never expires
    // (INT64_MAX lifetime) does not wrap.
    p->idleSince = clock.nowMs();
    // Adding this lifetime to the current time would overflow and could give a negative wait, so
    // the sum has to be limited.
    p->idleLifetime = INT64_MAX;
    EXPECT_GT(p->waitTime(), 0);
    p->setUsing(true);
    // The timer is still set here, but use of the pipe takes precedence over it.
    EXPECT_EQ(p->waitTime(), INT64_MAX);
    p->setState(0);
    EXPECT_EQ(p->waitTime(), 0);
}

// Two devices are the same when their keys match, and the key is the parent id unless that is
// empty or "0", in which case it is the device's own id.
TEST_F(PipeTest, SameDeviceAndKeys) {
    struct Row {
        const char* pipeDev;
        const char* pipeParent;
        const char* devId;
        const char* parentId;
        bool same;
    };
    // "C1" under "NVR" matches "C2" under "NVR" and also "NVR" itself, since the key is "NVR" each
    // time. It does not match "C1" without a parent, although the device ids are equal.
    const Row rows[] = {
        {"D1", "", "D1", "", true},       {"D1", "0", "D1", "0", true},   {"D1", "", "D1", "0", true},
        {"D1", "", "D2", "", false},      {"C1", "NVR", "C2", "NVR", true}, {"C1", "NVR", "C1", "", false},
        {"C1", "NVR", "NVR", "0", true},  {"D1", "", "X", "D1", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.pipeDev) + "/" + row.pipeParent + " vs " + row.devId + "/" + row.parentId);
        auto p = makePipe(1, -3, clock, row.pipeDev, row.pipeParent);
        EXPECT_EQ(p->isSameDevice(row.devId, row.parentId), row.same);
    }
    EXPECT_EQ(deviceKeyOf("D1", "0"), "D1");
    EXPECT_EQ(deviceKeyOf("D1", ""), "D1");
    EXPECT_EQ(deviceKeyOf("C1", "NVR"), "NVR");
}

// The id depends on the kind as well as the version: "1.0" gives 2 for STUN but 3 for a local
// connection, while "2.0" gives 4 for relay and private kinds. A value that is not exactly one
// known kind, such as 3 with two bits set, gives 0.
TEST_F(PipeTest, VersionIds) {
    struct Row {
        int32_t p2pType;
        const char* version;
        int32_t id;
    };
    const Row rows[] = {
        {kStunBit, "1.1", 3},   {kStunBit, "1.0", 2},  {kStunBit, "2.0.1", 4}, {kStunBit, "", 2},
        {kStunBit, "1.10", 3},  {kRelayBit, "2.0", 4}, {kRelayBit, "1.3", 3},  {kRelayBit, "1.2", 2},
        {kRelayBit, "1.1", 1},  {kRelayBit, "", 1},    {kLocalBit, "2.1", 4},  {kLocalBit, "1.0", 3},
        {kLocalBit, "0.9", 2},  {kMulticastBit, "", 1}, {kPrivateBit, "2.0", 4}, {kPrivateBit, "", 3},
        {3, "2.0", 0},          {32, "2.0", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.p2pType) + " " + row.version);
        auto p = makePipe(1, -3, clock);
        // All the versions get the same text, so a row need not say which of them its kind reads.
        p->deviceInfo.stunVersion = p->deviceInfo.relayVersion = p->deviceInfo.localVersion = row.version;
        EXPECT_EQ(p->versionId(row.p2pType), row.id);
    }
}

// A refused start must fail before it reaches the context, so besides the error code each row
// expects that no message was posted.
TEST_F(PipeTest, StartConnectionRefusals) {
    struct Row {
        const char* name;
        int32_t pipeType;
        int32_t p2pType;
        const char* stunVersion;
        int32_t error;
    };
    const Row rows[] = {
        {"no kind", -3, 3, "1.1", error::kFailed},
        {"beyond the kinds", -3, 32, "1.1", error::kFailed},
        {"STUN pipe without NAT type", 1, kStunBit, "1.1", error::kNatTypeUnknown},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // natType is left unset here, which is what the last row is about;
        // StunPipeKeepsRequestDataOutOfItsConnection sets it and gets its connection.
        auto p = pipe(row.pipeType, row.p2pType);
        p->deviceInfo.stunVersion = row.stunVersion;
        auto r = p->startConnection(row.p2pType);
        ASSERT_TRUE(r.hasError());
        EXPECT_EQ(r.error(), row.error);
        EXPECT_EQ(context->pendingMessages(), 0);
    }
}

// A relay server version that is empty or below 1.0 selects the legacy HTTP and HTTPS servers, and
// 1.0 or later the newer pair. The master server is the same for both.
TEST_F(PipeTest, InitCopiesTheDeviceAndChoosesRelayServers) {
    struct Row {
        const char* relayServerVersion;
        bool legacy;
    };
    const Row rows[] = {{"", true}, {"0.9", true}, {"1.0", false}, {"1.0.1", false}, {"2.0", false}};
    // Each address has its own text, so a mix-up between legacy and newer, or HTTP and HTTPS,
    // shows in the comparison.
    const ServerRecord record{"legacy-http", "legacy-https", "http", "https", "master"};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.relayServerVersion);
        NPMDevParam dev;
        dev.tryType = kRelayBit | kStunBit;
        dev.useBusinessCloud = 1;
        dev.option4 = 1;
        dev.userName = "admin";
        dev.deviceIp = "192.0.2.7";
        dev.deviceRecord.devicePort = 8800;
        dev.deviceRecord.hasRequestTimes = 1;
        dev.deviceRecord.devId = "DEV1";
        dev.deviceRecord.parentId = "NVR1";
        dev.deviceRecord.hwType = "HW";
        dev.deviceRecord.relayServerVersion = row.relayServerVersion;
        auto p = makePipe(1, -1, clock);
        p->init(record, dev, context.get());
        const auto& params = p->params();
        EXPECT_EQ(params.relayHttpServer, row.legacy ? "legacy-http" : "http");
        EXPECT_EQ(params.relayHttpsServer, row.legacy ? "legacy-https" : "https");
        EXPECT_EQ(params.relayMasterServer, "master");
        EXPECT_EQ(params.iPeerPort, 8800);
        EXPECT_TRUE(params.useBusinessCloud);
        EXPECT_TRUE(params.option4);
        EXPECT_TRUE(params.hasRequestTimes);
        EXPECT_EQ(params.strUserName, "admin");
        EXPECT_EQ(params.strPeerIp, "192.0.2.7");
        EXPECT_EQ(params.parentId, "NVR1");
        EXPECT_EQ(params.hwType, "HW");
        EXPECT_EQ(p->tryType, kRelayBit | kStunBit);
        // The record has a parent, so the pipe is filed under the parent's id and not under
        // "DEV1".
        EXPECT_EQ(p->deviceKey(), "NVR1");
    }
}

// When the caller leaves, its callbacks have to go, since they may refer to objects that live no
// longer than the caller. The timeout falls back from the caller's 3000 to 10000.
TEST_F(PipeTest, LeavingAPipeClearsTheCallerCallbacks) {
    auto p = pipe();
    NetworkStartDetectArgs args;
    args.userParam.timeout = 3000;
    args.userParam.resultCallback = [](const PipeResult&) {};
    args.userParam.brokenCallback = [](const PipeBrokenInfo&) {};
    args.userParam.additionalInfosCallback = [](const PipeAdditionalInfos&) {};
    p->updateDetectArgs(args);
    p->setUsing(true);
    EXPECT_TRUE(p->detectArgs.userParam.resultCallback);
    p->setUsing(false);
    EXPECT_FALSE(p->detectArgs.userParam.resultCallback);
    EXPECT_FALSE(p->detectArgs.userParam.brokenCallback);
    EXPECT_FALSE(p->detectArgs.userParam.additionalInfosCallback);
    EXPECT_EQ(p->detectArgs.userParam.timeout, 10000u);
}

// The request goes into the connection (not for STUN pipes), and updates
// reach the live connection through the context.
TEST_F(PipeTest, RequestFieldsAndUpdatesReachTheConnection) {
    auto p = pipe();
    NetworkStartDetectArgs args;
    args.streamType = 1;
    args.channels = {3, 4};
    args.eventTypes = {1, 4};
    args.serviceLevel = 4;
    args.share = true;
    args.shareFirst = "first";
    p->updateDetectArgs(args);
    // A connect step that stays in progress keeps the connection alive, so that there is a service
    // for the later updates to reach.
    connectingLocal(knet::p2p::error::kInProgress);
    auto built = p->startConnection(kLocalBit);
    ASSERT_TRUE(built.hasValue());
    const auto& params = p->params();
    // The service type is a number of its own and not the kind's bit: a local connection is
    // service type 3, while its bit is 4.
    EXPECT_EQ(params.iServiceType, 3);
    EXPECT_EQ(params.iP2PVerID, 3);
    EXPECT_EQ(params.strBoundary, "--client-stream-boundary--");
    EXPECT_EQ(params.iStreamType, 1);
    EXPECT_EQ(params.vecChannels, (std::vector<int32_t>{3, 4}));
    // The event types 1 and 4 are folded into one number, 1 | 4 = 5, while the channels stay a
    // list.
    EXPECT_EQ(params.iEventType, 5);
    EXPECT_EQ(params.serviceTypeName, "vip");
    EXPECT_TRUE(params.share);
    EXPECT_EQ(params.shareFirst, "first");
    EXPECT_FALSE(params.preRelay);
    // Starting a connection only posts a message; the context creates the service when it
    // processes it, so findService has to wait for this pass.
    context->process();
    auto service = context->findService(built.value());
    ASSERT_TRUE(service);
    args.serviceLevel = -1;
    args.userParam.timeout = 4321;
    p->updateDetectArgs(args);
    // Updates travel as messages too and show in the service's parameters after the next pass. The
    // level changes from 4 to -1, which turns the name from "vip" into "none".
    context->process();
    EXPECT_EQ(service->parameters()->llRecvTimeout, 4321);
    EXPECT_EQ(service->parameters()->serviceTypeName, "none");
    p->updateTimeout(777);
    context->process();
    EXPECT_EQ(service->parameters()->llRecvTimeout, 777);
}

// The stream type and channels belong to a request, not to the STUN connection, so the parameters
// must keep their defaults although the pipe was given both.
TEST_F(PipeTest, StunPipeKeepsRequestDataOutOfItsConnection) {
    auto p = pipe(1, kStunBit);
    p->deviceInfo.stunVersion = "1.1";
    // Needed for the start to succeed, because a STUN pipe of version 1.1 without a NAT type is
    // refused.
    p->params().natType = 6;
    NetworkStartDetectArgs args;
    args.streamType = 2;
    args.channels = {1};
    p->updateDetectArgs(args);
    factory->stun = std::make_shared<halvo::test::p2p::ScriptedStun>();
    ASSERT_TRUE(p->startConnection(kStunBit).hasValue());
    EXPECT_EQ(p->params().iStreamType, 0);
    EXPECT_TRUE(p->params().vecChannels.empty());
    EXPECT_EQ(p->params().iP2PVerID, 3);
}

// A reset puts the pipe's own fields back at once, but the connection belongs to the context and
// goes only when the context next processes its messages.
TEST_F(PipeTest, ResetDestroysLiveConnections) {
    auto p = pipe();
    connectingLocal(knet::p2p::error::kInProgress);
    auto built = p->startConnection(kLocalBit);
    ASSERT_TRUE(built.hasValue());
    context->process();
    ASSERT_EQ(context->serviceCount(), 1u);
    // These are set by hand to values other than the initial ones, so the checks after the reset
    // prove that each was put back.
    p->state = 2;
    p->connectedType = kLocalBit;
    p->deleting = true;
    p->resultQueue->push(std::make_shared<PipeResultMsg>());
    p->reset();
    EXPECT_EQ(p->state, 0);
    EXPECT_EQ(p->connectedType, 0);
    EXPECT_FALSE(p->deleting);
    EXPECT_EQ(p->connectionIds[0], -1);
    EXPECT_EQ(p->resultQueue->size(), 0);
    context->process();
    EXPECT_EQ(context->serviceCount(), 0u);
}

// ---- Connection reports ----

TEST_F(PipeTest, ResultWhileConnectingIsQueuedWithItsBuffers) {
    auto p = pipe();
    connectingLocal();
    // State 1 makes the pipe queue the result and keep its buffers; in state 2 the same success
    // would be a late one.
    p->setState(1);
    ASSERT_TRUE(p->startConnection(kLocalBit).hasValue());
    ASSERT_TRUE(processUntil([&] { return p->resultQueue->size() > 0; }));
    auto report = popReport(p);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->resultKind, PipeResultMsg::kResult);
    EXPECT_EQ(report->serviceType, 3);
    EXPECT_EQ(report->errorCode, 0);
    // A maxWait of 0 lets the manager turn to the pipe at once instead of sleeping until some
    // other deadline.
    EXPECT_EQ(p->maxWait, 0);
    EXPECT_TRUE(p->recvBuffer(0));
    EXPECT_EQ(p->recvBuffer(0), report->recvBuffer);
    EXPECT_EQ(p->sendBuffer(0), report->sendBuffer);
    // A slot without a connection and an index out of range both give null, so callers can ask
    // without checking the index first.
    EXPECT_FALSE(p->recvBuffer(1));
    EXPECT_FALSE(p->recvBuffer(-1));
}

// A success that arrives in state 2 comes too late to be the pipe's result: nothing is queued, its
// buffers are not taken over and the wait time stays unlimited, so the manager is not woken.
TEST_F(PipeTest, LateSuccessChangesOnlyTheLogRecord) {
    auto p = pipe();
    auto proto = connectingLocal();
    p->setState(2);
    ASSERT_TRUE(p->startConnection(kLocalBit).hasValue());
    // The log record is the one visible effect of a late success, so it is what the test waits
    // for.
    ASSERT_TRUE(processUntil([&] { return p->lastLogInfo() != nullptr; }));
    EXPECT_EQ(p->lastLogInfo(), proto->log);
    EXPECT_EQ(p->resultQueue->size(), 0);
    EXPECT_FALSE(p->recvBuffer(0));
    EXPECT_EQ(p->maxWait, INT64_MAX);
}

// A late failure is a break of that kind with sub code 0: the caller hears
// of it while it uses the pipe, otherwise the kind is stopped.
TEST_F(PipeTest, LateFailureBecomesABrokenReport) {
    for (bool inUse : {true, false}) {
        SCOPED_TRACE(inUse ? "in use" : "not in use");
        auto p = pipe();
        connectingLocal(knet::p2p::error::kTimeout);
        std::vector<PipeBrokenInfo> told;
        NetworkStartDetectArgs args;
        args.userParam.brokenCallback = [&](const PipeBrokenInfo& info) { told.push_back(info); };
        p->updateDetectArgs(args);
        // Comes after updateDetectArgs, which brings the callback; leaving the pipe with false
        // clears that callback again, so the unused case has nobody to tell.
        p->setUsing(inUse);
        p->connectedType = kLocalBit;
        p->setState(2);
        ASSERT_TRUE(p->startConnection(kLocalBit).hasValue());
        ASSERT_TRUE(processUntil([&] { return p->resultQueue->size() > 0; }));
        auto report = popReport(p);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->resultKind, PipeResultMsg::kBroken);
        // The caller's callback runs from here, when the report is handled, and not from within
        // the context's pass.
        report->invoke();
        EXPECT_EQ(p->deliveryState, 1);
        if (inUse) {
            ASSERT_EQ(told.size(), 1u);
            EXPECT_EQ(told[0].ec, knet::p2p::error::kTimeout);
            EXPECT_EQ(told[0].subEc, 0);
            EXPECT_EQ(told[0].p2pType, kLocalBit);
            EXPECT_EQ(told[0].pipeId, 5);
            EXPECT_FALSE(p->deleting);
        } else {
            EXPECT_TRUE(told.empty());
            // Local was the only kind connected, so stopping it leaves nothing and the pipe is
            // marked for deletion. In the case above the decision is left to the caller.
            EXPECT_EQ(p->stoppedMasks, std::vector<int32_t>{kLocalBit});
            EXPECT_TRUE(p->deleting);  // no other kind held
        }
    }
}

// A broken report of a pipe in use without a broken callback: the error
// log, then the kind stops as if nobody used it.
TEST_F(PipeTest, BrokenInUseWithoutCallbackStopsTheKind) {
    LogCapture log;
    auto p = pipe();
    p->setUsing(true);
    p->connectedType = kLocalBit | kRelayBit;
    // Relay is connected as well, so the break takes away the local kind alone and the pipe lives
    // on with relay.
    p->handleBroken(PipeBrokenInfo{5, -1, 0, kLocalBit});
    EXPECT_NE(log.take().find("Pipe 5 get error without callback when in using, should not happen!, 0"),
              std::string::npos);
    EXPECT_EQ(p->stoppedMasks, std::vector<int32_t>{kLocalBit});
    EXPECT_FALSE(p->deleting);
    EXPECT_EQ(p->connectedType, kRelayBit);
}

TEST_F(PipeTest, BrokenAfterConnectedCarriesTheIdOfItsTime) {
    LogCapture log;
    auto p = pipe();
    auto proto = connectingLocal();
    // The connection succeeds first and fails in the step after that, which queues two reports:
    // the result and then the break.
    proto->script["connectedStep"] = {knet::p2p::error::kTimeout};
    std::vector<PipeBrokenInfo> told;
    NetworkStartDetectArgs args;
    args.streamType = 3;
    args.channels = {2};
    args.userParam.brokenCallback = [&](const PipeBrokenInfo& info) { told.push_back(info); };
    p->updateDetectArgs(args);
    p->setUsing(true);
    p->setState(1);
    ASSERT_TRUE(p->startConnection(kLocalBit).hasValue());
    ASSERT_TRUE(processUntil([&] { return p->resultQueue->size() >= 2; }));
    auto result = popReport(p);
    ASSERT_EQ(result->resultKind, PipeResultMsg::kResult);
    auto broken = popReport(p);
    ASSERT_EQ(broken->resultKind, PipeResultMsg::kBroken);
    // A request took the pipe over between the report and its handling.
    p->pipeId = 9;
    // Discards what was logged while connecting, so the line searched for below must come from
    // handling the break.
    log.take();
    broken->invoke();
    ASSERT_EQ(told.size(), 1u);
    // The caller hears the id 5 that was valid when the break was reported, while the log line
    // shows the pipe's id at the time of handling, 9.
    EXPECT_EQ(told[0].pipeId, 5);
    EXPECT_NE(log.take().find("DataStatistics NPM.log: PipeNotify3, iEC: -600203, Pipetype:-3, P2ptype:4, "
                              "id:9, dev:DEV1, ch:2, streamType:3"),
              std::string::npos);
}

TEST_F(PipeTest, AdditionalInfos) {
    for (bool withCallback : {true, false}) {
        SCOPED_TRACE(withCallback ? "with callback" : "without callback");
        LogCapture log;
        auto p = pipe();
        auto proto = connectingLocal();
        // The headers of the protocol become the entries of the additional infos, which are queued
        // as a report of their own after the result.
        proto->headers = {{"X-Key", "v"}};
        std::vector<PipeAdditionalInfos> told;
        NetworkStartDetectArgs args;
        if (withCallback) {
            args.userParam.additionalInfosCallback = [&](const PipeAdditionalInfos& i) { told.push_back(i); };
        }
        p->updateDetectArgs(args);
        p->setState(1);
        ASSERT_TRUE(p->startConnection(kLocalBit).hasValue());
        ASSERT_TRUE(processUntil([&] { return p->resultQueue->size() >= 2; }));
        // Drops the connection result, which comes first in the queue.
        popReport(p);
        auto infos = popReport(p);
        ASSERT_EQ(infos->resultKind, PipeResultMsg::kAdditionalInfos);
        log.take();
        infos->invoke();
        // The recorder hands its events on from a thread of its own: wait for
        // them, so that no line of one round lands in the next round's capture.
        knet::npm::PipeLogRecorder::instance().drain();
        const std::string lines = log.take();
        if (withCallback) {
            ASSERT_EQ(told.size(), 1u);
            EXPECT_EQ(told[0].pipeId, 5);
            EXPECT_EQ(told[0].p2pType, kLocalBit);
            EXPECT_EQ(told[0].infos.at("X-Key"), "v");
            EXPECT_NE(lines.find("PipeNotify4, Pipeinfo, Pipetype:-3, P2ptype:4, id:5, dev:DEV1, ch:-1"),
                      std::string::npos);
        } else {
            EXPECT_TRUE(lines.empty()) << lines;  // dropped without a record
        }
    }
}

// Reports for a pipe that is gone do nothing, on either thread.
TEST_F(PipeTest, ReportsAfterThePipeIsGone) {
    auto p = pipe();
    auto proto = connectingLocal();
    proto->script["connectedStep"] = {knet::p2p::error::kTimeout};
    p->setState(1);
    ASSERT_TRUE(p->startConnection(kLocalBit).hasValue());
    // A share of the queue is kept because the pipe is about to go, and the queue is then the only
    // place where a late report could show.
    auto queue = p->resultQueue;
    std::weak_ptr<Pipe> weak = p;
    ASSERT_TRUE(processUntil([&] { return queue->size() >= 1; }));
    // Removes the result that has already arrived, so that the final size of 0 speaks for the
    // break alone.
    queue->clear();
    p.reset();
    // Neither the running connection nor its callbacks may own the pipe; an owning reference among
    // them would keep it alive here.
    ASSERT_TRUE(weak.expired());
    for (int i = 0; i < 10; ++i) context->process();  // the break is reported to nobody
    EXPECT_EQ(queue->size(), 0);
}

TEST_F(PipeTest, QueuedBrokenReportOutlivingItsPipeDoesNothing) {
    auto p = pipe();
    auto proto = connectingLocal();
    proto->script["connectedStep"] = {knet::p2p::error::kTimeout};
    p->setState(1);
    ASSERT_TRUE(p->startConnection(kLocalBit).hasValue());
    auto queue = p->resultQueue;
    ASSERT_TRUE(processUntil([&] { return queue->size() >= 2; }));
    queue->pop();
    // The report is taken out and held while its pipe is destroyed, as happens when a pipe goes
    // between the queueing and the handling of a break.
    auto broken = std::dynamic_pointer_cast<PipeResultMsg>(queue->pop());
    p.reset();
    broken->invoke();  // no pipe: nothing, no fault
    SUCCEED();
}

}  // namespace
}  // namespace halvo::test::npm
