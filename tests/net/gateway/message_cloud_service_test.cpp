// Token queries of the message and alarm-message services.

#include "net/gateway/message_cloud_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "net/gateway/basic_cloud_token_msg.h"
#include "net/gateway/gateway_error.h"
#include "net/gateway/msg_alarm_cloud_service.h"
#include "tests/net/gateway/cloud_test_support.h"

namespace {

using knet::gateway::BasicCloudTokenMsg;
using knet::gateway::MessageCloudRequest;
using knet::gateway::MessageCloudService;
using knet::gateway::MsgAlarmCloudService;

// A request without a share id gets the token as "token"; one with a share id gets "shareId" and
// the token as "sharerToken". Without a token message the parameter is still added, with an empty
// value.
TEST(MessageCloudServiceTest, TokenQueries) {
    struct Case {
        const char* name;
        const char* token;  // null: no token message
        std::string shareId;
        std::string path;
        std::string expected;
    };
    // Values are percent-escaped with lower-case hex digits, so "T=1" becomes T%3d1 and "s&1"
    // becomes s%261. A path that already has a query is continued with "&" instead of "?".
    const Case cases[] = {
        {"no token: an empty token query", nullptr, "", "/msg/v1/list", "/msg/v1/list?token="},
        {"token", "T=1", "", "/msg/v1/list", "/msg/v1/list?token=T%3d1"},
        {"share and sharer token", "T", "s&1", "/msg/v1/list",
         "/msg/v1/list?shareId=s%261&sharerToken=T"},
        {"share without token", nullptr, "s1", "/msg/v1/list", "/msg/v1/list?shareId=s1&sharerToken="},
        {"caller's query", "T", "", "/msg/v1/list?page=3", "/msg/v1/list?page=3&token=T"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageCloudService message("https://msg.example", 443);
        MsgAlarmCloudService alarm("https://alarm.example", 443);
        // The cast gives both list elements the same pointer type, which the braced list needs,
        // and runs both services through the base interface.
        for (MessageCloudService* service : {&message, static_cast<MessageCloudService*>(&alarm)}) {
            if (c.token) service->handleConfig(std::make_shared<BasicCloudTokenMsg>(c.token));
            MessageCloudRequest request;
            request.path = c.path;
            request.shareId = c.shareId;
            request.setHeader("User-Agent", "mine");
            service->prepareRequest(request);
            EXPECT_EQ(request.path, c.expected);
            EXPECT_EQ(request.method, "POST");
            // A User-Agent set by the caller is kept, while the method and Content-Type come from
            // the service.
            EXPECT_EQ(request.getHeader("User-Agent"), "mine");
            EXPECT_EQ(request.getHeader("Content-Type"), "application/json; charset=UTF-8");
            // The path now carries the parameters of the first pass, so the service has to
            // recognise or replace them.
            service->prepareRequest(request);
            EXPECT_EQ(request.path, c.expected) << "prepared again, nothing appended twice";
        }
    }
}

// Both services: a record without a request, or with one of another class,
// is answered once, at once, with an empty response and body.
TEST(MessageCloudServiceTest, OtherRequestsAreRefused) {
    MessageCloudService message("https://msg.example", 443);
    MsgAlarmCloudService alarm("https://alarm.example", 443);
    for (MessageCloudService* service : {&message, static_cast<MessageCloudService*>(&alarm)}) {
        SCOPED_TRACE(service == &message ? "message" : "alarm");
        // The shared helper sees only the base interface, so the alarm service must refuse such
        // requests in the same way as the message service.
        halvo::test::cloud::expectUnreadableRequestsRefusedAtOnce(*service, 0x04000002);
    }
}

}  // namespace
