// Remote-call bodies and timespan signatures of the password-recovery
// service, the signature checked with openssl.

#include "net/gateway/find_pwd_cloud_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "net/gateway/gateway_error.h"
#include "net/gateway/http_request.h"
#include "tests/net/gateway/cloud_test_support.h"

namespace {

using knet::gateway::Error;
using knet::gateway::FindPwdCloudRequest;
using knet::gateway::FindPwdCloudService;
using knet::gateway::QueuedRequest;
namespace cloud = halvo::test::cloud;

TEST(FindPwdCloudServiceTest, BodiesAndSignedPaths) {
    cloud::SigningSettingsScope keys;
    const std::string key = cloud::testSigningSettings().findPwdSigningKey;
    const int64_t now = 1734567890123;
    const std::string signature = cloud::opensslSha1("1734567890123" + key);
    ASSERT_EQ(signature.size(), 40u);
    const std::string signedQuery = "/app/security?timespan=1734567890123&signature=" + signature;
    struct Case {
        const char* name;
        std::string path;
        const char* body;  // null: none
        std::string rpcMethod;
        std::string rpcParams;
        std::string expectedPath;
        std::string expectedBody;
    };
    const Case cases[] = {
        {"call body from method and params", "", nullptr, "sendCode",
         R"({"account":"a@b.c","lang":"zh"})", signedQuery,
         R"({"method":"sendCode","params":{"account":"a@b.c","lang":"zh"}})"},
        {"a method with quotes is escaped, not pasted", "/", "", "send\"Code", "[]", signedQuery,
         R"({"method":"send\"Code","params":[]})"},
        {"an existing body is sent unchanged", "/v2", "{\"own\":true}", "ignored", "{}",
         "/v2" + signedQuery, "{\"own\":true}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FindPwdCloudService service("https://pwd.example", 443);
        FindPwdCloudRequest request;
        request.path = c.path;
        if (c.body) request.body = std::make_shared<std::string>(c.body);
        request.rpcMethod = c.rpcMethod;
        request.rpcParams = c.rpcParams;
        ASSERT_TRUE(service.prepareRequest(request, now));
        EXPECT_EQ(request.path, c.expectedPath);
        ASSERT_TRUE(request.body);
        EXPECT_EQ(*request.body, c.expectedBody);
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.getHeader("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(request.getHeader("Connection"), "keep-alive");
        EXPECT_EQ(request.getHeader("User-Agent"), "Quorvex_APP");
        // A retry signs again from the caller's path and body.
        ASSERT_TRUE(service.prepareRequest(request, now));
        EXPECT_EQ(request.path, c.expectedPath);
        EXPECT_EQ(*request.body, c.expectedBody);
    }
}

TEST(FindPwdCloudServiceTest, ParametersThatAreNotJsonAreNotSent) {
    FindPwdCloudService service("https://pwd.example", 443);
    for (const char* params : {"", "{\"a\":", "not json"}) {
        SCOPED_TRACE(params);
        auto request = std::make_shared<FindPwdCloudRequest>();
        request->rpcMethod = "m";
        request->rpcParams = params;
        int32_t code = 0;
        int calls = 0;
        QueuedRequest entry;
        entry.id = 0x04000003;
        entry.request = request;
        entry.delegate.handler = [&](uint32_t, Error e, auto, auto) {
            code = e.code;
            ++calls;
        };
        service.handleRequest(entry);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(code, knet::gateway::error::kNotSendable);
        EXPECT_EQ(service.waitingCount(), 0u);
    }
}

// A record without a request, or with one of another class, is answered at
// once, with an empty response and body, and nothing is queued.
TEST(FindPwdCloudServiceTest, RequestsItCannotReadAreRefusedAtOnce) {
    FindPwdCloudService service("https://pwd.example", 443);
    halvo::test::cloud::expectUnreadableRequestsRefusedAtOnce(service, 0x04000004);
}

}  // namespace
