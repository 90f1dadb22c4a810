// The business cloud service and its device passthrough against the
// simulated business cloud over HTTPS, with the simulated camera behind it:
// the cookie and fixed headers of every call, the body of each passthrough
// kind as the cloud logs it, the reply envelope, and the context pool.

#include "net/gateway/smb_cloud_service.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <climits>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "net/gateway/alter_domain_message.h"
#include "net/gateway/bounded_json.h"
#include "net/gateway/device_config_service.h"
#include "net/gateway/gateway_error.h"
#include "net/gateway/http_response.h"
#include "net/gateway/smb_cloud_passthrough.h"
#include "net/gateway/smb_cloud_request.h"
#include "net/gateway/smb_cloud_token_msg.h"
#include "net/gateway/smb_device_config_request.h"
#include "tests/net/gateway/business_cloud_peers.h"
#include "tests/net/gateway/deep_json.h"
#include "tests/net/gateway/gateway_test_support.h"
#include "util/container/callback_message.h"

namespace {

using halvo::test::gateway::BusinessCloudPeers;
using halvo::test::gateway::Completion;
using halvo::test::gateway::Completions;
using halvo::test::gateway::Gate;
using halvo::test::gateway::InspectableGateway;
using halvo::test::gateway::kBusinessCloudPattern;
using halvo::test::gateway::kExpiredCookie;
using halvo::test::gateway::kGoodCookie;
using knet::gateway::DeviceConfigService;
using knet::gateway::DeviceGenericConfigRequest;
using knet::gateway::Error;
using knet::gateway::HTTPRequest;
using knet::gateway::HTTPResponse;
using knet::gateway::Request;
using knet::gateway::RequestDelegate;
using knet::gateway::SMBCloudPassthrough;
using knet::gateway::SMBCloudRequest;
using knet::gateway::SMBCloudService;
using knet::gateway::SMBCloudTokenMsg;
using knet::gateway::SMBDeviceConfigRequest;
using nlohmann::json;
namespace error = knet::gateway::error;

constexpr const char* kCloud = "service.smbCloud";
constexpr const char* kDevice = "service.smbDevice";
constexpr const char* kProbe = R"({"method":"get","probe":{"name":"fast1"}})";
constexpr const char* kProbeReply = R"({"error_code":0,"probe":{"fast1":{"label":"fast1"}}})";

json cameraScenario() {
    return {{"modules",
             {{"probe",
               {{"fast1", {{"label", "fast1"}}},
                {"slow1", {{"label", "slow1"}}},
                {"slow2", {{"label", "slow2"}}}}}}},
            {"rules", json::array({{{"match", {{"body_contains", "slow"}}}, {"delay_ms", 1000}}})}};
}

std::shared_ptr<SMBDeviceConfigRequest> passthrough(int kind, const std::string& body = kProbe) {
    auto request = std::make_shared<SMBDeviceConfigRequest>();
    request->mode = DeviceGenericConfigRequest::kModePassthrough;
    request->deviceId = "SIMCAM0001";
    request->passthroughKind = kind;
    request->body = std::make_shared<std::string>(body);
    return request;
}

class SMBCloudServiceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(peers_.start(cameraScenario())) << peers_.error(); }

    // The business gateway's two device services, the cloud one on `domain`
    // (at the peers' port when `port` is 0).
    void startGateway(const std::string& domain = "https://127.0.0.1", int32_t port = 0) {
        cloud_ = SMBCloudService::create(domain, port == 0 ? peers_.port() : port,
                                         kBusinessCloudPattern);
        device_ = DeviceConfigService::create();
        device_->setPassthrough(cloud_->getPassthrough());
        ASSERT_TRUE(gateway_.start());
        gateway_.registerService(kCloud, cloud_);
        gateway_.registerService(kDevice, device_);
    }

    void TearDown() override { gateway_.stop(); }

    // Posts the token and waits until the worker has applied it: a request
    // sent during a pass in progress could otherwise still go before it.
    void setToken(const std::string& token) {
        gateway_.postServiceConfig(kCloud, std::make_shared<SMBCloudTokenMsg>(token));
        onWorker([] {});
    }

    uint32_t sendDevice(std::shared_ptr<Request> request) {
        return gateway_.sendRequest(kDevice, std::move(request), completions_.handler());
    }

    uint32_t sendCloud(std::shared_ptr<Request> request) {
        return gateway_.sendRequest(kCloud, std::move(request), completions_.handler());
    }

    std::shared_ptr<SMBCloudRequest> details() {
        auto request = std::make_shared<SMBCloudRequest>();
        request->path = "/korrin/deviceManager/v2/getDeviceDetails";
        request->body = std::make_shared<std::string>(R"({"deviceIndex":"SIMCAM0001"})");
        return request;
    }

    // Runs `work` on the gateway worker and waits for it.
    void onWorker(std::function<void()> work) {
        Gate done;
        auto message = kutil::container::CallbackMessage::create();
        message->callback = [&work, &done](std::shared_ptr<kutil::container::Message>) {
            work();
            done.open();
        };
        gateway_.post(message);
        ASSERT_TRUE(done.wait());
    }

    BusinessCloudPeers peers_;
    Completions completions_;
    InspectableGateway gateway_;
    std::shared_ptr<SMBCloudService> cloud_;
    std::shared_ptr<DeviceConfigService> device_;
};

// ---- What each passthrough kind sends ----

struct KindCase {
    const char* name;
    int kind;
    const char* parentId;
    const char* veriCode;  // nullptr: none
    int timeoutMs;
    const char* path;
    const char* body;   // the cloud request's body, as the cloud logged it
    const char* reply;  // what the device request's handler gets
};

class SMBCloudPassthroughKinds : public SMBCloudServiceTest,
                                 public testing::WithParamInterface<KindCase> {};

TEST_P(SMBCloudPassthroughKinds, BodyPathAndReply) {
    const KindCase& c = GetParam();
    startGateway();
    setToken(kGoodCookie);
    auto request = passthrough(c.kind);
    request->parentId = c.parentId;
    if (c.veriCode) request->veriCode = std::make_shared<std::string>(c.veriCode);
    request->passthroughTimeoutMs = c.timeoutMs;
    const uint32_t id = sendDevice(request);
    ASSERT_TRUE(completions_.waitFor(1));

    const Completion done = completions_.all()[0];
    EXPECT_EQ(done.id, id);
    EXPECT_EQ(done.error.code, 0);
    ASSERT_TRUE(done.body);
    EXPECT_EQ(*done.body, c.reply);
    auto response = std::dynamic_pointer_cast<HTTPResponse>(done.response);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);

    auto entries = peers_.serverEntries(1);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["path"], c.path);
    EXPECT_EQ(entries[0]["body"], c.body);
    EXPECT_EQ(entries[0]["cookie"]["state"], "ok");
}

#define PROBE R"({"method":"get","probe":{"name":"fast1"}})"
INSTANTIATE_TEST_SUITE_P(
    Cases, SMBCloudPassthroughKinds,
    testing::Values(KindCase{"Plain", 0, "", nullptr, -1, "/korrin/devConfig/v1/passthrough",
                             R"({"devId":"SIMCAM0001","param":)" PROBE "}", kProbeReply},
                    KindCase{"SpecDevConfWithCode", 1, "", "246810", -1,
                             "/korrin/deviceManager/v1/passthroughForSpecDevConf",
                             R"({"devId":"SIMCAM0001","requestData":)" PROBE
                             R"(,"veriCode":"246810"})",
                             kProbeReply},
                    KindCase{"SpecDevConfWithoutCode", 1, "", nullptr, -1,
                             "/korrin/deviceManager/v1/passthroughForSpecDevConf",
                             R"({"devId":"SIMCAM0001","requestData":)" PROBE "}", kProbeReply},
                    KindCase{"RequestP2P", 2, "", nullptr, -1,
                             "/halvo/deviceManager/v1/passthroughForRequestP2P",
                             R"({"deviceIndex":"SIMCAM0001","param":)" PROBE "}", kProbeReply},
                    KindCase{"MediaEncrypt", 3, "", nullptr, -1,
                             "/halvo/deviceManager/v1/passthroughGetMediaEncrypt",
                             R"({"deviceIndex":"SIMCAM0001"})", R"({"error_code":0})"},
                    KindCase{"EncryptInfo", 4, "", "ignored", -1,
                             "/halvo/deviceManager/v1/passthroughForGetEncryptInfo",
                             R"({"deviceIndex":"SIMCAM0001"})", R"({"error_code":0})"},
                    KindCase{"CheckUserInfo", 5, "", nullptr, -1,
                             "/halvo/deviceManager/v1/passthroughForCheckUserInfo",
                             R"({"deviceIndex":"SIMCAM0001","param":)" PROBE "}", kProbeReply},
                    KindCase{"ContentCheck", 6, "", nullptr, 0,
                             "/halvo/deviceManager/v1/passthroughContentCheck",
                             R"({"deviceIndex":"SIMCAM0001","param":)" PROBE "}", kProbeReply},
                    KindCase{"UnknownKind", 9, "", nullptr, -1, "/korrin/devConfig/v1/passthrough",
                             R"({"devId":"SIMCAM0001","param":)" PROBE "}", kProbeReply},
                    KindCase{"BehindRecorderWithTimeout", 0, "SIMNVR0001", nullptr, 5000,
                             "/korrin/devConfig/v1/passthrough",
                             R"({"devId":"SIMCAM0001","param":)" PROBE
                             R"(,"parentId":"SIMNVR0001","timeout":"5000"})",
                             kProbeReply}),
    [](const auto& info) { return std::string(info.param.name); });
#undef PROBE

// ---- Cookie and fixed headers ----

TEST_F(SMBCloudServiceTest, CookieAndFixedHeadersGoWithEveryCall) {
    startGateway();
    setToken(kGoodCookie);
    sendDevice(passthrough(0));
    ASSERT_TRUE(completions_.waitFor(1));
    sendCloud(details());
    ASSERT_TRUE(completions_.waitFor(2));
    auto own = details();
    own->setHeader("User-Agent", "CallerAgent/2");
    sendCloud(own);
    ASSERT_TRUE(completions_.waitFor(3));

    auto entries = peers_.serverEntries(3);
    ASSERT_EQ(entries.size(), 3u);
    const char* agents[] = {"Quorvex APP", "Quorvex APP", "CallerAgent/2"};
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        const json& headers = entries[i]["headers"];
        EXPECT_EQ(entries[i]["method"], "POST");
        EXPECT_EQ(headers["Cookie"], kGoodCookie);
        EXPECT_EQ(entries[i]["cookie"]["state"], "ok");
        EXPECT_EQ(headers["User-Agent"], agents[i]);
        EXPECT_EQ(headers["Content-Type"], "application/json; charset=UTF-8");
        EXPECT_EQ(headers["Referer"], "https://127.0.0.1:" + std::to_string(peers_.port()));
    }
    // The plain call's reply is handed on as the cloud sent it.
    const Completion plain = completions_.all()[1];
    EXPECT_EQ(plain.error.code, 0);
    ASSERT_TRUE(plain.body);
    EXPECT_EQ(json::parse(*plain.body)["result"]["deviceModel"], "SC-D200");
}

TEST_F(SMBCloudServiceTest, RefusedCookieReachesTheCaller) {
    startGateway();
    setToken(kExpiredCookie);
    sendDevice(passthrough(0));
    ASSERT_TRUE(completions_.waitFor(1));
    // A later empty token sends no cookie at all.
    setToken("");
    sendDevice(passthrough(0));
    ASSERT_TRUE(completions_.waitFor(2));

    for (const Completion& c : completions_.all()) {
        EXPECT_EQ(c.error.code, -82402);
        EXPECT_EQ(c.error.category, 3);
        ASSERT_TRUE(c.body);
        EXPECT_EQ(json::parse(*c.body)["error_code"], -82402);
    }
    auto entries = peers_.serverEntries(2);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["cookie"]["state"], "expired");
    EXPECT_EQ(entries[1]["cookie"]["state"], "missing");
    EXPECT_FALSE(entries[1]["headers"].contains("Cookie"));
}

struct DomainCookieCase {
    const char* name;
    const char* domain;  // the service's new base URL, on the peers' port
    bool cookieKept;
    // The request was sent before the change and waits for a retry of its
    // client's set-up (the first port is one no client can take).
    bool sentBefore;
};

class SMBCloudDomainCookie : public SMBCloudServiceTest,
                             public testing::WithParamInterface<DomainCookieCase> {
protected:
    // Plain HTTP, so that one peer answers under both of its names.
    void SetUp() override {
        ASSERT_TRUE(peers_.start(cameraScenario(), json::object(), false)) << peers_.error();
    }
};

// The login cookie is the session of one server: pointed at another one
// (the next login's server), the service sends it no more.
TEST_P(SMBCloudDomainCookie, CookieStaysWithItsServer) {
    startGateway("http://127.0.0.1", GetParam().sentBefore ? 70000 : 0);
    setToken(kGoodCookie);
    if (GetParam().sentBefore) {
        sendCloud(details());
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        size_t delayed = 0;
        while (delayed == 0 && std::chrono::steady_clock::now() < end) {
            onWorker([&] { delayed = cloud_->delayedCount(); });
        }
        ASSERT_EQ(delayed, 1u);
    }
    auto domain = std::make_shared<knet::gateway::AlterDomainMessage>();
    domain->domain = GetParam().domain;
    domain->port = peers_.port();
    gateway_.postServiceConfig(kCloud, domain);
    onWorker([] {});
    if (!GetParam().sentBefore) sendCloud(details());
    ASSERT_TRUE(completions_.waitFor(1));

    auto entries = peers_.serverEntries(1);
    ASSERT_EQ(entries.size(), 1u);
    const json& headers = entries[0]["headers"];
    if (GetParam().cookieKept) {
        EXPECT_EQ(headers["Cookie"], kGoodCookie);
    } else {
        EXPECT_FALSE(headers.contains("Cookie")) << headers.dump();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SMBCloudDomainCookie,
    testing::Values(DomainCookieCase{"SameServer", "http://127.0.0.1", true, false},
                    DomainCookieCase{"OtherServer", "http://localhost", false, false},
                    DomainCookieCase{"OtherServerWhileWaiting", "http://localhost", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SMBCloudServiceTest, OtherRequestClassesAreRefused) {
    startGateway();
    sendCloud(std::make_shared<HTTPRequest>());
    ASSERT_TRUE(completions_.waitFor(1));
    EXPECT_EQ(completions_.all()[0].error.code, error::kWrongRequest);
}

struct RefererCase {
    const char* name;
    const char* domain;
    bool tls;
    const char* prefix;  // Referer without the port
};

class SMBCloudReferer : public SMBCloudServiceTest,
                        public testing::WithParamInterface<RefererCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(peers_.start(cameraScenario(), json::object(), GetParam().tls))
            << peers_.error();
    }
};

TEST_P(SMBCloudReferer, SchemeIsAddedOnlyWhenMissing) {
    startGateway(GetParam().domain);
    setToken(kGoodCookie);
    sendCloud(details());
    ASSERT_TRUE(completions_.waitFor(1));
    EXPECT_EQ(completions_.all()[0].error.code, 0);
    auto entries = peers_.serverEntries(1);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["headers"]["Referer"],
              std::string(GetParam().prefix) + ":" + std::to_string(peers_.port()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SMBCloudReferer,
    testing::Values(RefererCase{"WithScheme", "https://127.0.0.1", true, "https://127.0.0.1"},
                    RefererCase{"BareHost", "127.0.0.1", false, "https://127.0.0.1"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The pool of passthrough calls ----

TEST_F(SMBCloudServiceTest, PoolGrowsToTheCallsInFlightAndReusesTheFirstFreeContext) {
    startGateway();
    setToken(kGoodCookie);
    // Two devices, so both calls run at once.
    auto first = passthrough(0, R"({"method":"get","probe":{"name":"slow1"}})");
    auto second = passthrough(0, R"({"method":"get","probe":{"name":"slow2"}})");
    second->deviceId = "SIMCAM0002";
    sendDevice(first);
    sendDevice(second);
    ASSERT_EQ(peers_.camera().waitForLogLines(2).size(), 2u) << "both calls reached the camera";
    std::vector<bool> inUse;
    onWorker([&] {
        for (const auto& c : cloud_->contexts()) inUse.push_back(c->inUse);
    });
    EXPECT_EQ(inUse, (std::vector<bool>{true, true}));
    ASSERT_TRUE(completions_.waitFor(2));

    // The releases are posted after the handlers have run.
    const auto deadline = std::chrono::steady_clock::now() + halvo::test::gateway::kPatience;
    for (;;) {
        inUse.clear();
        onWorker([&] {
            for (const auto& c : cloud_->contexts()) inUse.push_back(c->inUse);
        });
        if (inUse == std::vector<bool>{false, false}) break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "contexts never released";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    sendDevice(passthrough(0, R"({"method":"get","probe":{"name":"slow1"}})"));
    ASSERT_EQ(peers_.camera().waitForLogLines(3).size(), 3u);
    inUse.clear();
    onWorker([&] {
        for (const auto& c : cloud_->contexts()) inUse.push_back(c->inUse);
    });
    EXPECT_EQ(inUse, (std::vector<bool>{true, false}));
    ASSERT_TRUE(completions_.waitFor(3));
    for (const Completion& c : completions_.all()) EXPECT_EQ(c.error.code, 0);
}

// ---- Hostile replies ----

// The business cloud answers the passthrough with a "responseData" nested a
// hundred thousand deep: refused as not JSON, where writing it out for the
// caller would have overflowed the stack.
class SMBCloudHostileReplyTest : public SMBCloudServiceTest {
protected:
    void SetUp() override {
        const json rules = json::array(
            {{{"match", {{"path", "/korrin/devConfig/v1/passthrough"}}},
              {"raw", halvo::test::gateway::hostileReply(R"({"error_code":0,"result":{"responseData":)",
                                                         "}}")}}});
        ASSERT_TRUE(peers_.start(cameraScenario(), {{"rules", rules}})) << peers_.error();
    }
};

TEST_F(SMBCloudHostileReplyTest, DeeplyNestedResponseDataIsRefusedAsNotJson) {
    startGateway();
    setToken(kGoodCookie);
    sendDevice(passthrough(0));
    ASSERT_TRUE(completions_.waitFor(1));
    EXPECT_EQ(completions_.all()[0].error.code, error::kReplyNotJson);
    ASSERT_EQ(peers_.serverEntries(1).size(), 1u);
    EXPECT_EQ(peers_.serverEntries(1)[0]["rule"], 0) << "the hostile reply went out";
}

// ---- The passthrough on its own ----

TEST(SMBCloudPassthrough, RefusesWhenItsServiceIsGoneOrTheRequestIsForeign) {
    auto service = SMBCloudService::create("https://127.0.0.1", 443);
    auto protocol = service->getPassthrough();
    Completions completions;
    EXPECT_EQ(
        protocol->send(7, std::make_shared<HTTPRequest>(), RequestDelegate(completions.handler())),
        error::kWrongRequest);
    service.reset();
    EXPECT_EQ(protocol->send(8, passthrough(0), RequestDelegate(completions.handler())),
              error::kPassthroughServiceGone);
    auto calls = completions.all();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].id, 7u);
    EXPECT_EQ(calls[0].error.code, error::kWrongRequest);
    EXPECT_EQ(calls[1].id, 8u);
    EXPECT_EQ(calls[1].error.code, error::kPassthroughServiceGone);
}

TEST(SMBCloudPassthrough, DeviceTextThatIsNotJsonTravelsAsText) {
    auto request = passthrough(0, "not json");
    EXPECT_EQ(SMBCloudPassthrough::bodyOf(*request),
              R"({"devId":"SIMCAM0001","param":"not json"})");
}

struct UnwrapCase {
    const char* name;
    int32_t error;
    const char* body;  // nullptr: none
    int32_t code;
    const char* out;  // body handed on; nullptr: none
};

class SMBCloudPassthroughUnwrap : public testing::TestWithParam<UnwrapCase> {};

TEST_P(SMBCloudPassthroughUnwrap, ErrorAndBody) {
    const UnwrapCase& c = GetParam();
    auto body = c.body ? std::make_shared<std::string>(c.body) : nullptr;
    const Error error = SMBCloudPassthrough::unwrapReply(Error(c.error), body);
    EXPECT_EQ(error.code, c.code);
    if (c.out) {
        ASSERT_TRUE(body);
        EXPECT_EQ(*body, c.out);
    } else {
        EXPECT_FALSE(body);
    }
}

// A "responseData" one level past the parsers' bound.
const std::string kTooDeepReply = R"({"error_code":0,"result":{"responseData":)" +
                                  halvo::test::gateway::nestedJson(knet::gateway::kMaxJsonDepth - 1) + "}}";

INSTANTIATE_TEST_SUITE_P(
    Cases, SMBCloudPassthroughUnwrap,
    testing::Values(
        UnwrapCase{"NestedPastTheBound", 0, kTooDeepReply.c_str(), error::kReplyNotJson, kTooDeepReply.c_str()},
        UnwrapCase{"TransportError", -600103, "partial", -600103, "partial"},
        UnwrapCase{"NoBody", 0, nullptr, error::kNoReplyBody, nullptr},
        UnwrapCase{"NotJson", 0, "<html/>", error::kReplyNotJson, "<html/>"},
        UnwrapCase{"NotAnObject", 0, "[0]", error::kReplyMemberMissing, "[0]"},
        UnwrapCase{"NoErrorCode", 0, R"({"result":{}})", error::kReplyMemberMissing,
                   R"({"result":{}})"},
        UnwrapCase{"CodeAsText", 0, R"({"error_code":"0"})", error::kReplyMemberMissing,
                   R"({"error_code":"0"})"},
        UnwrapCase{"CodeWithFraction", 0, R"({"error_code":0.5})", error::kReplyMemberMissing,
                   R"({"error_code":0.5})"},
        UnwrapCase{"CloudError", 0, R"({"error_code":-80327,"msg":"offline"})", -80327,
                   R"({"error_code":-80327,"msg":"offline"})"},
        UnwrapCase{"CodeAtTheLowBound", 0, R"({"error_code":-2147483648})", INT32_MIN,
                   R"({"error_code":-2147483648})"},
        UnwrapCase{"CodeBelowTheLowBound", 0, R"({"error_code":-2147483649})",
                   error::kReplyMemberMissing, R"({"error_code":-2147483649})"},
        UnwrapCase{"CodePastTheHighBound", 0, R"({"error_code":2147483648})",
                   error::kReplyMemberMissing, R"({"error_code":2147483648})"},
        // 2^64 - 80327: read as a signed 64-bit number it would be -80327.
        UnwrapCase{"HugeUnsignedCode", 0, R"({"error_code":18446744073709471289})",
                   error::kReplyMemberMissing, R"({"error_code":18446744073709471289})"},
        UnwrapCase{"NoResult", 0, R"({"error_code":0})", error::kReplyMemberMissing,
                   R"({"error_code":0})"},
        UnwrapCase{"EmptyResult", 0, R"({"error_code":0,"result":{}})", error::kReplyMemberMissing,
                   R"({"error_code":0,"result":{}})"},
        UnwrapCase{"ResponseData", 0,
                   R"({"error_code":0,"result":{"responseData":{"b":1, "a":{"error_code":0}}}})", 0,
                   R"({"a":{"error_code":0},"b":1})"},
        UnwrapCase{"ResponseDataText", 0, R"({"error_code":0,"result":{"responseData":"raw"}})", 0,
                   R"("raw")"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
