#pragma once

// The camera simulator and the gateway that carries a punch attempt's device
// requests to it straight: the camera confirms "is_punch_ready" after
// `notReady` answers that it is not; `moreRules` shape its answers further,
// and `requestP2P`, when given, is the "result" it answers "request_p2p" with.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "net/gateway/device_config_service.h"
#include "net/gateway/service_gateway.h"
#include "tests/net/gateway/cloud_test_support.h"
#include "tests/net/p2p/punch_fixture.h"
#include "tests/support/simulator.h"
#include "tests/support/temp_dir.h"

namespace halvo::test::p2p {

struct PunchCameraRoad {
    static constexpr const char* kService = "service.device";

    void start(const std::string& sid, int notReady, const nlohmann::json& moreRules = nlohmann::json::array(),
               const nlohmann::json& requestP2P = nullptr) {
        nlohmann::json rules = nlohmann::json::array();
        if (notReady > 0) {
            nlohmann::json notYet = {{"error_code", 0}, {"result", {{"sid", sid}, {"is_ready", 0}}}};
            nlohmann::json rule = {{"match", {{"body_contains", "is_punch_ready"}}}, {"times", notReady}};
            rule["reply"] = notYet;
            rules.push_back(rule);
        }
        for (const auto& rule : moreRules) rules.push_back(rule);
        nlohmann::json p2p = {{"is_punch_ready", {{"result", {{"sid", sid}, {"is_ready", 1}}}}}};
        if (!requestP2P.is_null()) p2p["request_p2p"] = {{"result", requestP2P}};
        const nlohmann::json scenario = {{"actions", {{"p2p", p2p}}}, {"rules", rules}};
        std::ofstream(dir_.file("camera.json")) << scenario.dump();
        ASSERT_TRUE(camera_.start({"--scenario", dir_.file("camera.json"), "--coap-port", "-1"})) << camera_.error();
        gateway_ = std::make_shared<knet::gateway::ServiceGateway>();
        ASSERT_TRUE(gateway_->start());
        ASSERT_TRUE(cloud::registerAndSettle(*gateway_, {{kService, knet::gateway::DeviceConfigService::create()}}));
    }
    ~PunchCameraRoad() {
        if (gateway_) gateway_->stop();
    }
    // Points the attempt's device requests at the camera, straight.
    void wire(Attempt& a) {
        a.params->strPeerIp = "127.0.0.1";
        a.params->iPeerPort = camera_.port("http");
        a.params->deviceId = "SIMCAM0001";
        a.server->gateway = gateway_;
        a.server->deviceService = kService;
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

}  // namespace halvo::test::p2p
