// The punch roles that wait for the device's passthrough confirmation: the
// request goes through the real gateway to the simulated camera, whose
// answers move the attempt on; the device's side of the datagrams is a
// plain loopback socket that reads their TTL.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/gateway/device_config_request.h"
#include "net/gateway/service_gateway.h"
#include "net/p2p/locked_buffer.h"
#include "net/p2p/p2p_context.h"
#include "net/p2p/p2p_error.h"
#include "net/p2p/stun_punch.h"
#include "tests/net/aio/tcp_peers.h"
#include "tests/net/aio/udt_peers.h"
#include "tests/net/gateway/cloud_test_support.h"
#include "tests/net/gateway/gateway_test_support.h"
#include "tests/net/p2p/p2p_device_sim.h"
#include "tests/net/p2p/punch_camera_road.h"
#include "tests/net/p2p/punch_fixture.h"
#include "tests/support/temp_dir.h"

namespace knet::p2p {
namespace {

using halvo::test::eventually;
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
    bool businessCloud = false;  // the connection otherwise asks through the business cloud
};

TEST(PunchPassthrough, ConfirmationMovesEachRoleToItsRounds) {
    const Row rows[] = {
        {"through", 6, 8, false, punch::kRoleThrough, 0, StunProtocol::kPunchSendHighTtl, -1, 64, true},
        {"originButPassthrough", 6, 2, true, punch::kRoleOriginPassthrough, 0, StunProtocol::kPunchSendHighTtl, 5,
         64, false},
        {"originButPassthroughNotReadyTwice", 6, 2, true, punch::kRoleOriginPassthrough, 2,
         StunProtocol::kPunchSendHighTtl, 5, 64, false},
        {"drilling", 8, 6, false, punch::kRoleDrilling, 0, StunProtocol::kPunchSendLowTtl, 5, 5, false},
        // The confirmation still goes to the device as the plain request.
        {"throughOnTheBusinessCloud", 6, 8, false, punch::kRoleThrough, 0, StunProtocol::kPunchSendHighTtl, -1, 64,
         true, true},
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
        a.params->useBusinessCloud = r.businessCloud;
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

// The gateway's device service records what the attempt hands it and
// answers nothing.
TEST(PunchPassthrough, ConfirmationIsAskedInThePlainFormOnTheBusinessCloud) {
    auto events = std::make_shared<halvo::test::gateway::EventLog>();
    auto recorder = std::make_shared<halvo::test::gateway::FakeService>("device", events, true);
    auto gateway = std::make_shared<knet::gateway::ServiceGateway>();
    ASSERT_TRUE(gateway->start());
    ASSERT_TRUE(halvo::test::cloud::registerAndSettle(*gateway, {{"service.device", recorder}}));
    TestSocket device;
    Attempt a("1.1");
    a.params->supportPunchCooperation = 1;
    a.params->useBusinessCloud = true;
    a.params->parentId = "SIMNVR0009";  // the business cloud's form would go to the parent
    a.params->requestTargetId = "CLOUD-SIMCAM0001";
    a.params->deviceId = "SIMCAM0001";
    a.server->gateway = gateway;
    a.server->deviceService = "service.device";
    a.prepare(device.port, 6, 8);
    a.proto->punchStep();
    ASSERT_EQ(a.proto->role(), punch::kRoleThrough);
    ASSERT_TRUE(eventually([&] { return !recorder->requests().empty(); }));
    const auto requests = recorder->requests();
    ASSERT_EQ(requests.size(), 1u);
    auto plain = std::dynamic_pointer_cast<knet::gateway::DeviceConfigRequest>(requests[0]);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->cloudDeviceId, "CLOUD-SIMCAM0001");
    EXPECT_EQ(plain->deviceId, "SIMCAM0001");
    EXPECT_EQ(plain->mode, knet::gateway::DeviceGenericConfigRequest::kModePassthrough);  // the STUN road's flag
    EXPECT_EQ(plain->passthroughKind, knet::gateway::DeviceConfigRequest::kKindPlain);
    ASSERT_TRUE(plain->body);
    EXPECT_NE(plain->body->find("is_punch_ready"), std::string::npos) << *plain->body;
    gateway->stop();
}

// A reply the camera holds until the punch has already won: the device
// holds its side too (before its UDT rendezvous, or before it answers the
// stream request), so the reply reaches the attempt at a known point.
TEST(PunchPassthrough, AnswerAfterTheWinIsDropped) {
    struct LateRow {
        const char* name;
        int status;              // the camera's answer to the confirmation
        const char* holdBefore;  // where the device waits while the answer comes in
    };
    const LateRow rows[] = {
        {"refusalWhileTheUdtLinkIsMet", 500, "rendezvous"},
        {"confirmationWhileTheStreamRequestWaits", 200, "answer"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        wanTtl = 0;  // low-TTL SYNs of 5 reach the loopback device
        halvo::test::TempDir dir;
        const std::string file = dir.file("stream.bin");
        ASSERT_TRUE(halvo::test::writeSeededFile(file, 64 << 10, 66));
        const std::string cameraGo = dir.file("camera.go");
        const std::string deviceGo = dir.file("device.go");
        auto release = [](const std::string& path) { std::ofstream(path) << "go\n"; };
        Attempt a("1.1");
        PunchCameraRoad road;
        ASSERT_NO_FATAL_FAILURE(road.start(a.sid, 0,
                                           {{{"match", {{"body_contains", "is_punch_ready"}}},
                                             {"status", r.status},
                                             {"hold_until", cameraGo}}}));
        road.wire(a);
        halvo::test::p2p::P2pDeviceSim device;
        ASSERT_TRUE(device.start({"--sid", a.sid, "--file", file, "--path", "/stream", "--hold", deviceGo,
                                  "--hold-before", r.holdBefore}))
            << device.why();
        a.params->supportPunchCooperation = 1;
        a.params->supportUndifferentiatedRole = 1;
        a.prepare(device.port(), 6, 2);
        a.proto->getVar()->p2pFlag = 0;  // straight to the camera
        // The low-TTL pair goes out, then the confirmation is asked.
        a.proto->punchStep();
        ASSERT_EQ(a.proto->role(), punch::kRoleOriginPassthrough);
        ASSERT_TRUE(eventually([&] { return road.punchRequests() == 1; }));
        auto buffer = LockedBuffer::create(1 << 20);
        if (std::string(r.holdBefore) == "rendezvous") {
            // The device's ACK waits in the queue, then the reply behind it.
            ASSERT_TRUE(eventually([&] { return !device.events("holding").empty(); })) << device.output();
            ASSERT_TRUE(eventually([&] { return a.proto->queuedMessages() >= 1; }));
            release(cameraGo);
            ASSERT_TRUE(eventually([&] { return a.proto->queuedMessages() >= 2; }));
            release(deviceGo);
            ASSERT_EQ(a.punch(), 0) << a.proto->currentError();
            a.proto->setRecvBuffer(buffer);
            ASSERT_EQ(a.stream(), 0) << a.proto->currentError();
        } else {
            ASSERT_EQ(a.punch(), 0) << a.proto->currentError();
            // The stream request goes out and waits for its answer; the
            // reply comes in first.
            a.proto->resetStage(false);
            a.proto->setRecvBuffer(buffer);
            a.proto->sendStreamHeaderStep();
            ASSERT_TRUE(eventually([&] { return !device.events("holding").empty(); })) << device.output();
            release(cameraGo);
            ASSERT_TRUE(eventually([&] { return a.proto->queuedMessages() >= 1; }));
            release(deviceGo);
            ASSERT_EQ(a.driver->run([&] { return a.proto->sendStreamHeaderStep(); }), 0) << a.proto->currentError();
        }
        a.proto->setRecvBuffer(buffer);
        const int32_t want = 64 << 10;
        ASSERT_TRUE(eventually([&] { return buffer->locked([](auto& b) { return b.readableSize(); }) >= want; }));
        // By now the device has read whatever else the attempt sent it.
        EXPECT_EQ(device.events("request").size(), 1u);
        EXPECT_EQ(road.punchRequests(), 1);
        device.stop();
    }
}

// The device's SYN comes in while the confirmation is still asked, and the
// acknowledging rounds it starts are under way before the camera answers:
// the late answer must not end the punch, which the device's ACK then wins.
TEST(PunchPassthrough, AnswerAfterTheSynStartedTheAckRoundsIsDropped) {
    const int statuses[] = {200, 500};
    for (const int status : statuses) {
        SCOPED_TRACE(status);
        wanTtl = 0;
        halvo::test::TempDir dir;
        const std::string cameraGo = dir.file("camera.go");
        TestSocket device;
        Attempt a("1.1");
        PunchCameraRoad road;
        ASSERT_NO_FATAL_FAILURE(road.start(a.sid, 0,
                                           {{{"match", {{"body_contains", "is_punch_ready"}}},
                                             {"status", status},
                                             {"hold_until", cameraGo}}}));
        road.wire(a);
        a.params->supportPunchCooperation = 1;
        a.prepare(device.port, 6, 8);
        a.proto->getVar()->p2pFlag = 0;  // straight to the camera
        a.proto->punchStep();
        ASSERT_EQ(a.proto->role(), punch::kRoleThrough);
        ASSERT_TRUE(eventually([&] { return road.punchRequests() == 1; }));
        device.sendTo(a.sid, a.localPort);
        TestSocket::Datagram d;
        ASSERT_TRUE(a.stepUntil([&] { return a.proto->lastStage() == StunProtocol::kPunchSend; }, 15000))
            << a.proto->currentStage() << " " << a.proto->lastStage();
        ASSERT_TRUE(device.receiveThis(punch::ackOf(a.sid), d));
        std::ofstream(cameraGo) << "go\n";
        ASSERT_TRUE(eventually([&] { return a.proto->queuedMessages() >= 1; }));
        a.proto->punchStep();
        EXPECT_NE(a.proto->currentStage(), P2PProtocol::kError) << a.proto->currentError();
        device.sendTo(punch::ackOf(a.sid), a.localPort);
        ASSERT_TRUE(a.stepUntil([&] { return a.proto->basePunchSocket().succeeded; }, 15000))
            << a.proto->currentStage() << " " << a.proto->currentError();
        EXPECT_EQ(road.punchRequests(), 1);
    }
}

// A device port past the port range: the punch refuses it at once instead of
// counting its prediction spread through the end of the int32 range.
TEST(PunchPassthrough, DevicePortOutsideThePortRangeEndsTheAttempt) {
    auto a = std::make_shared<Attempt>("1.1");
    PunchCameraRoad road;
    ASSERT_NO_FATAL_FAILURE(road.start(a->sid, 0, nlohmann::json::array(),
                                       {{"sid", a->sid},
                                        {"is_ready", 1},
                                        {"pub_ip", "127.0.0.1"},
                                        {"pub_port", 2147483597},
                                        {"pri_ip", "127.0.0.1"},
                                        {"pri_port", 9},
                                        {"nat_type", 8}}));
    road.wire(*a);
    a->params->supportPunchCooperation = 1;
    TestSocket device;
    a->prepare(device.port, 6, 2);
    a->proto->getVar()->p2pFlag = 0;  // straight to the camera
    ASSERT_EQ(a->driver->run([&] { return a->proto->getPeerAddrStep(); }, 20000), 0);
    ASSERT_EQ(a->proto->stunVar()->peerPubPort, 2147483597);
    ASSERT_EQ(a->proto->stunVar()->devNatType, 8);
    a->proto->resetStage(false);
    // Stepped on a thread of its own: a punch that never returns must fail
    // this test, not hang it. That thread keeps the attempt alive.
    auto ended = std::make_shared<std::promise<int32_t>>();
    auto result = ended->get_future();
    std::thread stepping([a, ended] { ended->set_value(a->punch(20000)); });
    if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        stepping.detach();
        FAIL() << "the punch did not end";
    }
    stepping.join();
    EXPECT_EQ(result.get(), error::kNoPeerWan);
    EXPECT_EQ(a->proto->currentStage(), P2PProtocol::kError);
}

}  // namespace
}  // namespace knet::p2p
