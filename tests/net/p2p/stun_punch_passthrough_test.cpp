// The punch roles that wait for the device's passthrough confirmation: the
// request goes through the real gateway to the simulated camera, whose
// answers move the attempt on; the device's side of the datagrams is a
// plain loopback socket that reads their TTL.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/p2p/p2p_context.h"
#include "net/p2p/p2p_error.h"
#include "net/p2p/stun_punch.h"
#include "tests/net/p2p/punch_camera_road.h"
#include "tests/net/p2p/punch_fixture.h"

namespace knet::p2p {
namespace {

using halvo::test::p2p::Attempt;
using halvo::test::p2p::PunchCameraRoad;
using halvo::test::p2p::TestSocket;

struct Row {
    const char* name;
    int32_t app, dev;
    bool undifferentiated;
    int32_t role;
    int notReadyAnswers;  // "not ready" answers before the confirmation
    int32_t stageAfter;   // where the confirmation leads
    int firstTtl;         // TTL of the role's first SYN; -1: none before the confirmation
    int afterTtl;         // TTL of the SYNs after the confirmation
    bool predicted;
};

TEST(PunchPassthrough, ConfirmationMovesEachRoleToItsRounds) {
    const Row rows[] = {
        {"through", 6, 8, false, punch::kRoleThrough, 0, StunProtocol::kPunchSendHighTtl, -1, 64, true},
        {"originButPassthrough", 6, 2, true, punch::kRoleOriginPassthrough, 0, StunProtocol::kPunchSendHighTtl, 5,
         64, false},
        {"originButPassthroughNotReadyTwice", 6, 2, true, punch::kRoleOriginPassthrough, 2,
         StunProtocol::kPunchSendHighTtl, 5, 64, false},
        {"drilling", 8, 6, false, punch::kRoleDrilling, 0, StunProtocol::kPunchSendLowTtl, 5, 5, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        punch::probeSlotCount = 0;
        // The low TTL of the first SYNs comes from the process-wide hop count,
        // which other tests of this binary set: none measured here.
        wanTtl = 0;
        TestSocket device;
        Attempt a("1.1");
        PunchCameraRoad road;
        ASSERT_NO_FATAL_FAILURE(road.start(a.sid, r.notReadyAnswers));
        road.wire(a);
        a.params->supportPunchCooperation = 1;
        a.params->supportUndifferentiatedRole = r.undifferentiated;
        a.prepare(device.port, r.app, r.dev);
        // Straight to the camera; the cloud's passthrough is the gateway's
        // own business.
        a.proto->getVar()->p2pFlag = 0;
        a.proto->punchStep();
        EXPECT_EQ(a.proto->role(), r.role);
        TestSocket::Datagram d;
        if (r.firstTtl > 0) {
            ASSERT_TRUE(device.receiveThis(a.sid, d));
            EXPECT_EQ(d.ttl, r.firstTtl);
        }
        auto info = std::static_pointer_cast<P2PStunLogInfo>(a.proto->logInfo());
        const int32_t roundsBefore = info->sendRounds;
        // The confirmation comes back and the role's rounds run on.
        ASSERT_TRUE(a.stepUntil(
            [&] {
                return a.proto->currentStage() == P2PProtocol::kWait && a.proto->pendingWaitTarget() == r.stageAfter &&
                       road.punchRequests() == r.notReadyAnswers + 1 && info->sendRounds > roundsBefore;
            },
            15000))
            << a.proto->currentStage() << " " << a.proto->pendingWaitTarget() << " " << road.punchRequests();
        // The round counted above has already put its SYNs in the device's
        // queue, and the app may stop sending soon after (the camera's own
        // SYN can reach it first): read what is queued instead of waiting
        // for a fresh one. SYNs of the earlier rounds may still be ahead.
        int lastTtl = -1;
        ASSERT_TRUE(a.stepUntil(
            [&] {
                if (!device.receiveThis(a.sid, d, 50)) return false;
                lastTtl = d.ttl;
                // A role that sent nothing before the confirmation has no
                // earlier SYN to skip: its first must already be right.
                return r.firstTtl < 0 || d.ttl == r.afterTtl;
            },
            20000))
            << "no SYN with TTL " << r.afterTtl << " after the confirmation; last TTL " << lastTtl;
        EXPECT_EQ(d.ttl, r.afterTtl);
        EXPECT_EQ((info->punchFlags & punch::kFlagPrediction) != 0, r.predicted);
        // No further passthrough request once confirmed.
        EXPECT_EQ(road.punchRequests(), r.notReadyAnswers + 1);
        EXPECT_NE(a.proto->currentStage(), P2PProtocol::kError);
    }
    punch::probeSlotCount = 0;
}

}  // namespace
}  // namespace knet::p2p
