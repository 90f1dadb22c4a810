// The punch roles that wait for the device's passthrough confirmation: the
// request goes through the real gateway to the simulated camera, whose
// answers move the attempt on; the device's side of the datagrams is a
// plain loopback socket that reads their TTL.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/gateway/device_config_service.h"
#include "net/gateway/service_gateway.h"
#include "net/p2p/p2p_error.h"
#include "net/p2p/stun_punch.h"
#include "tests/net/gateway/cloud_test_support.h"
#include "tests/net/p2p/punch_fixture.h"
#include "tests/support/simulator.h"
#include "tests/support/temp_dir.h"

namespace knet::p2p {
namespace {

using halvo::test::p2p::Attempt;
using halvo::test::p2p::TestSocket;
using nlohmann::json;

constexpr const char* kDeviceService = "service.device";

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

// The camera and the gateway that carries the attempt's device requests.
struct Road {
    void start(const std::string& sid, int notReady) {
        json rules = json::array();
        if (notReady > 0) {
            json notYet = {{"error_code", 0}, {"result", {{"sid", sid}, {"is_ready", 0}}}};
            json rule = {{"match", {{"body_contains", "is_punch_ready"}}}, {"times", notReady}};
            rule["reply"] = notYet;
            rules.push_back(rule);
        }
        const json scenario = {
            {"actions", {{"p2p", {{"is_punch_ready", {{"result", {{"sid", sid}, {"is_ready", 1}}}}}}}}},
            {"rules", rules}};
        std::ofstream(dir_.file("camera.json")) << scenario.dump();
        ASSERT_TRUE(camera_.start({"--scenario", dir_.file("camera.json"), "--coap-port", "-1"})) << camera_.error();
        gateway_ = std::make_shared<knet::gateway::ServiceGateway>();
        ASSERT_TRUE(gateway_->start());
        ASSERT_TRUE(halvo::test::cloud::registerAndSettle(*gateway_, {{kDeviceService, knet::gateway::DeviceConfigService::create()}}));
    }
    ~Road() {
        if (gateway_) gateway_->stop();
    }
    // Points the attempt's device requests at the camera, straight.
    void wire(Attempt& a) {
        a.params->strPeerIp = "127.0.0.1";
        a.params->iPeerPort = camera_.port("http");
        a.params->deviceId = "SIMCAM0001";
        a.server->gateway = gateway_;
        a.server->deviceService = kDeviceService;
    }
    int punchRequests() {
        int n = 0;
        for (const auto& line : camera_.logLines()) n += line.find("is_punch_ready") != std::string::npos;
        return n;
    }

    halvo::test::TempDir dir_;
    halvo::test::Simulator camera_{halvo::test::Simulator::Kind::Camera};
    std::shared_ptr<knet::gateway::ServiceGateway> gateway_;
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
        TestSocket device;
        Attempt a("1.1");
        Road road;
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
        while (device.receive(d, 0)) {}
        ASSERT_TRUE(a.stepUntil([&] { return device.receiveThis(a.sid, d, 50); }, 5000));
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
