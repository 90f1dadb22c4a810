/*
 * Drives RequestDelegate through both of its completion calls and checks what its handler
 * receives. The normal path stores each call in a Seen record, which the test then compares with
 * the values it passed in. Two further tests cover faults: a missing handler and a call to an
 * empty function end in a log line, while an ordinary exception passes through to whoever
 * completed the request.
 */
#include "net/gateway/request_delegate.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "net/gateway/http_response.h"
#include "tests/support/log_capture.h"

namespace {

using knet::gateway::CompletionHandler;
using knet::gateway::Error;
using knet::gateway::HTTPResponse;
using knet::gateway::RequestDelegate;
using knet::gateway::Response;

// Holds the values of the last call only; calls keeps the running count, so a handler that ran
// twice shows up there.
struct Seen {
    int calls = 0;
    uint32_t id = 0;
    Error error;
    std::shared_ptr<Response> response;
    std::shared_ptr<std::string> body;
};

// The handler keeps a reference, so the Seen must outlive each delegate built from it and each
// copy of that delegate.
CompletionHandler recorder(Seen& seen) {
    return [&seen](uint32_t id, Error error, std::shared_ptr<Response> response,
                   std::shared_ptr<std::string> body) {
        ++seen.calls;
        seen.id = id;
        seen.error = error;
        seen.response = std::move(response);
        seen.body = std::move(body);
    };
}

TEST(RequestDelegateTest, CompletePassesTheFourValues) {
    Seen seen;
    RequestDelegate delegate(recorder(seen));
    auto response =
        std::make_shared<HTTPResponse>(200, std::unordered_map<std::string, std::string>{});
    auto body = std::make_shared<std::string>("{}");
    delegate.complete(0x04000007, Error(-600004), response, body);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.id, 0x04000007u);
    EXPECT_EQ(seen.error.code, -600004);
    // The test passes only the code -600004; the category 6000 is worked out by Error itself.
    EXPECT_EQ(seen.error.category, 6000);
    EXPECT_EQ(seen.response, response);
    EXPECT_EQ(seen.body, body);

    // The record still holds the response and body of the first call, so the null checks below
    // prove that this call really delivered null pointers.
    delegate.completeWithError(0x04000008, Error(-600000));
    EXPECT_EQ(seen.calls, 2);
    EXPECT_EQ(seen.id, 0x04000008u);
    EXPECT_EQ(seen.error.code, -600000);
    EXPECT_EQ(seen.response, nullptr);
    EXPECT_EQ(seen.body, nullptr);
}

TEST(RequestDelegateTest, CopyKeepsAndMoveTakesTheHandler) {
    Seen seen;
    RequestDelegate original(recorder(seen));
    RequestDelegate copy(original);
    copy.completeWithError(1, Error());
    original.completeWithError(2, Error());
    EXPECT_EQ(seen.calls, 2);

    RequestDelegate moved(std::move(copy));
    // The moved-from copy is not called again; the count going from 2 to 3 shows that the handler
    // went along with the move.
    moved.completeWithError(3, Error());
    EXPECT_EQ(seen.calls, 3);
    EXPECT_EQ(seen.id, 3u);
}

TEST(RequestDelegateTest, FaultsOfTheHandler) {
    struct Case {
        const char* name;
        CompletionHandler handler;
        std::string logged;
    };
    // The id in the first expected line is 0x04000005 in decimal: 67108864 + 5 = 67108869.
    const Case cases[] = {
        {"no handler: the id is logged", CompletionHandler(),
         "GT: completionHandler is nullptr[id:67108869]\n"},
        {"an empty function called inside the handler is caught",
         [](uint32_t, Error, std::shared_ptr<Response>, std::shared_ptr<std::string>) {
             std::function<void()> empty;
             // Calling an empty std::function throws std::bad_function_call, here from inside a
             // handler that is itself set.
             empty();
         },
         "GT: Error in run callback, function is nullptr\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        halvo::test::LogCapture capture;
        RequestDelegate delegate(c.handler);
        EXPECT_NO_THROW(delegate.completeWithError(0x04000005, Error(-600000)));
        EXPECT_NE(capture.take().find(c.logged), std::string::npos);
    }
}

TEST(RequestDelegateTest, OtherExceptionsReachTheCaller) {
    RequestDelegate delegate(
        [](uint32_t, Error, std::shared_ptr<Response>, std::shared_ptr<std::string>) {
            // Unlike the bad function call above, this type is not swallowed by the delegate.
            throw std::runtime_error("handler failed");
        });
    EXPECT_THROW(delegate.completeWithError(1, Error()), std::runtime_error);
}

}  // namespace
