// Requests of the protocol base through the real gateway services, against
// the simulated camera (direct road), the consumer cloud (passthrough) and
// the business cloud (business-cloud device requests, cloud requests and
// the relay server key).

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include <nlohmann/json.hpp>

#include "net/gateway/alter_domain_message.h"
#include "net/gateway/basic_cloud_token_msg.h"
#include "net/gateway/biz_cloud_service.h"
#include "net/gateway/device_config_request.h"
#include "net/gateway/device_config_service.h"
#include "net/gateway/service_gateway.h"
#include "net/gateway/smb_cloud_service.h"
#include "net/gateway/smb_cloud_token_msg.h"
#include "tests/net/gateway/business_cloud_peers.h"
#include "tests/net/gateway/cloud_test_support.h"
#include "tests/net/p2p/consumer_cloud_road.h"
#include "tests/net/p2p/scripted_protocols.h"
#include "tests/support/simulator.h"
#include "tests/support/temp_dir.h"

namespace halvo::test::p2p {
namespace {

using nlohmann::json;

constexpr int32_t kFirst = 101;
constexpr const char* kDeviceService = "service.smbDevice";
constexpr const char* kCloudService = "service.smbCloud";
constexpr const char* kBizService = "service.bizCloud";
const json kRequestP2P = {{"method", "do"}, {"p2p", {{"request_p2p", {{"version", "1.1"}}}}}};

json cameraScenario() {
    return {{"actions", {{"p2p", {{"request_p2p", {{"sid", "S-1"}, {"is_ready", 1}}}}}}}};
}

// A protocol of the tests, set up to send through `gateway`.
struct Sender {
    std::shared_ptr<ScriptedBase> proto = std::make_shared<ScriptedBase>();
    std::shared_ptr<kutil::threads::Semaphore> wake{kutil::threads::Semaphore::create()};
    std::shared_ptr<P2PParams> params = std::make_shared<P2PParams>();

    void init(std::shared_ptr<knet::gateway::ServiceGateway> gateway, int32_t p2pFlag) {
        auto server = std::make_shared<P2PServerInfo>();
        server->gateway = std::move(gateway);
        server->deviceService = kDeviceService;
        server->cloudService = kCloudService;
        server->bizCloudService = kBizService;
        proto->init(params, std::make_shared<P2PClientInfo>(), server);
        proto->var->p2pFlag = p2pFlag;
        proto->setSemaphore(wake);
        proto->stepBegin(kFirst);
    }

    // Waits for the completion's message and handles it: the reply, or null.
    std::shared_ptr<P2PProtocolHttpMsg> awaitReply() {
        {
            std::unique_lock<std::mutex> lock(wake->mutex);
            if (!wake->cond.wait_for(lock, std::chrono::seconds(30),
                                     [this] { return proto->queuedMessages() > 0; })) {
                return nullptr;
            }
        }
        proto->stepBegin(kFirst);
        return proto->replies.empty() ? nullptr : proto->replies.back();
    }
};

json entryAt(const Simulator& sim, size_t index) {
    auto lines = sim.waitForLogLines(index + 1);
    return lines.size() > index ? json::parse(lines[index], nullptr, false) : json();
}

// ---- Straight to the device ----

class DirectRoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(dir_.file("camera.json")) << cameraScenario().dump();
        ASSERT_TRUE(camera_.start({"--scenario", dir_.file("camera.json"), "--coap-port", "-1"}))
            << camera_.error();
        gateway_ = std::make_shared<knet::gateway::ServiceGateway>();
        ASSERT_TRUE(gateway_->start());
        ASSERT_TRUE(cloud::registerAndSettle(*gateway_, {{kDeviceService, knet::gateway::DeviceConfigService::create()}}));
    }
    void TearDown() override { gateway_->stop(); }

    Sender sender() {
        Sender s;
        s.params->strPeerIp = "127.0.0.1";
        s.params->iPeerPort = camera_.port("http");
        s.params->deviceId = "SIMCAM0001";
        s.init(gateway_, 0);
        return s;
    }

    TempDir dir_;
    Simulator camera_{Simulator::Kind::Camera};
    std::shared_ptr<knet::gateway::ServiceGateway> gateway_;
};

TEST_F(DirectRoadTest, DeviceRequestReachesTheCameraAndItsReplyIsHandled) {
    Sender s = sender();
    s.proto->sendDeviceRequest(std::make_shared<std::string>(kRequestP2P.dump()));
    EXPECT_EQ(s.proto->currentStage(), P2PProtocol::kWait);
    auto reply = s.awaitReply();
    ASSERT_TRUE(reply);
    ASSERT_TRUE(reply->body);
    json body = json::parse(*reply->body, nullptr, false);
    EXPECT_EQ(body["sid"], "S-1");
    EXPECT_EQ(reply->response->status & 0xFFFFFFFF, 200);
    EXPECT_EQ(s.proto->currentStage(), kFirst);
    json logged = entryAt(camera_, 0);
    EXPECT_EQ(json::parse(logged["body"].get<std::string>()), kRequestP2P);
}

TEST_F(DirectRoadTest, CompletionAfterTheProtocolIsGoneIsDropped) {
    {
        Sender gone = sender();
        gone.proto->sendDeviceRequest(std::make_shared<std::string>(kRequestP2P.dump()));
    }  // the protocol is destroyed while its request is on its way
    Sender live = sender();
    live.proto->sendDeviceRequest(std::make_shared<std::string>(kRequestP2P.dump()));
    ASSERT_TRUE(live.awaitReply());
    EXPECT_EQ(camera_.waitForLogLines(2).size(), 2u);
}

TEST_F(DirectRoadTest, GatewayWithoutTheServiceFailsTheAttempt) {
    Sender s = sender();
    s.proto->sendCloudRequest(std::make_shared<std::string>("{}"), "/nowhere");
    ASSERT_EQ(s.awaitReply(), nullptr);  // handled as an error, not as a reply
    EXPECT_EQ(s.proto->currentStage(), P2PProtocol::kError);
    EXPECT_NE(s.proto->currentError(), 0);
}

// ---- Through the consumer cloud's passthrough ----

class ConsumerCloudRoadTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(road_.start(cameraScenario(), kCloudService, kDeviceService)); }
    void TearDown() override { road_.stop(); }

    ConsumerCloudRoad road_;
    Simulator& camera_ = road_.camera;
    Simulator& server_ = road_.server;
    std::shared_ptr<knet::gateway::ServiceGateway>& gateway_ = road_.gateway;
};

TEST_F(ConsumerCloudRoadTest, PassthroughCarriesRoutingTargetAndAccessKind) {
    struct Row {
        const char* name;
        bool share;
        bool alternate;
        const char* kind;  // as the cloud logs it
    };
    const Row rows[] = {
        {"default", false, false, "plain"},
        {"shared device", true, false, "share"},
        {"alternate access", false, true, "trustee"},
    };
    size_t index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Sender s;
        s.params->requestTargetId = "SIMCAM0001";
        s.params->deviceId = "SIMCAM0001";
        s.params->strPeerIp = "192.0.2.1";  // never used off the direct road
        s.params->share = row.share;
        s.params->alternateAccess = row.alternate;
        s.params->shareSecond = R"([{"shareId":"S1"}])";
        s.init(gateway_, 1);
        auto built = std::dynamic_pointer_cast<knet::gateway::DeviceConfigRequest>(
            s.proto->buildDeviceRequest(nullptr));
        ASSERT_TRUE(built);
        EXPECT_EQ(built->mode, knet::gateway::DeviceGenericConfigRequest::kModePassthrough);
        EXPECT_TRUE(built->deviceHost.empty());
        EXPECT_EQ(built->cloudDeviceId, "SIMCAM0001");
        s.proto->sendDeviceRequest(std::make_shared<std::string>(kRequestP2P.dump()));
        auto reply = s.awaitReply();
        ASSERT_TRUE(reply && reply->body);
        EXPECT_EQ(json::parse(*reply->body, nullptr, false)["sid"], "S-1");
        json srv = entryAt(server_, index);
        json cam = entryAt(camera_, index);
        ++index;
        EXPECT_EQ(srv["kind"], row.kind);
        json sent = json::parse(srv["body"].get<std::string>(), nullptr, false);
        EXPECT_EQ(sent.contains("shareList"), row.share);
        EXPECT_EQ(json::parse(cam["body"].get<std::string>()), kRequestP2P);
    }
}

// ---- Through the business cloud ----

class BusinessCloudRoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peers_.start(cameraScenario())) << peers_.error();
        gateway_ = std::make_shared<knet::gateway::ServiceGateway>();
        ASSERT_TRUE(gateway_->start());
        auto smb = knet::gateway::SMBCloudService::create("https://127.0.0.1", peers_.port(),
                                                          gateway::kBusinessCloudPattern);
        auto device = knet::gateway::DeviceConfigService::create();
        device->setPassthrough(smb->getPassthrough());
        auto biz = std::make_shared<knet::gateway::BizCloudService>("https://127.0.0.1", peers_.port());
        auto domain = std::make_shared<knet::gateway::AlterDomainMessage>();
        domain->sslCN = gateway::kBusinessCloudPattern;
        biz->handleConfig(domain);
        biz->handleConfig(std::make_shared<knet::gateway::BasicCloudTokenMsg>("app-token"));
        ASSERT_TRUE(cloud::registerAndSettle(
            *gateway_, {{kCloudService, smb}, {kDeviceService, device}, {kBizService, biz}}));
        ASSERT_TRUE(cloud::postConfigAndSettle(*gateway_, kCloudService,
                                               std::make_shared<knet::gateway::SMBCloudTokenMsg>(gateway::kGoodCookie)));
    }
    void TearDown() override { gateway_->stop(); }

    Sender sender(const std::function<void(P2PParams&)>& setUp) {
        Sender s;
        s.params->deviceId = "SIMCAM0001";
        setUp(*s.params);
        s.init(gateway_, 1);
        return s;
    }

    gateway::BusinessCloudPeers peers_;
    std::shared_ptr<knet::gateway::ServiceGateway> gateway_;
};

TEST_F(BusinessCloudRoadTest, DeviceRequestGoesToTheParentOrTheDevice) {
    struct Row {
        const char* parentId;
        const char* target;
    };
    const Row rows[] = {{"0", "SIMCAM0001"}, {"", "SIMCAM0001"}, {"SIMCAM0002", "SIMCAM0002"}};
    size_t index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.parentId);
        Sender s = sender([&](P2PParams& p) {
            p.useBusinessCloud = true;
            p.parentId = row.parentId;
        });
        s.proto->sendDeviceRequest(std::make_shared<std::string>(kRequestP2P.dump()));
        auto reply = s.awaitReply();
        ASSERT_TRUE(reply && reply->body) << s.proto->currentError();
        json srv = peers_.serverEntries(index + 1).at(index);
        ++index;
        EXPECT_EQ(srv["path"], "/korrin/devConfig/v1/passthrough");
        json sent = json::parse(srv["body"].get<std::string>(), nullptr, false);
        EXPECT_EQ(sent["devId"], row.target) << srv.dump();
    }
}

TEST_F(BusinessCloudRoadTest, CloudRequestReachesTheCloud) {
    Sender s = sender([](P2PParams&) {});
    s.proto->sendCloudRequest(std::make_shared<std::string>(R"({"deviceIndex":"SIMCAM0001"})"),
                              "/korrin/deviceManager/v2/getDeviceDetails");
    ASSERT_TRUE(s.awaitReply());
    json srv = peers_.serverEntries(1).at(0);
    EXPECT_EQ(srv["path"], "/korrin/deviceManager/v2/getDeviceDetails");
}

TEST_F(BusinessCloudRoadTest, RelayServerKeyRequestCarriesTrusteeOrShareId) {
    struct Row {
        const char* name;
        bool share;
        bool alternate;
        const char* queryKey;
        const char* queryValue;
    };
    const Row rows[] = {
        {"default", false, false, "token", "app-token"},
        {"shared device", true, false, "shareId", "S1"},
        {"alternate access", false, true, "trusteeAppToken", "app-token"},
    };
    size_t index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Sender s = sender([&](P2PParams& p) {
            p.share = row.share;
            p.alternateAccess = row.alternate;
        });
        s.proto->requestRelayServerKey("https://127.0.0.1", 0, std::make_shared<std::string>("{}"), "S1");
        s.awaitReply();  // any answer: the simulator may not know the route
        json srv = peers_.serverEntries(index + 1).at(index);
        ++index;
        EXPECT_EQ(srv["path"], "/biz/relayMaster/v1/getRelayServerKey");
        EXPECT_EQ(srv["query"][row.queryKey], row.queryValue) << srv["query"].dump();
        EXPECT_EQ(srv["query"].contains("trusteeAppToken"), row.alternate);
        EXPECT_EQ(srv["query"].contains("shareId"), row.share);
    }
}

}  // namespace
}  // namespace halvo::test::p2p
