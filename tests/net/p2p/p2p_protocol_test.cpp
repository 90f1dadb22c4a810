#include "net/p2p/p2p_protocol.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "tests/net/p2p/scripted_protocols.h"

namespace halvo::test::p2p {
namespace {

constexpr int32_t kFirst = 101;
constexpr int32_t kTarget = 105;

std::shared_ptr<P2PProtocolHttpMsg> reply(int64_t statusWord, int32_t gatewayError = 0,
                                          bool withResponse = true) {
    auto msg = std::make_shared<P2PProtocolHttpMsg>();
    if (withResponse) {
        msg->response = std::make_shared<knet::gateway::HTTPResponse>(
            statusWord, std::unordered_map<std::string, std::string>{});
    }
    msg->error = knet::gateway::Error(gatewayError);
    return msg;
}

class ProtocolTest : public ::testing::Test {
protected:
    void SetUp() override {
        proto = std::make_shared<ScriptedBase>();
        proto->setClock(clock.fn());
        ASSERT_NE(kutil::errorCode(proto->stepBegin(kFirst)), 0);
        ASSERT_EQ(proto->currentStage(), kFirst);
    }
    int32_t step() { return kutil::errorCode(proto->stepBegin(kFirst)); }

    ManualClock clock;
    std::shared_ptr<ScriptedBase> proto;
};

TEST_F(ProtocolTest, ReplyDuringTimedWaitRestoresStageAndOldTargetStillFires) {
    proto->startWait(kTarget, 1000, false);
    EXPECT_EQ(proto->currentStage(), P2PProtocol::kWait);
    EXPECT_EQ(proto->lastStage(), kFirst);

    proto->postHttpMessage(reply(200));
    EXPECT_EQ(step(), error::kInProgress);
    EXPECT_EQ(proto->count("handleReply@101"), 1u);
    EXPECT_EQ(proto->currentStage(), kFirst);
    EXPECT_EQ(proto->pendingWaitTarget(), kTarget);

    clock.advance(999);
    step();
    EXPECT_EQ(proto->currentStage(), kFirst);
    clock.advance(1);
    step();
    EXPECT_EQ(proto->currentStage(), kTarget);
    EXPECT_EQ(proto->pendingWaitTarget(), 1);
}

TEST_F(ProtocolTest, ExpiryInFinishOrErrorChangesNothing) {
    for (int32_t final : {P2PProtocol::kFinish, P2PProtocol::kError}) {
        SCOPED_TRACE(final);
        proto->resetStage(false);
        step();
        proto->startWait(kTarget, 1000, true);
        proto->changeStage(final);
        clock.advance(1000);
        proto->stepBegin(kFirst);
        EXPECT_EQ(proto->currentStage(), final);
        EXPECT_EQ(proto->pendingWaitTarget(), 1);
    }
}

TEST_F(ProtocolTest, DropQueueOnWake) {
    struct Row {
        bool drop;
        size_t handled;
    };
    for (const Row& row : {Row{true, 0}, Row{false, 1}}) {
        SCOPED_TRACE(row.drop);
        proto->resetStage(false);
        proto->calls.clear();
        step();
        proto->startWait(kTarget, 1000, row.drop);
        proto->postHttpMessage(reply(200));
        clock.advance(1000);
        step();
        EXPECT_EQ(proto->currentStage(), kTarget);
        EXPECT_EQ(proto->count("handleReply@105"), row.handled);
        EXPECT_EQ(proto->queuedMessages(), 0);
    }
}

TEST_F(ProtocolTest, WaitTwiceKeepsFirstPreviousStage) {
    proto->changeStage(P2PProtocol::kWait);
    proto->changeStage(P2PProtocol::kWait);
    EXPECT_EQ(proto->lastStage(), kFirst);
    EXPECT_EQ(proto->effectiveStage(), kFirst);
}

TEST_F(ProtocolTest, FirstRejectedStatusStaysAndExtraFollowsLatest) {
    proto->script["checkResponse"] = {error::kHttpStatus, error::kHttpStatus};
    proto->changeStage(P2PProtocol::kWait);
    proto->postHttpMessage(reply((int64_t{7} << 32) | 404));
    EXPECT_EQ(step(), error::kHttpStatus);
    proto->changeStage(kFirst);
    proto->changeStage(P2PProtocol::kWait);
    proto->postHttpMessage(reply((int64_t{9} << 32) | 500));
    step();
    EXPECT_EQ(proto->rejectedStatus(), 404);
    EXPECT_EQ(proto->rejectedExtra(), 9);
    int32_t primary = 0;
    int32_t secondary = 0;
    proto->errorDetail(error::kHttpStatus, primary, secondary);
    EXPECT_EQ(primary, 404);
    EXPECT_EQ(secondary, 9);
    proto->errorDetail(-5, primary, secondary);
    EXPECT_EQ(primary, -5);
    EXPECT_EQ(secondary, 9);
}

TEST_F(ProtocolTest, NextTimeoutIsZeroWithQueuedMessageEvenDuringWait) {
    proto->startWait(kTarget, 5000, false);
    EXPECT_EQ(proto->nextTimeout(), 5000);
    clock.advance(2000);
    EXPECT_EQ(proto->nextTimeout(), 3000);
    proto->postMessage(kutil::container::CallbackMessage::create());
    EXPECT_EQ(proto->nextTimeout(), 0);
}

// The stepping thread may take a reply the moment it is queued, while its
// poster is still inside postMessage (here held at the queue's wake-up).
// The wait that the reply starts must still stand once the poster returns.
TEST_F(ProtocolTest, AWaitStartedByAReplyTakenDuringItsPostStands) {
    auto wake = std::shared_ptr<kutil::threads::Semaphore>(kutil::threads::Semaphore::create());
    proto->setSemaphore(wake);
    auto msg = kutil::container::CallbackMessage::create();
    msg->callback = [this](std::shared_ptr<kutil::container::Message>) { proto->startWait(kTarget, 1000, false); };
    std::thread poster;
    bool queued = false;
    {
        std::lock_guard<std::mutex> holdWakeUp(wake->mutex);
        poster = std::thread([&] { proto->postMessage(msg); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!(queued = proto->queuedMessages() > 0) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        if (queued) step();
    }
    poster.join();
    ASSERT_TRUE(queued);
    EXPECT_EQ(proto->currentStage(), P2PProtocol::kWait);
    EXPECT_EQ(proto->nextTimeout(), 1000) << "a wait with an empty queue asks for a step at once";
}

TEST_F(ProtocolTest, SecondWaitForSameTargetKeepsFirstStart) {
    proto->startWait(kTarget, 1000, false);
    clock.advance(600);
    proto->startWait(kTarget, 1000, false);
    clock.advance(400);
    step();
    EXPECT_EQ(proto->currentStage(), kTarget);
}

TEST_F(ProtocolTest, StartWaitRefusedInError) {
    proto->changeStage(P2PProtocol::kError);
    proto->startWait(kTarget, 1000, false);
    EXPECT_EQ(proto->currentStage(), P2PProtocol::kError);
    EXPECT_EQ(proto->pendingWaitTarget(), 1);
}

// What one reply does to the stage, by the gateway error, the response and
// the verdict of checkResponse.
TEST_F(ProtocolTest, ReplyOutcomes) {
    struct Row {
        const char* name;
        int32_t gatewayError;
        bool withResponse;
        int32_t verdict;
        int32_t stage;
        int32_t errorCode;
        size_t handled;
    };
    const Row rows[] = {
        {"accepted", 0, true, 0, kFirst, 0, 1},
        {"gateway error", -1234, true, 0, P2PProtocol::kError, -1234, 0},
        {"no response", 0, false, 0, P2PProtocol::kError, error::kNoResponse, 0},
        {"dropped", 0, true, error::kFinished, kFirst, 0, 0},
        {"failed", 0, true, -77, P2PProtocol::kError, -77, 0},
        {"positive verdict handles", 0, true, 17, kFirst, 0, 1},
        {"rejected status", 0, true, error::kHttpStatus, P2PProtocol::kError, error::kHttpStatus, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto p = std::make_shared<ScriptedBase>();
        p->stepBegin(kFirst);
        p->script["checkResponse"] = {row.verdict};
        p->changeStage(P2PProtocol::kWait);
        p->postHttpMessage(reply(200, row.gatewayError, row.withResponse));
        auto r = p->stepBegin(kFirst);
        EXPECT_EQ(p->currentStage(), row.stage);
        EXPECT_EQ(p->errorCode, row.errorCode);
        EXPECT_EQ(p->count("handleReply@101"), row.handled);
        if (row.stage == P2PProtocol::kError) {
            EXPECT_EQ(kutil::errorCode(r), row.errorCode);
        }
    }
}

TEST(ProtocolStages, RepliesInIdleFinishOrErrorAreDropped) {
    for (int32_t s : {P2PProtocol::kIdle, P2PProtocol::kFinish, P2PProtocol::kError}) {
        SCOPED_TRACE(s);
        auto p = std::make_shared<ScriptedBase>();
        if (s != P2PProtocol::kIdle) p->changeStage(s);
        p->postHttpMessage(reply(200));
        p->stepBegin(0);
        EXPECT_EQ(p->replies.size(), 0u);
        EXPECT_EQ(p->currentStage(), s);
    }
}

TEST(ProtocolStages, CompletionForDestroyedProtocolIsDropped) {
    auto p = std::make_shared<ScriptedBase>();
    auto msg = reply(200);
    p->postHttpMessage(msg);
    p.reset();
    msg->invoke();  // holds only a weak reference: nothing runs
    SUCCEED();
}

TEST(ProtocolStages, ChangeStageSetsStepTimeoutAndLogStage) {
    auto p = std::make_shared<ScriptedBase>();
    p->changeStage(kFirst);
    EXPECT_EQ(p->stepTimeout.load(), 0);
    EXPECT_EQ(p->log->stage, kFirst);
    p->changeStage(P2PProtocol::kWait);
    EXPECT_EQ(p->stepTimeout.load(), INT64_MAX);
    EXPECT_EQ(p->log->stage, kFirst);
    p->changeStage(P2PProtocol::kError);
    EXPECT_EQ(p->log->stage, kFirst);
}

TEST(ProtocolAccess, InitChoosesAccessKindAndDescription) {
    struct Row {
        bool alternate;
        bool share;
        int32_t kind;
    };
    for (const Row& row : {Row{true, true, 2}, Row{false, true, 1}, Row{false, false, 0}}) {
        auto p = std::make_shared<ScriptedBase>();
        auto params = std::make_shared<P2PParams>();
        params->alternateAccess = row.alternate;
        params->share = row.share;
        auto client = std::make_shared<P2PClientInfo>();
        client->category = "Surveillance";
        client->appVer = "1.0.0";
        p->init(params, client, std::make_shared<P2PServerInfo>());
        EXPECT_EQ(p->getVar()->accessKind, row.kind);
        EXPECT_EQ(p->getVar()->clientDescription, "Surveillance 1.0.0");
    }
}

TEST(ProtocolAccess, RelayUrlPaths) {
    EXPECT_EQ(P2PProtocol::relayUrlPath(1), "/korrin/relayPlayback/v1/getPlaybackUrl");
    EXPECT_EQ(P2PProtocol::relayUrlPath(2), "/korrin/relayPreview/v1/getBidirectionStreamUrl");
    EXPECT_EQ(P2PProtocol::relayUrlPath(3), "/korrin/relayPlayback/v1/getDownloadUrl");
    EXPECT_EQ(P2PProtocol::relayUrlPath(0), "/korrin/relayPreview/v1/getPreviewUrl");
}

}  // namespace
}  // namespace halvo::test::p2p
