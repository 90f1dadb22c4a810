// The consumer-cloud service against the simulated consumer cloud over
// HTTPS (certificate from a test CA), with the simulated camera behind it:
// signed requests are accepted, tampered or wrongly keyed ones refused, and
// device requests reach the camera through the passthrough and the device
// cache by way of the device configuration service, end to end through the
// gateway.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/aio/ssl_manager.h"
#include "net/gateway/alter_domain_message.h"
#include "net/gateway/basic_cloud_client_info_msg.h"
#include "net/gateway/basic_cloud_passthrough.h"
#include "net/gateway/basic_cloud_service.h"
#include "net/gateway/basic_cloud_token_msg.h"
#include "net/gateway/device_config_request.h"
#include "net/gateway/device_config_service.h"
#include "net/gateway/gateway_error.h"
#include "net/gateway/service_gateway.h"
#include "tests/net/gateway/cloud_test_support.h"
#include "tests/net/gateway/deep_json.h"
#include "tests/net/gateway/gateway_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/simulator.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "tests/support/trusted_test_root.h"

namespace {

using halvo::test::Simulator;
using halvo::test::gateway::Completion;
using halvo::test::gateway::Completions;
using knet::gateway::AlterDomainMessage;
using knet::gateway::BasicCloudClientInfoMsg;
using knet::gateway::BasicCloudPassthrough;
using knet::gateway::BasicCloudRequest;
using knet::gateway::BasicCloudService;
using knet::gateway::BasicCloudTokenMsg;
using knet::gateway::DeviceConfigRequest;
using knet::gateway::DeviceConfigService;
using knet::gateway::HTTPResponse;
using knet::gateway::QueuedRequest;
using knet::gateway::RequestDelegate;
using knet::gateway::ServiceGateway;
using json = nlohmann::json;
namespace cloud = halvo::test::cloud;

// The simulator's codes for a bad signature and an unreachable device.
constexpr int32_t kBadSignature = -82401;
constexpr int32_t kDeviceOffline = -80327;

// One string serves two ends that have to agree: the root CA is trusted under it, and each service
// gets it as sslCN. The certificate name api.consumer-cloud.halvo.test fits it, with "api"
// standing for the star, while the connection itself goes to 127.0.0.1.
constexpr const char* kPattern = "*.consumer-cloud.halvo.test";
constexpr const char* kCloudService = "service.cloud";
constexpr const char* kDeviceService = "service.device";

// The store keeps a pattern for the life of the process: one CA for all.
halvo::test::TestCA* cloudCA() { return halvo::test::trustedTestRoot(kPattern); }

// A service that signs and then changes the body, as a man in the middle
// would: the cloud must refuse what it receives.
class TamperingCloudService : public BasicCloudService {
public:
    // The constructor is private, so std::make_shared could not call it; a static member can.
    static std::shared_ptr<TamperingCloudService> make(const std::string& url, int32_t port) {
        return std::shared_ptr<TamperingCloudService>(new TamperingCloudService(url, port));
    }
    // Signs first and edits second, so the signature covers the body without the extra space. The
    // last call names HTTPService outright: going through BasicCloudService::handleRequest could
    // sign the changed body again and make it valid.
    void handleRequest(QueuedRequest& entry) override {
        auto request = std::dynamic_pointer_cast<BasicCloudRequest>(entry.request);
        ASSERT_TRUE(request);
        prepareRequest(*request);
        // A trailing space keeps the body valid JSON, so a refusal comes from the signature and
        // not from a parse error. A new string is put in place instead of editing the old one,
        // which others may still share.
        request->body = std::make_shared<std::string>(*request->body + " ");
        HTTPService::handleRequest(entry);
    }

private:
    TamperingCloudService(const std::string& url, int32_t port) : BasicCloudService(url, port) {}
};

// Runs the whole chain in one process plus two simulators: gateway, device configuration service,
// passthrough or cache, cloud service, then HTTPS to the server and HTTP on to the camera. Both
// simulators belong to a single test, so their log lines count from 0 in each test.
class ConsumerCloudSimTest : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running, so the tests can rely on both
    // ports, the certificate and a started gateway.
    void SetUp() override {
        ASSERT_NE(cloudCA(), nullptr);
        // Names the host that kPattern covers and also the loopback address that baseUrl()
        // connects to.
        cert_ = cloudCA()->issue("api.consumer-cloud.halvo.test",
                                 {{"api.consumer-cloud.halvo.test"}, {"127.0.0.1"}});
        ASSERT_TRUE(cert_.ok);
        // The camera has to start before the server: its HTTP port is known only once it runs, and
        // the server's --device argument needs it.
        ASSERT_TRUE(camera_.start({"--coap-port", "-1"})) << camera_.error();
        // The server is given the test secret and key id once, at its start. A test that later
        // changes the signing settings changes the gateway's side alone, which is how the refusal
        // cases create a mismatch.
        const auto keys = cloud::testSigningSettings();
        std::vector<std::string> args = {"--cert", cert_.chainPath, "--key", cert_.keyPath,
                                         "--signing-secret", keys.signingSecret, "--access-key-id",
                                         keys.accessKeyId, "--device",
                                         "SIMCAM0001=http://127.0.0.1:" + std::to_string(camera_.port("http"))};
        // The virtual call picks up a derived fixture's arguments because SetUp runs after the
        // whole object is built, members of the derived class included.
        const std::vector<std::string> more = serverArgs();
        args.insert(args.end(), more.begin(), more.end());
        ASSERT_TRUE(server_.start(args)) << server_.error();
        ASSERT_GT(server_.port("https"), 0);
        ASSERT_TRUE(gateway_.start());
    }

    // googletest calls this even when SetUp failed halfway, so it can meet a gateway that was not
    // started. Otherwise the gateway stops while both simulators are still running, since they are
    // members and go later.
    void TearDown() override { gateway_.stop(); }

    // More of the server's command line, for fixtures that give it a scenario.
    virtual std::vector<std::string> serverArgs() { return {}; }

    // A consumer-cloud service for the simulator, and the device
    // configuration service wired to its protocols, registered.
    void useService(std::shared_ptr<BasicCloudService> service) {
        // The name to expect in the certificate is handed over directly, ahead of registration, so
        // it is set before the first request can reach the service.
        auto domain = std::make_shared<AlterDomainMessage>();
        domain->sslCN = kPattern;
        service->handleConfig(domain);
        auto device = DeviceConfigService::create();
        // The device service is not given the cloud service itself, only the passthrough and cache
        // objects obtained from it. Both are set before registration, so a device request finds
        // its route from the start.
        device->setPassthrough(service->getPassthrough());
        device->setCloudCache(service->getDeviceCache());
        // The gateway owns them from now on, as the gateway context leaves it.
        cloud_ = service;
        // A failed assertion here ends this helper alone; the calling test carries on and fails at
        // its own checks.
        ASSERT_TRUE(cloud::registerAndSettle(gateway_, {{kCloudService, service}, {kDeviceService, device}}));
    }
    // Reads the server's port at the call, so it has to run after SetUp has started the server.
    void useService() { useService(BasicCloudService::create(baseUrl(), server_.port("https"))); }

    // A numeric address needs no name lookup. The port is passed to the service separately.
    std::string baseUrl() const { return "https://127.0.0.1"; }

    // Sends and waits for the handler's one call.
    Completion exchange(const std::string& service, std::shared_ptr<knet::gateway::Request> request) {
        // Held by shared pointer because the handler runs apart from this call: if the wait gives
        // up first, the record need not end with this stack frame.
        auto completions = std::make_shared<Completions>();
        const uint32_t id =
            gateway_.sendRequest(service, std::move(request), cloud::recordInto(completions));
        EXPECT_TRUE(completions->waitFor(1));
        EXPECT_EQ(completions->size(), 1u);
        // With no completion, all()[0] would read past the end, so an empty Completion stands in
        // and the test fails at its checks. The checks here are EXPECT because ASSERT returns
        // without a value and cannot be used in a function that returns one.
        Completion c = completions->size() ? completions->all()[0] : Completion{};
        EXPECT_EQ(c.id, id);
        return c;
    }

    // Sets the same id as deviceId and cloudDeviceId. Fields that belong to one mode, such as
    // passthroughKind or cacheOperation, are left at their defaults for the caller to fill in
    // before sending.
    std::shared_ptr<DeviceConfigRequest> deviceRequest(int32_t mode, const json& body,
                                                       const std::string& cloudId = "SIMCAM0001") {
        auto request = std::make_shared<DeviceConfigRequest>();
        request->mode = mode;
        request->deviceId = cloudId;
        request->cloudDeviceId = cloudId;
        request->body = std::make_shared<std::string>(body.dump());
        return request;
    }

    // The server's log entry of its `index`-th request.
    json serverEntry(size_t index) {
        // Entry 0 needs one line, so the wait is for index + 1. If the line does not come, the
        // result is JSON null, whose members read as null too, and the caller's comparison fails
        // instead of crashing. Parsing with exceptions off likewise keeps a malformed line from
        // throwing here.
        auto lines = server_.waitForLogLines(index + 1);
        return lines.size() > index ? json::parse(lines[index], nullptr, false) : json();
    }
    json cameraEntry(size_t index) {
        auto lines = camera_.waitForLogLines(index + 1);
        return lines.size() > index ? json::parse(lines[index], nullptr, false) : json();
    }

    // Declared first, so destroyed last: the signing settings scope outlives the gateway and the
    // services it owns.
    cloud::SigningSettingsScope keys_;
    halvo::test::TestCertificate cert_;
    Simulator camera_{Simulator::Kind::Camera};
    Simulator server_{Simulator::Kind::Server};
    // Declared after the simulators, so it is destroyed before them.
    ServiceGateway gateway_;
    std::weak_ptr<BasicCloudService> cloud_;
};

// Talks to the cloud service directly, without the device service. The client info is posted once
// and applies to each case; the checks then compare what the server received with what the service
// should have added to the request.
TEST_F(ConsumerCloudSimTest, SignedRequestsAreAccepted) {
    useService();
    auto info = std::make_shared<BasicCloudClientInfoMsg>();
    info->appType = "halvo client";
    info->termId = "TERM-1";
    info->appVer = "1.0";
    ASSERT_TRUE(cloud::postConfigAndSettle(gateway_, kCloudService, info));
    struct Case {
        const char* name;
        const char* token;  // null: no token message before it
        std::string path;
        std::string shareId;
        std::string body;
    };
    // Written out as the cloud's own envelope, with deviceId and requestData, because no
    // passthrough object is involved here to build it.
    const std::string passthrough =
        R"({"deviceId":"SIMCAM0001","requestData":{"method":"get","device_info":{"name":["basic_info"]}}})";
    // Order matters: the case without a token has to come first, since a posted token stays with
    // the service and there is no step that clears it.
    const Case cases[] = {
        {"without token", nullptr, "/biz/v1/passthrough", "", passthrough},
        {"token with characters to encode", "tok en/+=", "/biz/v1/passthrough", "", passthrough},
        {"share and sharer token", "tok", "/biz/v1/getDeviceModuleSpec", "share/1",
         R"({"deviceId":"SIMCAM0001"})"},
        {"non-ASCII body", "tok", "/biz/v1/getDeviceCapability", "",
         "{\"deviceId\":\"SIMCAM0001\",\"note\":\"\xe9\x97\xa8\xe5\x8f\xa3\"}"},
    };
    size_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.token) {
            ASSERT_TRUE(cloud::postConfigAndSettle(gateway_, kCloudService,
                                                   std::make_shared<BasicCloudTokenMsg>(c.token)));
        }
        auto request = std::make_shared<BasicCloudRequest>();
        request->path = c.path;
        request->shareId = c.shareId;
        request->body = std::make_shared<std::string>(c.body);
        const Completion done = exchange(kCloudService, request);
        EXPECT_EQ(done.error.code, 0);
        auto response = std::dynamic_pointer_cast<HTTPResponse>(done.response);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 200);
        ASSERT_TRUE(done.body);
        // The default of 1 makes a reply that lacks error_code fail, where a default of 0 would
        // let it pass.
        EXPECT_EQ(json::parse(*done.body, nullptr, false).value("error_code", 1), 0) << *done.body;

        json entry = serverEntry(index++);
        EXPECT_EQ(entry["auth"]["ok"], true) << entry.dump();
        // Compares with request->path and not c.path, because the service adds the query to the
        // request object itself. The path given had no query, yet the target is checked below for
        // appType and appVer.
        EXPECT_EQ(entry["target"], request->path);
        // The token and terminal id of the messages posted before the request.
        EXPECT_EQ(entry["headers"]["X-ExtraInfo"],
                  (c.token ? "Account-Token=" + std::string(c.token) + "," : std::string()) +
                      "Term-Id=TERM-1");
        EXPECT_EQ(entry["headers"]["User-Agent"], "Quorvex_APP");
        EXPECT_EQ(entry["method"], "POST");
        // The cloud's own reading of the signed text; openssl agrees with it.
        EXPECT_EQ(entry["auth"]["expected"],
                  cloud::opensslHmacSha1(cloud::testSigningSettings().signingSecret,
                                         entry["auth"]["canonical"].get<std::string>()));
        // The space in "halvo client" has to arrive as %20, not as a plus sign.
        EXPECT_NE(entry["target"].get<std::string>().find("appType=halvo%20client&appVer=1.0"),
                  std::string::npos);
    }
}

// Each case spoils one thing, the body, the secret or the key id, and expects the same error code
// at the device caller. Only the server's log tells the reasons apart.
TEST_F(ConsumerCloudSimTest, RefusedSignaturesReachTheDeviceCaller) {
    struct Case {
        const char* name;
        bool tamper;
        std::string secret;     // empty: the test secret
        std::string accessKey;  // empty: the test key
        const char* reason;
    };
    const Case cases[] = {
        {"body changed after signing", true, "", "", "signature"},
        {"another signing secret", false, "not-the-cloud-secret", "", "signature"},
        {"another access key id", false, "", "11111111-2222-4333-8444-555555555555", "access_key"},
    };
    size_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from the test settings each time, so a change made for one case does not carry
        // over into the next.
        auto keys = cloud::testSigningSettings();
        if (!c.secret.empty()) keys.signingSecret = c.secret;
        if (!c.accessKey.empty()) keys.accessKeyId = c.accessKey;
        knet::gateway::setCloudSigningSettings(keys);
        if (c.tamper) {
            auto tampering = TamperingCloudService::make(baseUrl(), server_.port("https"));
            tampering->handleConfig([] {
                auto d = std::make_shared<AlterDomainMessage>();
                d->sslCN = kPattern;
                return d;
            }());
            // Built by hand around the tampering service, so that the device request passes
            // through its handleRequest. No cache is set, since this case uses passthrough mode
            // only.
            auto passthrough = std::make_shared<BasicCloudPassthrough>(tampering);
            auto device = DeviceConfigService::create();
            device->setPassthrough(passthrough);
            ASSERT_TRUE(cloud::registerAndSettle(gateway_,
                                                 {{kCloudService, tampering}, {kDeviceService, device}}));
            const Completion done = exchange(
                kDeviceService, deviceRequest(DeviceConfigRequest::kModePassthrough,
                                              {{"method", "get"}, {"system", {{"name", "basic_info"}}}}));
            EXPECT_EQ(done.error.code, kBadSignature);
        } else {
            useService();
            const Completion done = exchange(
                kDeviceService, deviceRequest(DeviceConfigRequest::kModePassthrough,
                                              {{"method", "get"}, {"system", {{"name", "basic_info"}}}}));
            EXPECT_EQ(done.error.code, kBadSignature);
            ASSERT_TRUE(done.body);
            EXPECT_EQ(json::parse(*done.body)["error_code"], kBadSignature) << "the cloud's reply as received";
        }
        json entry = serverEntry(index++);
        EXPECT_EQ(entry["auth"]["ok"], false);
        EXPECT_EQ(entry["auth"]["reason"], c.reason) << entry.dump();
        EXPECT_TRUE(entry["device"].is_null()) << "nothing reached the device";
    }
    // Reads the log without waiting. By now the server has logged all three requests, each with a
    // null device, so the camera should have nothing to show for any of them.
    EXPECT_EQ(camera_.logLines().size(), 0u);
}

// Follows one device request per case through both simulators and compares three views of it: what
// the camera received, what the server logged and what the handler got back.
TEST_F(ConsumerCloudSimTest, PassthroughReachesTheCameraAndItsReplyComesBack) {
    useService();
    ASSERT_TRUE(cloud::postConfigAndSettle(gateway_, kCloudService,
                                           std::make_shared<BasicCloudTokenMsg>("account-token")));
    struct Case {
        const char* name;
        int32_t kind;
        int32_t timeoutMs;
        const char* veriCode;
        const char* shareList;
        const char* cloudKind;  // what the simulator saw
    };
    // The kinds 0 to 3 are expected at the cloud as plain, share, trustee and spec_dev_conf. A
    // null pointer leaves that optional field unset, and -1 stands for no timeout.
    const Case cases[] = {
        {"plain", 0, -1, nullptr, nullptr, "plain"},
        {"shared device", 1, 5000, nullptr, R"([{"shareId":"S1"}])", "share"},
        {"trustee", 2, -1, "123456", nullptr, "trustee"},
        {"special device configuration", 3, 8000, nullptr, nullptr, "spec_dev_conf"},
    };
    // json::array states the type outright, since with plain braces the library decides by content
    // whether a list becomes an array or an object.
    const json deviceBody = {{"method", "get"}, {"device_info", {{"name", json::array({"basic_info"})}}}};
    size_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = deviceRequest(DeviceConfigRequest::kModePassthrough, deviceBody);
        request->passthroughKind = c.kind;
        request->passthroughTimeoutMs = c.timeoutMs;
        if (c.veriCode) request->veriCode = std::make_shared<std::string>(c.veriCode);
        if (c.shareList) request->shareList = std::make_shared<std::string>(c.shareList);
        const Completion done = exchange(kDeviceService, request);
        ASSERT_EQ(done.error.code, 0);
        ASSERT_TRUE(done.body);

        // One index serves both logs, because each exchange adds one line to either. A request
        // that reached the server but not the camera would put them out of step.
        json cam = cameraEntry(index);
        json srv = serverEntry(index);
        ++index;
        // The log holds the body as a string, hence the second parse. Comparing parsed values
        // ignores key order and spacing.
        EXPECT_EQ(json::parse(cam["body"].get<std::string>()), deviceBody);
        // The handler gets the device's own reply, not the cloud's envelope.
        EXPECT_EQ(json::parse(*done.body), json::parse(cam["reply"].get<std::string>()));
        EXPECT_EQ(json::parse(*done.body)["device_info"]["basic_info"]["dev_id"], "SIMCAM0001");
        EXPECT_EQ(srv["kind"], c.cloudKind);
        EXPECT_EQ(srv["auth"]["ok"], true);
        EXPECT_EQ(srv["request_data_kind"], "dict") << "the device request travels as an object";
        EXPECT_EQ(srv["query"].size(), 0u) << "the token travels in X-ExtraInfo only";
        // This test posts a token but no client info, so the Term-Id piece is present with nothing
        // after it.
        EXPECT_EQ(srv["headers"]["X-ExtraInfo"], "Account-Token=account-token,Term-Id=");
        json sent = json::parse(srv["body"].get<std::string>());
        // The timeout changes type on the way: 5000 is sent as the string "5000" and logged by the
        // server as the number 5000. With -1 the member must be missing altogether, not sent as a
        // negative value.
        if (c.timeoutMs > 0) {
            EXPECT_EQ(sent["timeoutMs"], std::to_string(c.timeoutMs));
            EXPECT_EQ(srv["device"]["timeout_ms"], c.timeoutMs);
        } else {
            EXPECT_FALSE(sent.contains("timeoutMs"));
        }
        EXPECT_EQ(sent.contains("veriCode"), c.veriCode != nullptr);
        EXPECT_EQ(sent.contains("shareList"), c.shareList != nullptr);
    }
}

TEST_F(ConsumerCloudSimTest, NothingSecretReachesTheMostVerboseLog) {
    const std::string token = "account-token-4f1d9c";
    const std::string bodyPassword = "body-password-77aa";
    const std::string devicePassword = "device-password-31bb";
    // Starts before the services are created, so lines logged during setup and by the token
    // message are searched as well.
    halvo::test::LogCapture log;
    useService();
    ASSERT_TRUE(cloud::postConfigAndSettle(gateway_, kCloudService,
                                           std::make_shared<BasicCloudTokenMsg>(token)));
    // A cloud call with the token in its query, and a device call whose
    // token travels in a header only.
    auto direct = std::make_shared<BasicCloudRequest>();
    direct->path = "/biz/v1/getDeviceCapability";
    direct->body = std::make_shared<std::string>(
        json({{"deviceId", "SIMCAM0001"}, {"password", bodyPassword}}).dump());
    EXPECT_EQ(exchange(kCloudService, direct).error.code, 0);
    const Completion device = exchange(
        kDeviceService,
        deviceRequest(DeviceConfigRequest::kModePassthrough,
                      {{"method", "set"}, {"user", {{"name", "admin"}, {"password", devicePassword}}}}));
    EXPECT_TRUE(device.body) << "the camera answered";
    // Entry 1 is the device call, as the direct call above took entry 0.
    ASSERT_NE(serverEntry(1)["device"], nullptr) << "the device call reached the camera";

    const std::string lines = log.take();
    // These two checks come first because an empty log would pass every search for a secret below.
    EXPECT_NE(lines.find("(BCS)request["), std::string::npos) << "the requests were logged";
    EXPECT_NE(lines.find("\"password\":\"***\""), std::string::npos) << "bodies logged, masked";
    for (const std::string& secret :
         {bodyPassword, devicePassword, cloud::testSigningSettings().signingSecret}) {
        SCOPED_TRACE(secret);
        EXPECT_EQ(lines.find(secret), std::string::npos);
    }
    // The token: nowhere at all, also not inside the "X-ExtraInfo" header
    // that carries it as one of its pieces.
    for (size_t at = lines.find(token); at != std::string::npos; at = lines.find(token, at + 1)) {
        // On the first line rfind finds no newline and returns npos; adding 1 wraps it to 0, the
        // start of the text. On a last line without a newline the length comes out too large, and
        // substr cuts it at the end.
        const size_t lineStart = lines.rfind('\n', at) + 1;
        ADD_FAILURE() << "token logged: "
                      << lines.substr(lineStart, lines.find('\n', at) - lineStart);
    }
    EXPECT_NE(lines.find("> X-ExtraInfo: Account-Token=***"), std::string::npos)
        << "the header was logged, its token masked";
}

// Neither id was mapped by --device, so the server answers with an error of its own. The caller
// has to see that code, not a general transport failure.
TEST_F(ConsumerCloudSimTest, DeviceTheCloudCannotReachGivesItsCode) {
    useService();
    for (const char* id : {"SIMOFFLINE01", "NO-SUCH-DEVICE"}) {
        SCOPED_TRACE(id);
        const Completion done = exchange(
            kDeviceService, deviceRequest(DeviceConfigRequest::kModePassthrough,
                                          {{"method", "get"}, {"system", {{"name", "basic_info"}}}}, id));
        EXPECT_EQ(done.error.code, kDeviceOffline);
        EXPECT_EQ(done.error.category, 3);
    }
}

TEST_F(ConsumerCloudSimTest, DeviceCacheAnswersInTheDevicesOwnShape) {
    useService();
    struct Case {
        const char* name;
        int32_t operation;
        json body;
        json expected;
        bool asksCamera;
    };
    const json video = {{"method", "get"}, {"video", {{"name", json::array({"main"})}}}};
    // Replies are compared whole, so an extra or missing member fails the case. Operations 1, 2
    // and 3 are expected with error_code in the reply, while 0, 4 and 5 give the bare content.
    const Case cases[] = {
        {"configuration from the device", 0, video,
         {{"video", {{"main", {{"resolution", "2560*1440"}, {"bitrate", "2048"}, {"frame_rate", "25"},
                               {"encode_type", "H264"}}}}}},
         true},
        {"desired configuration", 1, {{"method", "set"}, {"video", {{"main", {{"bitrate", "1024"}}}}}},
         {{"error_code", 0}}, false},
        {"module spec", 2, {{"deviceId", "SIMCAM0001"}},
         {{"error_code", 0}, {"function", {{"module_spec", {{"max_channel_num", "2"}, {"multi_sensor", "1"}}}}}},
         false},
        {"capability list", 3, {{"deviceId", "SIMCAM0001"}},
         {{"error_code", 0}, {"moduleCapability", {{"video", {{"main", "1"}, {"minor", "1"}}}}}}, false},
        {"device capability", 4, {{"deviceId", "SIMCAM0001"}}, {{"ptz", "1"}, {"audio", "3"}}, false},
        {"status", 5, {{"method", "get"}, {"network", {{"name", json::array({"wan"})}}}},
         {{"network", {{"wan", {{"link_status", "up"}}}}}}, false},
    };
    // Counts just the cases that ask the camera, so it is also the index of the next camera line.
    // It ends at 1, as only the first case asks.
    size_t cameraRequests = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = deviceRequest(DeviceConfigRequest::kModeCloudCache, c.body);
        request->cacheOperation = c.operation;
        const Completion done = exchange(kDeviceService, request);
        ASSERT_EQ(done.error.code, 0);
        ASSERT_TRUE(done.body);
        EXPECT_EQ(json::parse(*done.body), c.expected) << *done.body;
        if (c.asksCamera) {
            json cam = cameraEntry(cameraRequests++);
            EXPECT_EQ(json::parse(cam["body"].get<std::string>()), c.body);
        }
    }
    // Shows that the other five cases were answered without the camera: a stray request from any
    // of them would make the log longer than the count.
    EXPECT_EQ(camera_.logLines().size(), cameraRequests);
}

// The cloud answers the passthrough and the device cache with a value
// nested a hundred thousand deep: refused as not JSON, where writing it out
// for the caller would have overflowed the stack.
class ConsumerCloudHostileReplyTest : public ConsumerCloudSimTest {
protected:
    std::vector<std::string> serverArgs() override {
        using halvo::test::gateway::hostileReply;
        // Each rule matches one path and returns raw text. The two arguments of hostileReply are
        // what goes before and after the deep value; the closing "}}" ends the result object and
        // the reply opened in the first.
        const json scenario = {
            {"rules", json::array({{{"match", {{"path", "/biz/v1/passthrough"}}},
                                    {"raw", hostileReply(R"({"error_code":0,"result":{"responseData":)", "}}")}},
                                   {{"match", {{"path", "/biz/v1/getDeviceModuleSpec"}}},
                                    {"raw", hostileReply(R"({"error_code":0,"result":{"moduleSpec":)", "}}")}}})}};
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // written and closed before its path goes to the server.
        std::ofstream(dir_.file("server.json")) << scenario.dump();
        return {"--scenario", dir_.file("server.json")};
    }

    halvo::test::TempDir dir_;
};

TEST_F(ConsumerCloudHostileReplyTest, DeeplyNestedRepliesAreRefusedAsNotJson) {
    useService();
    struct Case {
        const char* name;
        int32_t mode;
        int32_t cacheOperation;
    };
    // The rows follow the order of the scenario's rules, since the loop index is compared with the
    // rule number the server logs: passthrough is rule 0, getDeviceModuleSpec rule 1. A new row
    // needs its rule at the same position.
    const Case cases[] = {
        {"passthrough", DeviceConfigRequest::kModePassthrough, 0},
        {"device cache, module capabilities", DeviceConfigRequest::kModeCloudCache, 2},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        auto request = deviceRequest(c.mode, {{"method", "get"}, {"function", {{"name", {"module_spec"}}}}});
        request->cacheOperation = c.cacheOperation;
        const Completion done = exchange(kDeviceService, request);
        EXPECT_EQ(done.error.code, knet::gateway::error::kReplyNotJson);
        EXPECT_EQ(serverEntry(i)["rule"], i) << "the hostile reply went out";
    }
}

}  // namespace
