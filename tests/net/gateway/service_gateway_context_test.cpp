// The consumer-cloud gateway context: where its token, configuration and URL
// operations go, and the gateway it builds, used end to end: device requests
// over the consumer cloud's passthrough and device cache (the simulated
// cloud, signing with the default keys) and straight to the simulated camera.

#include "net/gateway/service_gateway_context.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <string>
#include <typeinfo>

#include "net/gateway/alter_domain_message.h"
#include "net/gateway/basic_cloud_token_msg.h"
#include "net/gateway/biz_token_msg.h"
#include "net/gateway/cloud_signing_settings.h"
#include "net/gateway/device_config_request.h"
#include "tests/net/gateway/business_cloud_peers.h"
#include "tests/net/gateway/config_recorder.h"
#include "tests/net/gateway/gateway_test_support.h"

namespace {

using halvo::test::gateway::BusinessCloudPeers;
using halvo::test::gateway::Completion;
using halvo::test::gateway::Completions;
using halvo::test::gateway::ConfigRecorder;
using kbusiness::gateway::GatewayEndpoints;
using kbusiness::gateway::ServiceGatewayContext;
using knet::gateway::AlterDomainMessage;
using knet::gateway::DeviceConfigRequest;
using knet::gateway::DeviceGenericConfigRequest;
using nlohmann::json;

// The names serve both as registration names and as keys of recorders_, so a check that walks this
// list covers each recorder.
const char* const kAllNames[] = {
    ServiceGatewayContext::kCloudService,         ServiceGatewayContext::kDeviceService,
    ServiceGatewayContext::kBizCloudService,      ServiceGatewayContext::kShoppingCloudService,
    ServiceGatewayContext::kMsgAlarmCloudService, ServiceGatewayContext::kMessageCloudService,
    ServiceGatewayContext::kHttpService,          ServiceGatewayContext::kFindPwdCloudService};

// A context whose eight services are recorders.
class ServiceGatewayContextConfig : public ::testing::Test {
protected:
    // Registering under a name that is already taken replaces the service there, so the recorders
    // take the places of the services the context set up itself.
    void SetUp() override {
        context_ =
            std::make_unique<ServiceGatewayContext>(kbusiness::gateway::defaultGatewayEndpoints());
        for (const char* name : kAllNames) {
            recorders_[name] = std::make_shared<ConfigRecorder>();
            context_->gateway()->registerService(name, recorders_[name]);
        }
    }

    // Waits until everything posted so far has been applied.
    void settle() {
        // The context's setters only post messages to the gateway's worker. Without this wait a
        // check for an empty recorder could pass merely because the message had not arrived yet.
        halvo::test::gateway::GatewayBarrier barrier(*context_->gateway());
        ASSERT_TRUE(barrier.settle());
    }

    std::unique_ptr<ServiceGatewayContext> context_;
    std::map<std::string, std::shared_ptr<ConfigRecorder>> recorders_;
};

TEST_F(ServiceGatewayContextConfig, CloudTokenReachesEveryServiceButTheDeviceOne) {
    context_->setCloudToken("account-token");
    settle();
    std::shared_ptr<kutil::container::Message> first;
    for (const char* name : kAllNames) {
        auto configs = recorders_[name]->configs();
        // The device service is the one exception: it must have received nothing at all, not just
        // no token.
        if (std::string(name) == ServiceGatewayContext::kDeviceService) {
            EXPECT_TRUE(configs.empty());
            continue;
        }
        ASSERT_EQ(configs.size(), 1u) << name;
        auto token = std::dynamic_pointer_cast<knet::gateway::BasicCloudTokenMsg>(configs[0]);
        ASSERT_TRUE(token) << name;
        EXPECT_EQ(token->token, "account-token");
        // One message object goes to all of them.
        if (!first) first = configs[0];
        EXPECT_EQ(configs[0], first) << name;
    }
}

// The business cloud service gets both messages, in the order they were posted: the token at index
// 0, the configuration at index 1. The cloud service gets the configuration alone, and the other
// six recorders stay empty.
TEST_F(ServiceGatewayContextConfig, BizTokenAndCloudConfigGoWhereTheyBelong) {
    context_->setBizToken("biz-token");
    auto config = std::make_shared<kutil::container::Message>();
    context_->postCloudConfig(config);
    settle();
    auto biz = recorders_[ServiceGatewayContext::kBizCloudService]->configs();
    ASSERT_EQ(biz.size(), 2u);
    auto token = std::dynamic_pointer_cast<knet::gateway::BizTokenMsg>(biz[0]);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->token, "biz-token");
    // Compares pointers: the service receives the very object that was posted.
    EXPECT_EQ(biz[1], config);
    auto cloud = recorders_[ServiceGatewayContext::kCloudService]->configs();
    ASSERT_EQ(cloud.size(), 1u);
    EXPECT_EQ(cloud[0], config);
    for (const char* name : kAllNames) {
        const std::string n = name;
        if (n != ServiceGatewayContext::kBizCloudService &&
            n != ServiceGatewayContext::kCloudService) {
            EXPECT_TRUE(recorders_[name]->configs().empty()) << name;
        }
    }
}

struct UrlCase {
    const char* name;
    const char* url;
    const char* domain;  // nullptr: nothing is posted
    int port;
};

// Adds the URL table to the recorder fixture, so each case starts with a new context and empty
// recorders.
class ServiceGatewayContextUrl : public ServiceGatewayContextConfig,
                                 public testing::WithParamInterface<UrlCase> {};

TEST_P(ServiceGatewayContextUrl, SplitsTheUrlIntoDomainAndPort) {
    context_->setServiceUrl(ServiceGatewayContext::kMessageCloudService, GetParam().url);
    settle();
    auto configs = recorders_[ServiceGatewayContext::kMessageCloudService]->configs();
    // A URL that cannot be used is dropped as a whole; no message with an empty domain or port 0
    // goes out.
    if (!GetParam().domain) {
        EXPECT_TRUE(configs.empty());
        return;
    }
    ASSERT_EQ(configs.size(), 1u);
    // Compares the exact dynamic type, so a message of a derived class would fail here. It also
    // makes the static_cast below valid.
    ASSERT_EQ(typeid(*configs[0]), typeid(AlterDomainMessage));
    const auto& message = static_cast<const AlterDomainMessage&>(*configs[0]);
    EXPECT_EQ(message.domain, GetParam().domain);
    EXPECT_EQ(message.port, GetParam().port);
    EXPECT_EQ(message.sslCN, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceGatewayContextUrl,
    testing::Values(UrlCase{"HostAndPort", "https://msg.example:8443/v1/x", "https://msg.example",
                            8443},
                    // The scheme stays in front of an address too, so TLS is kept.
                    UrlCase{"AddressAndPort", "https://10.0.0.5:9443", "https://10.0.0.5", 9443},
                    // Without a port the scheme's own, never port 0.
                    UrlCase{"HttpsWithoutPort", "https://msg.example", "https://msg.example", 443},
                    UrlCase{"HttpWithoutPort", "http://10.0.0.5/", "http://10.0.0.5", 80},
                    UrlCase{"OtherScheme", "ftp://msg.example", nullptr, 0},
                    UrlCase{"NoHost", "https://", nullptr, 0}, UrlCase{"Empty", "", nullptr, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The gateway it builds ----

class ServiceGatewayContextRoads : public ::testing::Test {
protected:
    // The order matters: the peers must be running before their port can go into the endpoints,
    // and the context copies nothing useful if it is built before the endpoints are filled in.
    void SetUp() override {
        // The one module the simulated camera knows; the probe requests ask for its "fast1" entry
        // and expect the label back.
        const json camera = {{"modules", {{"probe", {{"fast1", {{"label", "fast1"}}}}}}}};
        // The simulated cloud gets the same key pair the gateway signs with by default, so a
        // signature made by the context's services can be verified there.
        const auto keys = knet::gateway::defaultCloudSigningSettings();
        // Plain HTTP: the consumer-cloud services verify no certificate name
        // of their own; the signature is what the cloud checks.
        ASSERT_TRUE(peers_.start(
            camera, json::object(), false,
            {"--signing-secret", keys.signingSecret, "--access-key-id", keys.accessKeyId}))
            << peers_.error();
        GatewayEndpoints endpoints = kbusiness::gateway::defaultGatewayEndpoints();
        endpoints.cameraAppCloudUrl = "http://127.0.0.1";
        // The URL above carries no port; the one the simulated cloud listens on is known only
        // after the start and travels in its own field.
        endpoints.port = peers_.port();
        context_ = std::make_unique<ServiceGatewayContext>(endpoints);
        // The registrations are messages: a request sent while the worker is
        // still in a pass over the first of them could find its service
        // missing.
        ASSERT_TRUE(halvo::test::gateway::GatewayBarrier(*context_->gateway()).settle());
    }

    // Fills in what the three roads share; mode picks the road, and the caller adds the cache
    // operation or the device address where that road needs it.
    std::shared_ptr<DeviceConfigRequest> request(int mode, const std::string& body) {
        auto r = std::make_shared<DeviceConfigRequest>();
        r->mode = mode;
        r->deviceId = "SIMCAM0001";
        r->cloudDeviceId = "SIMCAM0001";
        r->body = std::make_shared<std::string>(body);
        return r;
    }

    // Members are destroyed in reverse order: the context goes first, then the completions its
    // handlers write to, and the simulated peers last.
    BusinessCloudPeers peers_;
    Completions completions_;
    std::unique_ptr<ServiceGatewayContext> context_;
};

TEST_F(ServiceGatewayContextRoads, DeviceRequestsTakeTheConsumerCloudAndTheDirectRoad) {
    auto gateway = context_->gateway();
    const std::string probe = R"({"method":"get","probe":{"name":"fast1"}})";
    auto viaPassthrough = request(DeviceGenericConfigRequest::kModePassthrough, probe);
    auto viaCache =
        request(DeviceGenericConfigRequest::kModeCloudCache, R"({"deviceId":"SIMCAM0001"})");
    viaCache->cacheOperation = 2;  // the module capabilities the cloud stored
    auto direct = request(DeviceGenericConfigRequest::kModeDevice, probe);
    // The direct road needs the camera's own host and HTTP port, which the two cloud requests
    // leave unset.
    direct->deviceHost = "127.0.0.1";
    direct->port = peers_.camera().port("http");
    const uint32_t first = gateway->sendRequest(ServiceGatewayContext::kDeviceService,
                                                viaPassthrough, completions_.handler());
    const uint32_t second = gateway->sendRequest(ServiceGatewayContext::kDeviceService, viaCache,
                                                 completions_.handler());
    // The direct request is sent only after both cloud requests are answered, so the three do not
    // overlap at the camera.
    ASSERT_TRUE(completions_.waitFor(2));
    const uint32_t third =
        gateway->sendRequest(ServiceGatewayContext::kDeviceService, direct, completions_.handler());
    ASSERT_TRUE(completions_.waitFor(3));

    const std::string probeReply = R"({"error_code":0,"probe":{"fast1":{"label":"fast1"}}})";
    // at(0) throws when there was no completion for this id, so the test fails instead of reading
    // past the end.
    const Completion passthrough = completions_.of(first).at(0);
    EXPECT_EQ(passthrough.error.code, 0);
    ASSERT_TRUE(passthrough.body);
    // The passthrough reply is compared as text, while the direct reply below is compared as
    // parsed JSON, where spacing and key order do not count.
    EXPECT_EQ(*passthrough.body, probeReply);
    const Completion cache = completions_.of(second).at(0);
    EXPECT_EQ(cache.error.code, 0);
    ASSERT_TRUE(cache.body);
    // The stored capability is a string, not a number, so the comparison is with "2".
    EXPECT_EQ(json::parse(*cache.body)["function"]["module_spec"]["max_channel_num"], "2");
    const Completion straight = completions_.of(third).at(0);
    EXPECT_EQ(straight.error.code, 0);
    ASSERT_TRUE(straight.body);
    EXPECT_EQ(json::parse(*straight.body), json::parse(probeReply));

    // Only the passthrough and the cache request reach the cloud, hence two entries for three
    // requests. Each must have passed the cloud's own signature check.
    auto entries = peers_.serverEntries(2);
    ASSERT_EQ(entries.size(), 2u);
    for (const json& entry : entries) EXPECT_EQ(entry["auth"]["ok"], true) << entry.dump();
    // The camera saw the passthrough's request and the direct one.
    EXPECT_EQ(peers_.camera().waitForLogLines(2).size(), 2u);
}

}  // namespace
