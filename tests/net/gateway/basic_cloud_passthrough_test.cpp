// The consumer passthrough's cloud requests and its reading of the cloud's
// answers, without a network.

#include "net/gateway/basic_cloud_passthrough.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "net/gateway/basic_cloud_service.h"
#include "net/gateway/gateway_error.h"
#include "tests/net/gateway/gateway_test_support.h"

namespace {

using knet::gateway::BasicCloudPassthrough;
using knet::gateway::BasicCloudReply;
using knet::gateway::BasicCloudService;
using knet::gateway::DeviceConfigRequest;
using knet::gateway::Error;
namespace error = knet::gateway::error;

std::shared_ptr<std::string> text(const std::string& s) { return std::make_shared<std::string>(s); }

TEST(BasicCloudPassthroughTest, CloudRequestPerKind) {
    struct Case {
        const char* name;
        int32_t kind;
        int32_t timeoutMs;
        const char* veriCode;   // null: none
        const char* shareList;  // null: none
        const char* deviceBody;
        const char* path;
        std::string body;
    };
    const Case cases[] = {
        {"plain", 0, -1, nullptr, nullptr, "{\"method\":\"get\",\"device_info\":{\"name\":\"basic_info\"}}",
         "/biz/v1/passthrough",
         R"({"deviceId":"CLOUD-1","requestData":{"device_info":{"name":"basic_info"},"method":"get"}})"},
        {"time-out 0 is left out", 0, 0, nullptr, nullptr, "{}", "/biz/v1/passthrough",
         R"({"deviceId":"CLOUD-1","requestData":{}})"},
        {"time-out 5000 travels as a string", 0, 5000, nullptr, nullptr, "{}",
         "/biz/v1/passthrough", R"({"deviceId":"CLOUD-1","requestData":{},"timeoutMs":"5000"})"},
        {"shared kind with its share list", 1, -1, nullptr, R"([{"shareId":"s1"}])", "{}",
         "/biz/v1/passthroughForShare",
         R"({"deviceId":"CLOUD-1","requestData":{},"shareList":[{"shareId":"s1"}]})"},
        {"a share list that is not JSON is left out", 1, -1, nullptr, "[not json", "{}",
         "/biz/v1/passthroughForShare", R"({"deviceId":"CLOUD-1","requestData":{}})"},
        {"a share list of another kind is left out", 0, -1, nullptr, R"([{"shareId":"s1"}])", "{}",
         "/biz/v1/passthrough", R"({"deviceId":"CLOUD-1","requestData":{}})"},
        {"trustee with a verification code", 2, -1, "code \"7\"", nullptr, "{}",
         "/biz/v1/passthrough4Trustee",
         R"({"deviceId":"CLOUD-1","requestData":{},"veriCode":"code \"7\""})"},
        {"special device configuration", 3, 30000, nullptr, nullptr, "[1,2]",
         "/biz/v1/passthroughForSpecDevConf",
         R"({"deviceId":"CLOUD-1","requestData":[1,2],"timeoutMs":"30000"})"},
        {"a device text that is not JSON travels as a string", 0, -1, nullptr, nullptr,
         "not \"json\"", "/biz/v1/passthrough",
         R"({"deviceId":"CLOUD-1","requestData":"not \"json\""})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceConfigRequest device;
        device.mode = DeviceConfigRequest::kModePassthrough;
        device.cloudDeviceId = "CLOUD-1";
        device.passthroughKind = c.kind;
        device.passthroughTimeoutMs = c.timeoutMs;
        if (c.veriCode) device.veriCode = text(c.veriCode);
        if (c.shareList) device.shareList = text(c.shareList);
        device.body = text(c.deviceBody);
        device.timeoutMs = 12345;
        auto cloud = BasicCloudPassthrough::buildCloudRequest(device);
        ASSERT_TRUE(cloud);
        EXPECT_EQ(cloud->path, c.path);
        ASSERT_TRUE(cloud->body);
        EXPECT_EQ(*cloud->body, c.body);
        EXPECT_EQ(cloud->skipTokenQuery, 1);
        EXPECT_EQ(cloud->timeoutMs, 12345);
    }
    for (int32_t kind : {-1, 4, 9}) {
        SCOPED_TRACE(kind);
        DeviceConfigRequest device;
        device.passthroughKind = kind;
        EXPECT_FALSE(BasicCloudPassthrough::buildCloudRequest(device));
    }
}

TEST(BasicCloudPassthroughTest, ReplyVerdicts) {
    struct Case {
        const char* name;
        int32_t kind;
        int32_t received;
        const char* body;  // null: none
        int32_t code;
        const char* handedOn;  // null: the body as received
    };
    const Case cases[] = {
        {"device reply comes out of the envelope", 0, 0,
         R"({"error_code":0,"result":{"responseData":{"error_code":0, "device_info":{"basic_info":{"a":"1"}}}}})",
         0, R"({"device_info":{"basic_info":{"a":"1"}},"error_code":0})"},
        {"a transport error is handed on with its body", 0, -600114, "partial", -600114, nullptr},
        {"no body", 0, 0, nullptr, error::kNoReplyBody, nullptr},
        {"empty body", 0, 0, "", error::kNoReplyBody, nullptr},
        {"not JSON", 0, 0, "<html>", error::kReplyNotJson, nullptr},
        {"JSON without error_code", 0, 0, R"({"result":{}})", error::kReplyMemberMissing, nullptr},
        {"error_code as a string", 0, 0, R"({"error_code":"0","result":{"responseData":{}}})",
         error::kReplyMemberMissing, nullptr},
        {"error_code as a fraction", 0, 0, R"({"error_code":0.5})", error::kReplyMemberMissing,
         nullptr},
        {"error_code past 32 bits", 0, 0, R"({"error_code":4294967296})", error::kReplyMemberMissing,
         nullptr},
        {"not an object", 0, 0, "[0]", error::kReplyMemberMissing, nullptr},
        {"the cloud's own code", 0, 0, R"({"error_code":-82401,"msg":"signature"})", -82401, nullptr},
        {"no result", 0, 0, R"({"error_code":0})", error::kReplyMemberMissing, nullptr},
        {"result without responseData", 2, 0, R"({"error_code":0,"result":{}})",
         error::kReplyMemberMissing, nullptr},
        {"result of another kind", 0, 0, R"({"error_code":0,"result":"x"})",
         error::kReplyMemberMissing, nullptr},
        {"responseData that is a string", 0, 0, R"({"error_code":0,"result":{"responseData":"ok"}})",
         0, R"("ok")"},
        {"share check with its code", 1, 0,
         R"({"error_code":0,"result":{"shareIdCheckResult":[{"error_code":-20571}]}})", -20571,
         nullptr},
        {"share check that passed", 1, 0,
         R"({"error_code":0,"result":{"shareIdCheckResult":[{"error_code":0}]}})", 0, nullptr},
        {"empty share check", 1, 0, R"({"error_code":0,"result":{"shareIdCheckResult":[]}})",
         error::kReplyMemberMissing, nullptr},
        {"share check without an integer code", 1, 0,
         R"({"error_code":0,"result":{"shareIdCheckResult":[{"error_code":"1"}]}})",
         error::kReplyMemberMissing, nullptr},
        {"share check is only read for the shared kind", 0, 0,
         R"({"error_code":0,"result":{"shareIdCheckResult":[{"error_code":-20571}]}})",
         error::kReplyMemberMissing, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto body = c.body ? text(c.body) : nullptr;
        BasicCloudReply reply = BasicCloudPassthrough::readReply(c.kind, Error(c.received), body);
        EXPECT_EQ(reply.error.code, c.code);
        EXPECT_EQ(reply.error.category, Error(c.code).category);
        if (c.handedOn) {
            ASSERT_TRUE(reply.body);
            EXPECT_EQ(*reply.body, c.handedOn);
        } else {
            EXPECT_EQ(reply.body, body) << "the body as received";
        }
    }
}

// What send refuses at once, on the calling (worker) thread.
TEST(BasicCloudPassthroughTest, RefusedAtOnce) {
    auto service = BasicCloudService::create("http://127.0.0.1", 9);
    std::weak_ptr<BasicCloudService> weak = service;
    auto wrongKind = std::make_shared<DeviceConfigRequest>();
    wrongKind->passthroughKind = 4;
    struct Case {
        const char* name;
        std::shared_ptr<knet::gateway::Request> request;
        int32_t code;
    };
    const Case cases[] = {
        {"not a consumer device request", std::make_shared<knet::gateway::HTTPRequest>(),
         error::kWrongRequest},
        {"no request", nullptr, error::kWrongRequest},
        {"kind outside the table", wrongKind, error::kWrongRequest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        halvo::test::gateway::Completions completions;
        EXPECT_EQ(service->getPassthrough()->send(
                      0x04000020, c.request, knet::gateway::RequestDelegate(completions.handler())),
                  c.code);
        ASSERT_EQ(completions.size(), 1u);
        EXPECT_EQ(completions.all()[0].error.code, c.code);
        EXPECT_EQ(completions.all()[0].id, 0x04000020u);
    }
    EXPECT_EQ(service->passthroughContexts().size(), 0u) << "no context for a refused call";

    // A protocol object that outlives its service.
    BasicCloudPassthrough orphan(weak);
    service.reset();
    halvo::test::gateway::Completions completions;
    EXPECT_EQ(orphan.send(0x04000021, std::make_shared<DeviceConfigRequest>(),
                          knet::gateway::RequestDelegate(completions.handler())),
              error::kPassthroughServiceGone);
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions.all()[0].error.code, error::kPassthroughServiceGone);
}

}  // namespace
