// The business gateway context: what its configuration operations post and
// to which service, and the gateway it builds, used end to end against the
// simulated management server (as after a login to one) with the simulated
// camera behind it.

#include "net/gateway/smb_service_gate_way_context.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <typeinfo>

#include "net/gateway/alter_domain_message.h"
#include "net/gateway/device_generic_config_request.h"
#include "net/gateway/gateway_error.h"
#include "net/gateway/http_response.h"
#include "net/gateway/smb_cloud_request.h"
#include "net/gateway/smb_cloud_token_msg.h"
#include "net/gateway/smb_device_config_request.h"
#include "tests/net/gateway/business_cloud_peers.h"
#include "tests/net/gateway/config_recorder.h"
#include "tests/net/gateway/sim_cloud_context.h"
#include "tests/net/gateway/gateway_test_support.h"
#include "tests/support/free_port.h"

namespace {

using halvo::test::gateway::BusinessCloudPeers;
using halvo::test::gateway::Completion;
using halvo::test::gateway::Completions;
using halvo::test::gateway::ConfigRecorder;
using halvo::test::gateway::GatewayBarrier;
using kbusiness::gateway::GatewayEndpoints;
using kbusiness::gateway::SMBServiceGateWayContext;
using knet::gateway::AlterDomainMessage;
using nlohmann::json;

GatewayEndpoints testEndpoints() {
    GatewayEndpoints endpoints = halvo::test::gateway::simCloudEndpoints();
    endpoints.vpnCertName = "*.vpn.halvo.test";
    return endpoints;
}

TEST(SMBServiceGateWayContext, ConfigurationGoesToTheBusinessCloudServiceOnly) {
    SMBServiceGateWayContext context(testEndpoints());
    auto gateway = context.gateway();
    ASSERT_TRUE(gateway);
    std::map<std::string, std::shared_ptr<ConfigRecorder>> recorders;
    for (const char* name :
         {SMBServiceGateWayContext::kCloudService, SMBServiceGateWayContext::kDeviceService,
          SMBServiceGateWayContext::kSMBCloudService,
          SMBServiceGateWayContext::kSMBBasicCloudService}) {
        recorders[name] = std::make_shared<ConfigRecorder>();
        gateway->registerService(name, recorders[name]);
    }
    context.setCloudToken("SIMSESSION=abc");
    context.setPlatformDomain("platform.example", 8443);
    context.setVpnDomain("vpn.example", 9443);
    context.resetDomain();

    auto configs = recorders[SMBServiceGateWayContext::kSMBCloudService]->waitFor(4);
    ASSERT_EQ(configs.size(), 4u);
    auto token = std::dynamic_pointer_cast<knet::gateway::SMBCloudTokenMsg>(configs[0]);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->token, "SIMSESSION=abc");

    struct Expected {
        const char* domain;
        int port;
        const char* sslCN;
    };
    const Expected domains[] = {{"https://platform.example", 8443, "*.smbcloud.halvo.test"},
                                {"https://vpn.example", 9443, "*.vpn.halvo.test"},
                                {"https://127.0.0.1", 1, ""}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(configs[i + 1]);
        ASSERT_EQ(typeid(*configs[i + 1]), typeid(AlterDomainMessage));
        const auto& domain = static_cast<const AlterDomainMessage&>(*configs[i + 1]);
        EXPECT_EQ(domain.domain, domains[i].domain);
        EXPECT_EQ(domain.port, domains[i].port);
        EXPECT_EQ(domain.sslCN, domains[i].sslCN);
    }
    for (auto& [name, recorder] : recorders) {
        if (name != SMBServiceGateWayContext::kSMBCloudService) {
            EXPECT_TRUE(recorder->configs().empty()) << name;
        }
    }
}

class SMBServiceGateWayContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        const json camera = {{"modules", {{"probe", {{"fast1", {{"label", "fast1"}}}}}}}};
        ASSERT_TRUE(peers_.start(camera)) << peers_.error();
        context_ = std::make_unique<SMBServiceGateWayContext>(testEndpoints());
        barrier_ = std::make_unique<GatewayBarrier>(*context_->gateway());
    }
    void TearDown() override {
        barrier_.reset();
        context_.reset();
    }

    uint32_t send(const char* service, std::shared_ptr<knet::gateway::Request> request) {
        return context_->gateway()->sendRequest(service, std::move(request),
                                                completions_.handler());
    }

    static std::shared_ptr<knet::gateway::SMBCloudRequest> details() {
        auto request = std::make_shared<knet::gateway::SMBCloudRequest>();
        request->path = "/korrin/deviceManager/v2/getDeviceDetails";
        request->body = std::make_shared<std::string>(R"({"deviceIndex":"SIMCAM0001"})");
        return request;
    }

    BusinessCloudPeers peers_;
    Completions completions_;
    std::unique_ptr<SMBServiceGateWayContext> context_;
    std::unique_ptr<GatewayBarrier> barrier_;
};

TEST_F(SMBServiceGateWayContextTest, ManagementServerLoginCarriesCloudAndDeviceRequests) {
    context_->setPlatformDomain("127.0.0.1", peers_.port());
    context_->setCloudToken(halvo::test::gateway::kGoodCookie);
    ASSERT_TRUE(barrier_->settle());

    send(SMBServiceGateWayContext::kSMBCloudService, details());
    ASSERT_TRUE(completions_.waitFor(1));
    auto request = std::make_shared<knet::gateway::SMBDeviceConfigRequest>();
    request->mode = knet::gateway::DeviceGenericConfigRequest::kModePassthrough;
    request->deviceId = "SIMCAM0001";
    request->body = std::make_shared<std::string>(R"({"method":"get","probe":{"name":"fast1"}})");
    send(SMBServiceGateWayContext::kDeviceService, request);
    ASSERT_TRUE(completions_.waitFor(2));

    const auto done = completions_.all();
    EXPECT_EQ(done[0].error.code, 0);
    ASSERT_TRUE(done[0].body);
    EXPECT_EQ(json::parse(*done[0].body)["result"]["deviceModel"], "SC-D200");
    EXPECT_EQ(done[1].error.code, 0);
    ASSERT_TRUE(done[1].body);
    EXPECT_EQ(*done[1].body, R"({"error_code":0,"probe":{"fast1":{"label":"fast1"}}})");

    auto entries = peers_.serverEntries(2);
    ASSERT_EQ(entries.size(), 2u);
    for (const json& entry : entries) EXPECT_EQ(entry["cookie"]["state"], "ok");
    EXPECT_EQ(entries[1]["path"], "/korrin/devConfig/v1/passthrough");
    EXPECT_EQ(peers_.camera().waitForLogLines(1).size(), 1u);
}

TEST_F(SMBServiceGateWayContextTest, ResetDomainGoesBackToTheBusinessCloud) {
    context_->setPlatformDomain("127.0.0.1", peers_.port());
    ASSERT_TRUE(barrier_->settle());
    send(SMBServiceGateWayContext::kSMBCloudService, details());
    ASSERT_TRUE(completions_.waitFor(1));
    context_->resetDomain();
    ASSERT_TRUE(barrier_->settle());
    send(SMBServiceGateWayContext::kSMBCloudService, details());
    ASSERT_TRUE(completions_.waitFor(2));

    // The second request went to the configured business cloud, where
    // nothing listens.
    EXPECT_LT(completions_.all()[1].error.code, 0);
    EXPECT_EQ(peers_.server().logLines().size(), 1u);
}

TEST_F(SMBServiceGateWayContextTest, ShutdownAnswersWhatTheGatewayStillHolds) {
    context_->shutdown();
    send(SMBServiceGateWayContext::kSMBCloudService, details());
    // The request waits in the stopped gateway until the context goes.
    EXPECT_EQ(completions_.size(), 0u);
    barrier_.reset();
    context_.reset();
    ASSERT_TRUE(completions_.waitFor(1));
    EXPECT_EQ(completions_.all()[0].error.code, knet::gateway::error::kServiceNotRegistered);
}

}  // namespace
