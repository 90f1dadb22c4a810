// Remote-call bodies and timespan signatures of the shopping service, the
// signature checked with openssl.

#include "net/gateway/shopping_cloud_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "net/gateway/basic_cloud_token_msg.h"
#include "net/gateway/gateway_error.h"
#include "tests/net/gateway/cloud_test_support.h"

namespace {

using knet::gateway::BasicCloudTokenMsg;
using knet::gateway::Error;
using knet::gateway::QueuedRequest;
using knet::gateway::ShoppingCloudRequest;
using knet::gateway::ShoppingCloudService;
namespace cloud = halvo::test::cloud;

TEST(ShoppingCloudServiceTest, BodiesAndSignedPaths) {
    cloud::SigningSettingsScope keys;
    const std::string key = cloud::testSigningSettings().shoppingSigningKey;
    const int64_t nowSeconds = 1734567890;
    const std::string signature = cloud::opensslSha1("1734567890000" + key);
    ASSERT_EQ(signature.size(), 40u);
    const std::string signedQuery = "?timespan=1734567890000&signature=" + signature;
    struct Case {
        const char* name;
        int32_t kind;
        bool rawBody;
        const char* body;  // null: none
        std::string expectedPath;
        std::string expectedBody;  // empty: the body unchanged
    };
    const Case cases[] = {
        {"kind 0: body and path unchanged", 0, false, "{\"a\":1} tail", "/shop", ""},
        {"remote call: token first, then the caller's members", 1, false,
         R"({"sku":"X-1","count":2})", "/shop" + signedQuery,
         R"({"method":"orderList","params":{"token":"tok\"en","sku":"X-1","count":2}})"},
        {"remote call without a body: token alone", 1, false, nullptr, "/shop" + signedQuery,
         R"({"method":"orderList","params":{"token":"tok\"en"}})"},
        {"text before the first brace is dropped", 1, false, R"(prefix{"a":[1]}suffix)",
         "/shop" + signedQuery, R"({"method":"orderList","params":{"token":"tok\"en","a":[1]}})"},
        {"raw body: the caller's object alone", 1, true, R"(x{"page": 1, "size": 20}y)",
         "/shop" + signedQuery, R"({"page":1,"size":20})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShoppingCloudService service("https://shop.example", 443);
        service.handleConfig(std::make_shared<BasicCloudTokenMsg>("tok\"en"));
        ShoppingCloudRequest request;
        request.path = "/shop";
        request.kind = c.kind;
        request.rawBody = c.rawBody;
        request.rpcMethod = "orderList";
        if (c.body) request.body = std::make_shared<std::string>(c.body);
        ASSERT_TRUE(service.prepareRequest(request, nowSeconds));
        EXPECT_EQ(request.path, c.expectedPath);
        if (c.expectedBody.empty()) {
            ASSERT_TRUE(request.body);
            EXPECT_EQ(*request.body, c.body);
        } else {
            ASSERT_TRUE(request.body);
            EXPECT_EQ(*request.body, c.expectedBody);
        }
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.getHeader("User-Agent"), "Quorvex APP");
        EXPECT_EQ(request.getHeader("Content-Type"), "application/json; charset=UTF-8");
        EXPECT_EQ(request.getHeader("Connection"), "keep-alive");
        // A retry rebuilds from the caller's own body.
        const std::string first = request.body ? *request.body : std::string();
        ASSERT_TRUE(service.prepareRequest(request, nowSeconds));
        EXPECT_EQ(request.path, c.expectedPath);
        EXPECT_EQ(request.body ? *request.body : std::string(), first);
    }
}

TEST(ShoppingCloudServiceTest, SameSecondSameSignature) {
    ShoppingCloudService service("https://shop.example", 443);
    ShoppingCloudRequest a;
    ShoppingCloudRequest b;
    a.kind = b.kind = ShoppingCloudRequest::kKindRemoteCall;
    // Milliseconds of one second share its timespan.
    ASSERT_TRUE(service.prepareRequest(a, 1734567890));
    ASSERT_TRUE(service.prepareRequest(b, 1734567890));
    EXPECT_EQ(a.path, b.path);
    EXPECT_EQ(cloud::queryValue(a.path, "timespan"), "1734567890000");
}

TEST(ShoppingCloudServiceTest, RefusedRequests) {
    struct Case {
        const char* name;
        std::shared_ptr<knet::gateway::Request> request;
        int32_t code;
    };
    auto notAnObject = std::make_shared<ShoppingCloudRequest>();
    notAnObject->kind = 1;
    notAnObject->body = std::make_shared<std::string>("{\"a\":1,}");
    const Case cases[] = {
        {"wrong class", std::make_shared<knet::gateway::HTTPRequest>(),
         knet::gateway::error::kWrongRequest},
        {"no request", nullptr, knet::gateway::error::kWrongRequest},
        {"remote call body that is not JSON", notAnObject, knet::gateway::error::kNotSendable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShoppingCloudService service("https://shop.example", 443);
        int32_t code = 0;
        QueuedRequest entry;
        entry.id = 0x04000004;
        entry.request = c.request;
        entry.delegate.handler = [&code](uint32_t, Error e, auto, auto) { code = e.code; };
        service.handleRequest(entry);
        EXPECT_EQ(code, c.code);
    }
}

}  // namespace
