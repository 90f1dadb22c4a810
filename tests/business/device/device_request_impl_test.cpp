// How the device request channel reads a reply: as received, or unwrapped
// from a recorder's forwarding reply with the camera's own code; and what a
// cancelled channel does without a gateway behind it.

#include "business/device/device_request_impl.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "business/device/device_request_error.h"
#include "net/utils/gateway_error_codes.h"

namespace {

using kbusiness::device::DeviceRequestImpl;
using kbusiness::device::DeviceResponse;
using knet::gateway::Error;
namespace gwerror = knet::gateway::error;

TEST(DeviceRequestImplReply, RecorderRepliesAreUnwrapped) {
    struct Case {
        const char* name;
        int32_t transport;
        const char* body;  // null: no body came
        bool forwarded;
        int32_t code;
        const char* result;
    };
    const Case cases[] = {
        {"AsReceived", 0, R"({"error_code": -40210 })", false, 0, R"({"error_code": -40210 })"},
        {"NoBodyKeepsTheTransportCode", -600114, nullptr, true, -600114, ""},
        {"Content", 0, R"({"error_code":0,"content":{ "a" : 1 }})", true, 0, R"({"a":1})"},
        {"ContentKeepsItsText", 0, "{\"error_code\":0,\"content\":{\"name\":\"Gate \xc3\xa9\"}}", true, 0,
         "{\"name\":\"Gate \xc3\xa9\"}"},
        {"CameraCode", 0, R"({"error_code":-40106,"content":{"error_code":-40106}})", true, -40106,
         R"({"error_code":-40106})"},
        {"CodeAsText", 0, R"({"error_code":"-7","content":[]})", true, -7, "[]"},
        {"CodeWithFraction", 0, R"({"error_code":-7.8,"content":null})", true, -7, "null"},
        // A code of another kind leaves the transport's code.
        {"CodeAsBoolean", 0, R"({"error_code":true,"content":1})", true, 0, "1"},
        // The service's failure body is still unwrapped.
        {"FailureWithBody", -80705, R"({"error_code":-40401,"content":{}})", true, -40401, "{}"},
        {"OnlyCode", 0, R"({"error_code":0})", true, gwerror::kReplyMemberMissing, ""},
        {"OnlyContent", 0, R"({"content":{}})", true, gwerror::kReplyMemberMissing, ""},
        // The recorder's yes with nothing of the camera's is no answer.
        {"EmptyContent", 0, R"({"error_code":0,"content":""})", true, gwerror::kReplyMemberMissing, ""},
        // The camera's text that was no JSON, or no answer at all, passed on
        // under the recorder's yes.
        {"TextContent", 0, R"({"error_code":0,"content":"<html>busy</html>"})", true, gwerror::kReplyNotJson, ""},
        {"NullContent", 0, R"({"error_code":0,"content":null})", true, gwerror::kReplyMemberMissing, ""},
        {"TextContentWithACode", 0, R"({"error_code":-40210,"content":"busy"})", true, -40210, R"("busy")"},
        {"NotAnObject", 0, R"("text")", true, gwerror::kReplyMemberMissing, ""},
        {"NotJson", 0, "<html>", true, gwerror::kReplyNotJson, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto body = c.body ? std::make_shared<std::string>(c.body) : nullptr;
        const DeviceResponse reply = DeviceRequestImpl::parseReply(body, Error(c.transport), c.forwarded);
        EXPECT_EQ(reply.code, c.code);
        EXPECT_EQ(reply.body, c.result);
    }
}

// A channel that never reaches a gateway: every send would fail the test.
class NoGateway : public DeviceRequestImpl {
public:
    using DeviceRequestImpl::DeviceRequestImpl;
    std::shared_ptr<knet::gateway::HTTPRequest> buildRequest(const std::string&, int) override {
        return std::make_shared<knet::gateway::HTTPRequest>();
    }
    uint32_t sendRequest(std::shared_ptr<knet::gateway::HTTPRequest>, int,
                         knet::gateway::RequestDelegate) override {
        ADD_FAILURE() << "sent";
        return 0;
    }
    void cancelRequest() override { ADD_FAILURE() << "cancelled on the gateway"; }
};

TEST(DeviceRequestImplCancel, CancelledChannelNeverSends) {
    auto param = std::make_shared<kbusiness::device::DeviceCommParam>();
    param->directConnection = 1;
    auto channel = std::make_shared<NoGateway>(param);
    EXPECT_FALSE(channel->markCancelled());
    EXPECT_TRUE(channel->markCancelled());
    const DeviceResponse reply = channel->sendSync("{}", 1, -1);
    EXPECT_EQ(reply.code, kbusiness::device::error::kCancelled);
    EXPECT_EQ(reply.body, "");
    bool called = false;
    EXPECT_EQ(channel->sendAsync("{}", [&called](DeviceResponse&) { called = true; }, 1, -1), 0u);
    EXPECT_FALSE(called);
    EXPECT_EQ(channel->requestId(), 0u);
}

TEST(DeviceRequestImplCancel, ChannelThatNoSharedPointerOwnsCannotSend) {
    NoGateway channel(std::make_shared<kbusiness::device::DeviceCommParam>());
    EXPECT_THROW(channel.sendSync("{}", 1, -1), std::bad_weak_ptr);
}

}  // namespace
