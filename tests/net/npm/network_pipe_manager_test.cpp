#include "net/npm/network_pipe_manager.h"

#include <gtest/gtest.h>

namespace {

using knet::npm::NetworkPipeManager;
using knet::npm::NPMServerInfo;
using knet::npm::ServerRecord;

NPMServerInfo cloudLogin() {
    NPMServerInfo info;
    info.token = "token-1";
    info.cloudService = "service.smbCloud";
    info.deviceService = "service.smbDevice";
    info.stunHost = "stun.example.test";
    info.stunPort = 3478;
    info.serverRecords["defaultid"] = ServerRecord{"", "", "", "", "https://cloud.example.test"};
    info.serverRecords["DEV1"] = ServerRecord{"a", "b", "c", "d", "e"};
    return info;
}

TEST(NetworkPipeManagerServerInfo, StartsWithoutStunPort) {
    NetworkPipeManager manager;
    EXPECT_EQ(manager.serverInfo().stunPort, -1);
    EXPECT_TRUE(manager.serverInfo().serverRecords.empty());
}

TEST(NetworkPipeManagerServerInfo, StoresFieldsAndRecords) {
    NetworkPipeManager manager;
    manager.setServerInfo(cloudLogin(), false);
    const NPMServerInfo held = manager.serverInfo();
    EXPECT_EQ(held.token, "token-1");
    EXPECT_EQ(held.stunHost, "stun.example.test");
    EXPECT_EQ(held.stunPort, 3478);
    ASSERT_EQ(held.serverRecords.size(), 2u);
    EXPECT_EQ(held.serverRecords.at("DEV1").relayHttpsServer, "d");
}

// Keeping the current fields changes only the records: an existing key is
// overwritten whole, a new one added, none removed.
TEST(NetworkPipeManagerServerInfo, KeepCurrentMergesRecordsOnly) {
    NetworkPipeManager manager;
    manager.setServerInfo(cloudLogin(), false);
    NPMServerInfo update;
    update.token = "other";
    update.serverRecords["DEV1"] = ServerRecord{"1", "", "", "", ""};
    update.serverRecords["DEV2"] = ServerRecord{"x", "y", "z", "w", "v"};
    manager.setServerInfo(update, true);
    const NPMServerInfo held = manager.serverInfo();
    EXPECT_EQ(held.token, "token-1");
    EXPECT_EQ(held.stunPort, 3478);
    ASSERT_EQ(held.serverRecords.size(), 3u);
    EXPECT_EQ(held.serverRecords.at("DEV1"), (ServerRecord{"1", "", "", "", ""}));
    EXPECT_EQ(held.serverRecords.at("DEV2").relayMasterServer, "v");
    EXPECT_EQ(held.serverRecords.at("defaultid").relayMasterServer, "https://cloud.example.test");
}

// A private-server login replaces the fields (token and STUN empty) but
// keeps the records of the cloud login.
TEST(NetworkPipeManagerServerInfo, ReplacingFieldsKeepsRecords) {
    NetworkPipeManager manager;
    manager.setServerInfo(cloudLogin(), false);
    NPMServerInfo privateLogin;
    privateLogin.serverUrl = "https://server.example.test:8443";
    manager.setServerInfo(privateLogin, false);
    const NPMServerInfo held = manager.serverInfo();
    EXPECT_TRUE(held.token.empty());
    EXPECT_EQ(held.stunPort, -1);
    EXPECT_EQ(held.serverUrl, "https://server.example.test:8443");
    EXPECT_EQ(held.serverRecords.size(), 2u);
}

}  // namespace

// ---- The thread, the inbox and the sleep ----

#include <atomic>
#include <chrono>
#include <climits>
#include <thread>

#include "tests/net/npm/npm_test_support.h"
#include "tests/support/thread_names.h"

namespace {

using halvo::test::npm::TestClock;
using knet::npm::NetworkPipeManagerProbe;
using knet::npm::NetworkStartDetectArgs;
using knet::npm::NPMDevParam;
namespace npmerror = knet::npm::error;

// Waits up to `limit` for `done`; the answer is whether it came.
template <typename F>
bool waitFor(F done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::shared_ptr<NPMDevParam> device(int32_t tryType) {
    auto d = std::make_shared<NPMDevParam>();
    d->tryType = tryType;
    d->deviceRecord.devId = "DEV1";
    return d;
}

TEST(NetworkPipeManagerRequest, RefusalsPostNothing) {
    struct Row {
        const char* name;
        bool withArgs;
        bool withDevice;
        int32_t tryType;
        int32_t error;
    };
    const Row rows[] = {
        {"no arguments", false, true, 1, npmerror::kMissingArgument},
        {"no device", true, false, 1, npmerror::kMissingArgument},
        {"neither", false, false, 0, npmerror::kMissingArgument},
        {"tryType 0", true, true, 0, npmerror::kNoConnectionKind},
        {"tryType negative", true, true, -1, npmerror::kNoConnectionKind},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        NetworkPipeManager manager;
        NetworkPipeManagerProbe probe{manager};
        auto r = manager.requestPipe(row.withArgs ? std::make_shared<NetworkStartDetectArgs>() : nullptr,
                                     row.withDevice ? device(row.tryType) : nullptr);
        ASSERT_TRUE(r.hasError());
        EXPECT_EQ(r.error(), row.error);
        EXPECT_EQ(probe.inboxSize(), 0);
    }
}

TEST(NetworkPipeManagerRequest, IdsAreConsecutiveFromZeroAndWrapAt24Bits) {
    NetworkPipeManager manager;
    NetworkPipeManagerProbe probe{manager};
    auto args = std::make_shared<NetworkStartDetectArgs>();
    EXPECT_EQ(manager.requestPipe(args, device(1)).value(), 0);
    EXPECT_EQ(manager.requestPipe(args, device(2)).value(), 1);
    EXPECT_EQ(probe.inboxSize(), 2);
    // A refusal draws no id.
    EXPECT_TRUE(manager.requestPipe(args, device(0)).hasError());
    EXPECT_EQ(manager.requestPipe(args, device(4)).value(), 2);
    for (uint32_t i = 3; i < (1u << 24) - 1; ++i) probe.drawId();
    EXPECT_EQ(manager.requestPipe(args, device(1)).value(), (1 << 24) - 1);
    EXPECT_EQ(manager.requestPipe(args, device(1)).value(), 0);
}

TEST(NetworkPipeManagerThread, StartStopJoinAndStartAgain) {
    TestClock clock;
    NetworkPipeManager manager(clock.clock());
    // Before start a stop request changes nothing.
    manager.requestStop();
    EXPECT_EQ(manager.runState(), NetworkPipeManager::kNotStarted);
    manager.join();
    ASSERT_EQ(manager.start(), nullptr);
    ASSERT_NE(manager.start(), nullptr);
    EXPECT_EQ(*manager.start(), npmerror::kFailed);
    EXPECT_TRUE(waitFor([] { return halvo::test::threadsNamed("pipeManager") == 1; }));
    manager.requestStop();
    manager.join();
    EXPECT_EQ(manager.runState(), NetworkPipeManager::kNotStarted);
    EXPECT_TRUE(waitFor([] { return halvo::test::threadsNamed("pipeManager") == 0; }));
    ASSERT_EQ(manager.start(), nullptr);
    EXPECT_EQ(manager.runState(), NetworkPipeManager::kRunning);
    manager.requestStop();
    manager.join();
}

// Stopping with a live pipe: every pipe is stopped and deleted, and the
// thread ends once the list is empty.
TEST(NetworkPipeManagerThread, StopStopsEveryPipeAndWaitsForTheListToEmpty) {
    TestClock clock;
    NetworkPipeManager manager(clock.clock());
    NetworkPipeManagerProbe probe{manager};
    auto pipe = halvo::test::npm::makePipe(7, -3, clock);
    pipe->inUse = true;
    std::string devId, parentId;
    ASSERT_EQ(probe.pipes().append(pipe, devId, parentId), nullptr);
    ASSERT_EQ(manager.start(), nullptr);
    manager.requestStop();
    manager.join();
    EXPECT_TRUE(pipe->deleting);
    EXPECT_EQ(pipe->stoppedMasks, std::vector<int32_t>{31});
    EXPECT_EQ(probe.pipes().size(), 0);
}

// The pass bound: 20 messages a pass, and no sleep while more wait.
TEST(NetworkPipeManagerPass, TwentyMessagesAPassAndNoSleepWhileMoreWait) {
    TestClock clock;
    NetworkPipeManager manager(clock.clock());
    NetworkPipeManagerProbe probe{manager};
    for (int i = 0; i < 25; ++i) manager.closePipe(i);
    probe.lastNatTime() = clock.nowMs();
    probe.execute();
    EXPECT_EQ(probe.inboxSize(), 5);
    EXPECT_EQ(probe.nextWaitTime(), 0);
    probe.execute();
    EXPECT_EQ(probe.inboxSize(), 0);
    EXPECT_EQ(probe.nextWaitTime(), NetworkPipeManager::kNatRedetectMs);
}

// Deadlines: "no deadline" (INT64_MAX) never wraps into a negative wait.
TEST(NetworkPipeManagerPass, NextWaitTimeDeadlines) {
    struct Row {
        const char* name;
        int64_t natAgoMs;  // -1: a detection is running
        int64_t backgroundInMs;  // -1: none
        int64_t pipeMaxWait;     // -1: no pipe
        int64_t expected;
    };
    const Row rows[] = {
        {"idle after a detection", 1000, -1, -1, 299000},
        {"re-detection overdue", 400000, -1, -1, 0},
        {"detection running, nothing else", -1, -1, -1, INT64_MAX},
        {"detection running, background deadline", -1, 5000, -1, 5000},
        {"background deadline passed", 1000, 0, -1, 0},
        {"pipe limit", -1, -1, 700, 700},
        {"pipe without limit", 1000, -1, INT64_MAX, 299000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestClock clock;
        NetworkPipeManager manager(clock.clock());
        NetworkPipeManagerProbe probe{manager};
        probe.lastNatTime() = row.natAgoMs < 0 ? INT64_MAX : clock.nowMs() - row.natAgoMs;
        if (row.backgroundInMs >= 0) probe.backgroundDeadline() = *clock.wall + row.backgroundInMs;
        if (row.pipeMaxWait >= 0) {
            auto pipe = halvo::test::npm::makePipe(1, -3, clock);
            pipe->maxWait = row.pipeMaxWait;
            std::string a, b;
            probe.pipes().append(pipe, a, b);
        }
        EXPECT_EQ(probe.nextWaitTime(), row.expected);
    }
}

TEST(NetworkPipeManagerThread, SleepsUntilReDetectionOrASignal) {
    TestClock clock;
    NetworkPipeManager manager(clock.clock());
    NetworkPipeManagerProbe probe{manager};
    probe.lastNatTime() = clock.nowMs() - 1000;
    ASSERT_EQ(manager.start(), nullptr);
    ASSERT_TRUE(waitFor([&] { return manager.lastSleepMs() == 299000; }));
    const int64_t passes = manager.passCount();
    std::atomic<bool> ran{false};
    probe.runOnThread([&] { ran = true; });
    EXPECT_TRUE(waitFor([&] { return ran.load(); }));
    EXPECT_GT(manager.passCount() + 1, passes);
    manager.requestStop();
    manager.join();
}

// With the detection running and nothing else to do, the thread sleeps
// instead of polling: over ten seconds a handful of passes.
TEST(NetworkPipeManagerThread, RunningDetectionDoesNotSpin) {
    TestClock clock;
    NetworkPipeManager manager(clock.clock());
    ASSERT_EQ(manager.start(), nullptr);
    EXPECT_FALSE(waitFor([&] { return manager.passCount() > 50; }, std::chrono::seconds(10)));
    EXPECT_LE(manager.passCount(), 5);
    manager.requestStop();
    manager.join();
}

// Answers come to the detector faster than one a step, and a wake-up can
// stand for several: the thread steps again while the detector says one
// waits, instead of sleeping until a retransmission (here: never) is due.
TEST(NetworkPipeManagerThread, StepsTheDetectorWhileAnswersWait) {
    class QueuedAnswers : public knet::p2p::StunClientQuiclyGetNat {
    public:
        QueuedAnswers() : StunClientQuiclyGetNat(1) {}
        int setServer(const std::string&, int) override { return 0; }
        kutil::Result<int32_t, int32_t> getNatType() override {
            if (waiting > 0) --waiting;
            return kutil::Result<int32_t, int32_t>::ofError(kStillRunning);
        }
        int64_t nextSendDelay() const override { return INT64_MAX; }
        bool answersWaiting() override { return waiting > 0; }
        void reset(bool) override {}
        std::atomic<int> waiting{5};
    };
    TestClock clock;
    NetworkPipeManager manager(clock.clock());
    NetworkPipeManagerProbe probe{manager};
    auto detector = std::make_shared<QueuedAnswers>();
    probe.setDetector(detector);
    probe.lastNatTime() = INT64_MAX;  // a detection is running
    ASSERT_EQ(manager.start(), nullptr);
    EXPECT_TRUE(waitFor([&] { return detector->waiting == 0; })) << detector->waiting << " still waiting";
    manager.requestStop();
    manager.join();
}

// The setters store under their lock; the thread takes them at the next pass.
TEST(NetworkPipeManagerSettings, ThreadTakesSettingsAtThePassStart) {
    TestClock clock;
    NetworkPipeManager manager(clock.clock());
    NetworkPipeManagerProbe probe{manager};
    manager.setPipePolicy({0, 1}, {0, 1, 3}, {0, 1});
    manager.setPipePolicy({2}, {0}, {1});
    manager.setServerInfo(cloudLogin(), false);
    EXPECT_TRUE(probe.pipeStrategies().empty());
    probe.execute();
    EXPECT_EQ(probe.pipeStrategies(), (std::set<int32_t>{0, 1, 2}));
    EXPECT_EQ(probe.threadServerInfo().token, "token-1");
    EXPECT_EQ(probe.detector()->serverIp(), "stun.example.test");
    NPMServerInfo badPort = cloudLogin();
    badPort.stunHost = "other.example.test";
    badPort.stunPort = 70000;
    manager.setServerInfo(badPort, false);
    probe.execute();
    EXPECT_EQ(probe.detector()->serverIp(), "stun.example.test");  // an invalid port changes nothing
}

TEST(NetworkPipeManagerSettings, ClientIdentityDefaults) {
    NetworkPipeManager manager;
    const auto info = manager.clientInfo();
    EXPECT_EQ(info.category, "Surveillance");
    EXPECT_EQ(info.clientModel, "Quorvex");
    EXPECT_EQ(info.appVer, "1.0.0");
    EXPECT_GE(info.uuid.size(), 16u);
    EXPECT_EQ(info.uuid.find_first_not_of("0123456789"), std::string::npos);
    manager.resetClientInfo();
    EXPECT_NE(manager.clientInfo().uuid, "");
}

}  // namespace

#include "tests/support/log_capture.h"

namespace {

// Every message is logged on arrival; kinds beyond the last are ignored
// after that line.
TEST(NetworkPipeManagerPass, ReceivedMessagesAreLogged) {
    halvo::test::LogCapture log;
    TestClock clock;
    NetworkPipeManager manager(clock.clock());
    NetworkPipeManagerProbe probe{manager};
    manager.closePipe(3);
    manager.updateTimeout(3, 100);
    probe.execute();
    const std::string lines = log.take();
    EXPECT_NE(lines.find("Received msg: msgType 3, uiSeqNum 0"), std::string::npos);
    EXPECT_NE(lines.find("Received msg: msgType 9, uiSeqNum 0"), std::string::npos);
}

// Thirty seconds in the background stop every pipe nobody uses; the
// debug line counts the pipes every 30 s.
TEST(NetworkPipeManagerPass, BackgroundDeadlineStopsUnusedPipes) {
    halvo::test::LogCapture log;
    TestClock clock;
    NetworkPipeManager manager(clock.clock());
    NetworkPipeManagerProbe probe{manager};
    auto idle = halvo::test::npm::makePipe(1, 1, clock);
    auto used = halvo::test::npm::makePipe(2, -3, clock);
    used->inUse = true;
    std::string a, b;
    probe.pipes().append(idle, a, b);
    probe.pipes().append(used, a, b);
    probe.backgroundDeadline() = *clock.wall + 1000;
    probe.execute();
    EXPECT_TRUE(idle->stoppedMasks.empty());
    clock.advanceMs(1001);
    probe.execute();
    EXPECT_EQ(idle->stoppedMasks, std::vector<int32_t>{31});
    EXPECT_TRUE(used->stoppedMasks.empty());
    EXPECT_TRUE(probe.suspended());
    EXPECT_EQ(probe.backgroundDeadline(), INT64_MAX);
    EXPECT_NE(log.take().find("Stop all pipes."), std::string::npos);
    // The stopped pipe is deleted; the used one stays.
    clock.advanceMs(30001);
    probe.execute();
    EXPECT_NE(log.take().find("debug info: pipeList.size: 1"), std::string::npos);
}

}  // namespace

#include "tests/support/stun_server.h"

namespace {

// With a real STUN server in the server information, the manager's passes
// run the detector and adopt its answer: on loopback the mapped address is
// this host's own and the change test is answered, so Open Internet.
TEST(NetworkPipeManagerNat, AdoptsTheDetectedTypeFromARealServer) {
    halvo::test::StunServer server;
    if (!server.start("127.0.0.1", "127.0.0.2")) GTEST_SKIP() << "stund is not available";
    NetworkPipeManager manager;
    knet::npm::NetworkPipeManagerProbe probe{manager};
    NPMServerInfo info = cloudLogin();
    info.stunHost = "127.0.0.1";
    info.stunPort = server.port();
    manager.setServerInfo(info, false);
    ASSERT_TRUE(halvo::test::driveSteps(
        [&] {
            probe.execute();
            return probe.natType() == knet::p2p::OpenInternet;
        },
        [&] {
            const int64_t d = probe.detector()->nextSendDelay();
            return d == INT64_MAX ? 20 : d;
        },
        *probe.semaphore(), 20000));
}

}  // namespace
