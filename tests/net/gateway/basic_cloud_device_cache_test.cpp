// The consumer cloud's device-cache calls and the device replies rebuilt
// from its answers, without a network.

#include "net/gateway/basic_cloud_device_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/gateway/basic_cloud_service.h"
#include "net/gateway/gateway_error.h"
#include "tests/net/gateway/gateway_test_support.h"

namespace {

using knet::gateway::BasicCloudDeviceCache;
using knet::gateway::BasicCloudReply;
using knet::gateway::BasicCloudService;
using knet::gateway::DeviceConfigRequest;
using knet::gateway::Error;
namespace error = knet::gateway::error;

std::shared_ptr<std::string> text(const std::string& s) { return std::make_shared<std::string>(s); }

TEST(BasicCloudDeviceCacheTest, CloudRequestPerOperation) {
    const std::string device = R"({"method":"get","network":{"name":["wan"]}})";
    const std::string asString = R"("{\"method\":\"get\",\"network\":{\"name\":[\"wan\"]}}")";
    struct Case {
        int32_t operation;
        const char* path;
        std::string body;  // empty: the device body itself, shared
    };
    const Case cases[] = {
        {0, "/biz/v1/getDeviceConfig", R"({"deviceId":"C1","moduleSectionInfo":)" + asString + "}"},
        {1, "/biz/v1/setDeviceDesiredConfig", R"({"config":)" + asString + R"(,"deviceId":"C1"})"},
        {2, "/biz/v1/getDeviceModuleSpec", ""},
        {3, "/biz/v1/getDeviceCacheCapabilityList", ""},
        {4, "/biz/v1/getDeviceCapability", ""},
        {5, "/biz/v1/getDeviceStatus", R"({"deviceId":"C1","moduleSectionInfo":)" + asString + "}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        DeviceConfigRequest request;
        request.mode = DeviceConfigRequest::kModeCloudCache;
        request.cloudDeviceId = "C1";
        request.cacheOperation = c.operation;
        request.body = text(device);
        auto cloud = BasicCloudDeviceCache::buildCloudRequest(request);
        ASSERT_TRUE(cloud);
        EXPECT_EQ(cloud->path, c.path);
        EXPECT_EQ(cloud->skipTokenQuery, 1);
        ASSERT_TRUE(cloud->body);
        if (c.body.empty()) {
            EXPECT_EQ(cloud->body, request.body) << "shares the device request's text";
        } else {
            EXPECT_EQ(*cloud->body, c.body);
        }
    }
    for (int32_t operation : {-1, 6}) {
        DeviceConfigRequest request;
        request.cacheOperation = operation;
        EXPECT_FALSE(BasicCloudDeviceCache::buildCloudRequest(request)) << operation;
    }
}

TEST(BasicCloudDeviceCacheTest, ReplyVerdicts) {
    struct Case {
        const char* name;
        int32_t operation;
        const char* body;
        int32_t code;
        const char* handedOn;  // null: the body as received
    };
    const Case cases[] = {
        {"configuration", 0,
         R"({"error_code":0,"result":{"config":{"network":{"wan":{"link_status":"up"}}}}})", 0,
         R"({"network":{"wan":{"link_status":"up"}}})"},
        {"configuration missing", 0, R"({"error_code":0,"result":{}})", error::kReplyMemberMissing,
         nullptr},
        {"desired configuration: the reply as received", 1, R"({"error_code":0, "extra":1})", 0,
         nullptr},
        {"desired configuration refused", 1, R"({"error_code":-80002})", -80002, nullptr},
        {"module spec in the device's own frame", 2,
         R"({"error_code":0,"result":{"moduleSpec":{"max_channel_num": "2"}}})", 0,
         R"({"error_code": 0, "function": {"module_spec": {"max_channel_num":"2"}}})"},
        {"capability list in the device's own frame", 3,
         R"({"error_code":0,"result":{"moduleCapability":{"video":{"main":"1"}}}})", 0,
         R"({"error_code": 0, "moduleCapability": {"video":{"main":"1"}}})"},
        {"device capability", 4, R"({"error_code":0,"result":{"deviceCapability":{"ptz":"1"}}})", 0,
         R"({"ptz":"1"})"},
        {"status", 5, R"({"error_code":0,"result":{"config":[1]}})", 0, "[1]"},
        {"no result", 4, R"({"error_code":0})", error::kReplyMemberMissing, nullptr},
        {"error_code as a string", 0, R"({"error_code":"0","result":{"config":{}}})",
         error::kReplyMemberMissing, nullptr},
        {"the cloud's own code", 2, R"({"error_code":-80327})", -80327, nullptr},
        {"not JSON", 2, "{", error::kReplyNotJson, nullptr},
        {"an operation outside the table", 6, R"({"error_code":0,"result":{"config":{}}})",
         error::kReplyMemberMissing, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto body = text(c.body);
        BasicCloudReply reply = BasicCloudDeviceCache::readReply(c.operation, Error(0), body);
        EXPECT_EQ(reply.error.code, c.code);
        if (c.handedOn) {
            ASSERT_TRUE(reply.body);
            EXPECT_EQ(*reply.body, c.handedOn);
        } else {
            EXPECT_EQ(reply.body, body);
        }
    }
    // A transport error goes first, whatever the operation.
    BasicCloudReply failed = BasicCloudDeviceCache::readReply(1, Error(-600114), nullptr);
    EXPECT_EQ(failed.error.code, -600114);
}

TEST(BasicCloudDeviceCacheTest, RefusedAtOnce) {
    auto service = BasicCloudService::create("http://127.0.0.1", 9);
    auto outside = std::make_shared<DeviceConfigRequest>();
    outside->cacheOperation = 6;
    for (auto request : std::vector<std::shared_ptr<knet::gateway::Request>>{
             outside, std::make_shared<knet::gateway::HTTPRequest>()}) {
        halvo::test::gateway::Completions completions;
        EXPECT_EQ(service->getDeviceCache()->send(
                      0x04000030, request, knet::gateway::RequestDelegate(completions.handler())),
                  error::kWrongRequest);
        ASSERT_EQ(completions.size(), 1u);
        EXPECT_EQ(completions.all()[0].error.code, error::kWrongRequest);
    }
    BasicCloudDeviceCache orphan(std::weak_ptr<BasicCloudService>{});
    halvo::test::gateway::Completions completions;
    EXPECT_EQ(orphan.send(0x04000031, outside, knet::gateway::RequestDelegate(completions.handler())),
              error::kPassthroughServiceGone);
    ASSERT_EQ(completions.size(), 1u);
}

}  // namespace
