#pragma once

// The consumer cloud's passthrough road for the P2P tests: the simulated
// camera, the simulated consumer cloud in front of it (HTTPS, signed
// requests, a certificate of the tests' own root) and a gateway whose
// device service sends through the cloud's passthrough.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/aio/ssl_manager.h"
#include "net/gateway/alter_domain_message.h"
#include "net/gateway/basic_cloud_service.h"
#include "net/gateway/basic_cloud_token_msg.h"
#include "net/gateway/device_config_service.h"
#include "net/gateway/service_gateway.h"
#include "tests/net/gateway/cloud_test_support.h"
#include "tests/support/simulator.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "tests/support/trusted_test_root.h"

namespace halvo::test::p2p {

class ConsumerCloudRoad {
public:
    static constexpr const char* kPattern = "*.p2p-consumer.halvo.test";
    static constexpr const char* kDeviceId = "SIMCAM0001";

    // Starts everything with the camera playing `scenario` (and the cloud
    // `serverScenario`, when one is given); gtest failures (check
    // HasFatalFailure) when a part does not come up.
    void start(const nlohmann::json& scenario, const std::string& cloudService, const std::string& deviceService,
               const nlohmann::json& serverScenario = nullptr) {
        ASSERT_NE(rootCA(), nullptr);
        cert = rootCA()->issue("api.p2p-consumer.halvo.test", {{"api.p2p-consumer.halvo.test"}, {"127.0.0.1"}});
        ASSERT_TRUE(cert.ok);
        std::ofstream(dir.file("camera.json")) << scenario.dump();
        ASSERT_TRUE(camera.start({"--scenario", dir.file("camera.json"), "--coap-port", "-1"})) << camera.error();
        const auto keys = cloud::testSigningSettings();
        std::vector<std::string> args = {"--cert", cert.chainPath, "--key", cert.keyPath, "--signing-secret",
                                         keys.signingSecret, "--access-key-id", keys.accessKeyId, "--device",
                                         std::string(kDeviceId) + "=http://127.0.0.1:" +
                                             std::to_string(camera.port("http"))};
        if (!serverScenario.is_null()) {
            std::ofstream(dir.file("server.json")) << serverScenario.dump();
            args.insert(args.end(), {"--scenario", dir.file("server.json")});
        }
        ASSERT_TRUE(server.start(args)) << server.error();
        gateway = std::make_shared<knet::gateway::ServiceGateway>();
        ASSERT_TRUE(gateway->start());
        auto cloud = knet::gateway::BasicCloudService::create("https://127.0.0.1", server.port("https"));
        auto domain = std::make_shared<knet::gateway::AlterDomainMessage>();
        domain->sslCN = kPattern;
        cloud->handleConfig(domain);
        auto device = knet::gateway::DeviceConfigService::create();
        device->setPassthrough(cloud->getPassthrough());
        ASSERT_TRUE(cloud::registerAndSettle(*gateway, {{cloudService, cloud}, {deviceService, device}}));
        ASSERT_TRUE(cloud::postConfigAndSettle(*gateway, cloudService,
                                               std::make_shared<knet::gateway::BasicCloudTokenMsg>("account-token")));
    }
    void stop() {
        if (gateway) gateway->stop();
    }

    cloud::SigningSettingsScope keys;
    TestCertificate cert;
    TempDir dir;
    Simulator camera{Simulator::Kind::Camera};
    Simulator server{Simulator::Kind::Server};
    std::shared_ptr<knet::gateway::ServiceGateway> gateway;

private:
    static TestCA* rootCA() { return trustedTestRoot(kPattern); }
};

}  // namespace halvo::test::p2p
