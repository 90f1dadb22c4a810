// Preparation and signing of consumer-cloud requests, checked against
// openssl and base64 as outside oracles.

#include "net/gateway/basic_cloud_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "net/gateway/alter_domain_message.h"
#include "net/gateway/basic_cloud_client_info_msg.h"
#include "net/gateway/basic_cloud_token_msg.h"
#include "net/gateway/device_config_request.h"
#include "net/gateway/gateway_error.h"
#include "tests/net/gateway/cloud_test_support.h"
#include "tests/net/gateway/gateway_test_support.h"

namespace {

using knet::gateway::BasicCloudClientInfoMsg;
using knet::gateway::BasicCloudRequest;
using knet::gateway::BasicCloudService;
using knet::gateway::BasicCloudTokenMsg;
using knet::gateway::Error;
using knet::gateway::HTTPRequest;
using knet::gateway::QueuedRequest;
using knet::gateway::Response;
namespace cloud = halvo::test::cloud;

std::shared_ptr<BasicCloudClientInfoMsg> clientInfo(const std::string& appType,
                                                    const std::string& termId) {
    auto info = std::make_shared<BasicCloudClientInfoMsg>();
    info->appType = appType;
    info->termId = termId;
    info->ospf = "Debian 12";
    info->appVer = "1.0.3";
    info->netType = "wired";
    info->locale = "zh_CN";
    info->model = "";
    return info;
}

class BasicCloudServiceTest : public ::testing::Test {
protected:
    void SetUp() override { service = BasicCloudService::create("https://cloud.example", 443); }

    void setToken(const std::string& token) {
        service->handleConfig(std::make_shared<BasicCloudTokenMsg>(token));
    }

    // The five signed lines of a prepared request, rebuilt from the
    // request's own headers and independent tools.
    static std::string expectedCanonical(const BasicCloudRequest& request,
                                         const std::map<std::string, std::string>& fields) {
        std::string first = request.path;
        if (!first.empty() && first[0] == '/') first.erase(0, 1);
        const std::string body = request.body ? *request.body : std::string();
        return first + "\n" + request.getHeader("X-ExtraInfo") + "\n" + cloud::md5Base64(body) +
               "\n" + fields.at("Timestamp") + "\n" + fields.at("Nonce");
    }

    cloud::SigningSettingsScope keys;
    std::shared_ptr<BasicCloudService> service;
};

TEST_F(BasicCloudServiceTest, PreparedRequestsAndTheirSignaturesMatchOpenssl) {
    struct Case {
        const char* name;
        std::string token;
        bool clientInfo;
        std::string path;
        std::string shareId;
        int skipTokenQuery;
        const char* body;  // null: the request has no body
        std::string expectedPath;
        std::string expectedExtraInfo;
    };
    const std::string info = "appType=halvo&ospf=Debian%2012&appVer=1.0.3&netType=wired&locale=zh_CN";
    const Case cases[] = {
        {"root path signs an empty first line", "", false, "/", "", 0, "{}", "/", "Term-Id="},
        {"empty path becomes root", "", false, "", "", 0, "{}", "/", "Term-Id="},
        {"path without leading slash is signed whole", "", false, "api/v1/x", "", 0, "{}",
         "api/v1/x", "Term-Id="},
        {"of two leading slashes one is removed", "", false, "//api/v1/x", "", 0, "{}",
         "//api/v1/x", "Term-Id="},
        {"token in query and header", "tok123", false, "/api/v1/x", "", 0, "{\"a\":1}",
         "/api/v1/x?token=tok123", "Account-Token=tok123,Term-Id="},
        {"token is percent-encoded in the query", "a b+c/=&", false, "/api/v1/x", "", 0, "{}",
         "/api/v1/x?token=a%20b%2bc%2f%3d%26", "Account-Token=a b+c/=&,Term-Id="},
        {"share with token", "tok", false, "/api/v1/x", "share 1", 0, "{}",
         "/api/v1/x?shareId=share%201&sharerToken=tok", "Account-Token=tok,Term-Id="},
        {"share without token adds no query", "", false, "/api/v1/x", "share1", 0, "{}",
         "/api/v1/x", "Term-Id="},
        {"skipped token query keeps the header", "tok", false, "/api/v1/x", "", 1, "{}",
         "/api/v1/x", "Account-Token=tok,Term-Id="},
        {"client query after the token query", "tok", true, "/api/v1/x", "", 0, "{}",
         "/api/v1/x?token=tok&" + info, "Account-Token=tok,Term-Id=T-0001"},
        {"client query alone", "", true, "/api/v1/x", "", 0, "", "/api/v1/x?" + info,
         "Term-Id=T-0001"},
        {"client query already in the path", "", true, "/api/v1/x?" + info + "&z=1", "", 0, "{}",
         "/api/v1/x?" + info + "&z=1", "Term-Id=T-0001"},
        {"caller query gets the token after &", "tok", false, "/api/v1/x?page=2", "", 0, "{}",
         "/api/v1/x?page=2&token=tok", "Account-Token=tok,Term-Id="},
        {"no body is signed as the empty text", "", false, "/api", "", 0, nullptr, "/api",
         "Term-Id="},
        {"body with non-ASCII text", "", false, "/api", "", 0, "{\"name\":\"\xe6\x91\x84\xe5\x83\x8f\"}",
         "/api", "Term-Id="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        setToken(c.token);
        if (c.clientInfo) service->handleConfig(clientInfo("halvo", "T-0001"));
        BasicCloudRequest request;
        request.path = c.path;
        request.shareId = c.shareId;
        request.skipTokenQuery = c.skipTokenQuery;
        if (c.body) request.body = std::make_shared<std::string>(c.body);
        service->prepareRequest(request);

        EXPECT_EQ(request.path, c.expectedPath);
        EXPECT_EQ(request.getHeader("X-ExtraInfo"), c.expectedExtraInfo);
        EXPECT_EQ(request.method, "POST");
        const auto fields = cloud::authorizationFields(request.getHeader("X-Authorization"));
        ASSERT_EQ(fields.size(), 4u) << request.getHeader("X-Authorization");
        EXPECT_EQ(fields.at("AccessKey"), cloud::testSigningSettings().accessKeyId);
        const std::string canonical = expectedCanonical(request, fields);
        EXPECT_EQ(canonical, BasicCloudService::canonicalText(
                                 request.path, request.getHeader("X-ExtraInfo"), request.body.get(),
                                 std::stoll(fields.at("Timestamp")),
                                 static_cast<uint32_t>(std::stoul(fields.at("Nonce")))));
        const std::string expected =
            cloud::opensslHmacSha1(cloud::testSigningSettings().signingSecret, canonical);
        ASSERT_EQ(expected.size(), 40u);
        EXPECT_EQ(fields.at("Signature"), expected);
    }
}

TEST_F(BasicCloudServiceTest, HeaderLayout) {
    const auto settings = cloud::testSigningSettings();
    const std::string body = "{\"method\":\"get\"}";
    const std::string value =
        BasicCloudService::buildAuthorization("/a?b=1", "Term-Id=x", &body, 1700000000, 42, settings);
    const std::string canonical = "a?b=1\nTerm-Id=x\n" + cloud::md5Base64(body) + "\n1700000000\n42";
    EXPECT_EQ(value, "Timestamp=1700000000,Nonce=42,AccessKey=" + settings.accessKeyId +
                         ",Signature=" + cloud::opensslHmacSha1(settings.signingSecret, canonical));
    // The Base64 MD5 of the empty text, for no body and an empty one alike.
    const std::string empty;
    EXPECT_EQ(BasicCloudService::canonicalText("/", "", nullptr, 1, 0),
              BasicCloudService::canonicalText("/", "", &empty, 1, 0));
    EXPECT_EQ(BasicCloudService::canonicalText("/", "", nullptr, 1, 0),
              "\n\n1B2M2Y8AsgTpgAmY7PhCfg==\n1\n0");
    // The secret is the key: another secret, another signature.
    auto other = settings;
    other.signingSecret = "another-secret";
    EXPECT_NE(value, BasicCloudService::buildAuthorization("/a?b=1", "Term-Id=x", &body,
                                                           1700000000, 42, other));
}

TEST_F(BasicCloudServiceTest, HeadersAndMethod) {
    BasicCloudRequest request;
    request.method = "GET";
    request.setHeader("User-Agent", "custom-agent");
    request.setHeader("Content-Type", "text/plain");
    request.setHeader("Connection", "close");
    request.setHeader("X-ExtraInfo", "stale");
    request.body = std::make_shared<std::string>("{}");
    service->prepareRequest(request);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.getHeader("User-Agent"), "custom-agent");
    EXPECT_EQ(request.getHeader("Content-Type"), "application/json; charset=UTF-8");
    EXPECT_EQ(request.getHeader("Connection"), "keep-alive");
    EXPECT_EQ(request.getHeader("X-ExtraInfo"), "Term-Id=");

    BasicCloudRequest plain;
    service->prepareRequest(plain);
    EXPECT_EQ(plain.getHeader("User-Agent"), "Quorvex_APP");
}

TEST_F(BasicCloudServiceTest, ClientDescription) {
    struct Case {
        const char* name;
        std::shared_ptr<BasicCloudClientInfoMsg> info;
        std::string query;
        std::string termId;
    };
    auto noAppType = clientInfo("", "T9");
    auto onlyModel = std::make_shared<BasicCloudClientInfoMsg>();
    onlyModel->model = "PC/x86_64";
    onlyModel->termId = "term id";
    const Case cases[] = {
        {"all but model, in order", clientInfo("halvo", "T1"),
         "appType=halvo&ospf=Debian%2012&appVer=1.0.3&netType=wired&locale=zh_CN", "T1"},
        {"empty appType: starts at the next pair", noAppType,
         "ospf=Debian%2012&appVer=1.0.3&netType=wired&locale=zh_CN", "T9"},
        {"one pair, encoded; the terminal id stays out", onlyModel, "model=PC%2fx86_64", "term id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service->handleConfig(c.info);
        EXPECT_EQ(service->clientInfoQuery(), c.query);
        EXPECT_EQ(service->termId(), c.termId);
    }
    // A message of a derived type is not the service's, and changes nothing.
    struct DerivedToken : BasicCloudTokenMsg {};
    auto derived = std::make_shared<DerivedToken>();
    derived->token = "ignored";
    service->handleConfig(derived);
    EXPECT_EQ(service->token(), "");
    // Domain changes go to the HTTPService part.
    auto domain = std::make_shared<knet::gateway::AlterDomainMessage>();
    domain->domain = "https://other.example";
    domain->port = 8443;
    service->handleConfig(domain);
    EXPECT_EQ(service->domain(), "https://other.example");
    EXPECT_EQ(service->port(), 8443);
}

TEST_F(BasicCloudServiceTest, SecondPreparationStartsFromTheCallersPath) {
    setToken("tok");
    service->handleConfig(clientInfo("halvo", "T1"));
    BasicCloudRequest request;
    request.path = "/api/v1/x";
    request.body = std::make_shared<std::string>("{}");
    service->prepareRequest(request);
    const std::string firstPath = request.path;
    service->prepareRequest(request);
    EXPECT_EQ(request.path, firstPath) << "token and client query are not appended twice";

    // A new token is used on the next preparation, without the old one.
    setToken("fresh");
    service->prepareRequest(request);
    EXPECT_EQ(cloud::queryValue(request.path, "token"), "fresh");
    EXPECT_EQ(request.path.find("tok&"), std::string::npos);

    // A caller that sets a new path is taken at its word.
    request.path = "/api/v1/other";
    service->prepareRequest(request);
    EXPECT_EQ(request.path.rfind("/api/v1/other?token=fresh&", 0), 0u) << request.path;
}

TEST_F(BasicCloudServiceTest, NoncesComeFromTheWholeRange) {
    std::set<uint32_t> seen;
    for (int i = 0; i < 4000; ++i) {
        const uint32_t nonce = BasicCloudService::makeNonce();
        ASSERT_LE(nonce, BasicCloudService::kMaxNonce);
        seen.insert(nonce);
    }
    // 4000 draws from 32768 values: a handful of repeats at most.
    EXPECT_GT(seen.size(), 3500u);
    EXPECT_GT(*seen.rbegin(), 30000u);
    EXPECT_LT(*seen.begin(), 2000u);
}

TEST_F(BasicCloudServiceTest, OtherRequestClassesAreRefusedAtOnce) {
    struct Case {
        const char* name;
        std::shared_ptr<knet::gateway::Request> request;
    };
    const Case cases[] = {
        {"plain HTTP request", std::make_shared<HTTPRequest>()},
        {"no request at all", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Error> errors;
        QueuedRequest entry;
        entry.id = 0x04000007;
        entry.request = c.request;
        entry.delegate.handler = [&errors](uint32_t id, Error e, std::shared_ptr<Response> r,
                                           std::shared_ptr<std::string> b) {
            EXPECT_EQ(id, 0x04000007u);
            EXPECT_FALSE(r);
            EXPECT_FALSE(b);
            errors.push_back(e);
        };
        service->handleRequest(entry);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].code, knet::gateway::error::kWrongRequest);
    }
}

// Two calls in flight take two contexts; once their resets have run, the
// next call takes the first context of the list again.
TEST_F(BasicCloudServiceTest, ContextsAreReusedInListOrder) {
    auto first = service->acquirePassthroughContext();
    auto second = service->acquirePassthroughContext();
    EXPECT_NE(first, second);
    EXPECT_EQ(service->passthroughContexts().size(), 2u);
    first->kind = 3;
    first->request = std::make_shared<BasicCloudRequest>();
    service->postPassthroughContextRelease(first);
    service->postPassthroughContextRelease(second);
    EXPECT_TRUE(first->inUse) << "free only once the worker has run the reset";
    service->process();
    EXPECT_FALSE(first->inUse);
    EXPECT_FALSE(second->inUse);
    EXPECT_EQ(first->kind, 0);
    EXPECT_FALSE(first->request);
    EXPECT_EQ(service->acquirePassthroughContext(), first);
    EXPECT_EQ(service->passthroughContexts().size(), 2u);
    // The cache keeps a pool of its own.
    EXPECT_EQ(service->cacheContexts().size(), 0u);
    auto cache = service->acquireCacheContext();
    EXPECT_EQ(service->cacheContexts().size(), 1u);
    EXPECT_TRUE(cache->inUse);
}

// A peer that accepts connections (the kernel completes them) and never
// answers.
class SilentPeer {
public:
    SilentPeer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    ~SilentPeer() {
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = -1;
};

// A service released while device calls wait for the cloud answers each of
// them once, with the code for a cloud service that is gone.
TEST(BasicCloudServiceRelease, DeviceCallsInFlightAreAnswered) {
    SilentPeer peer;
    ASSERT_GT(peer.port(), 0);
    halvo::test::gateway::Completions completions;
    auto service = BasicCloudService::create("http://127.0.0.1", peer.port());
    for (uint32_t id : {0x04000010u, 0x04000011u}) {
        auto device = std::make_shared<knet::gateway::DeviceConfigRequest>();
        device->mode = knet::gateway::DeviceConfigRequest::kModePassthrough;
        device->cloudDeviceId = "C1";
        device->body = std::make_shared<std::string>("{}");
        // The service has no gateway here: this thread is its worker.
        EXPECT_EQ(service->getPassthrough()->send(
                      id, device, knet::gateway::RequestDelegate(completions.handler())),
                  0);
    }
    EXPECT_EQ(service->passthroughContexts().size(), 2u);
    EXPECT_EQ(completions.size(), 0u);
    std::weak_ptr<knet::gateway::DevicePassthroughProtocol> protocol = service->getPassthrough();
    service.reset();
    ASSERT_EQ(completions.size(), 2u);
    for (const auto& c : completions.all()) {
        EXPECT_EQ(c.error.code, knet::gateway::error::kPassthroughServiceGone);
        EXPECT_TRUE(c.id == 0x04000010u || c.id == 0x04000011u);
    }
    EXPECT_EQ(completions.of(0x04000010u).size(), 1u);
    EXPECT_TRUE(protocol.expired()) << "the protocol objects go with their service";
}

}  // namespace
