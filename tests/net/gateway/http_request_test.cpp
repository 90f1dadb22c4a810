#include "net/gateway/http_request.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>

#include "net/gateway/http_response.h"

namespace {

using knet::gateway::HTTPRequest;
using knet::gateway::HTTPResponse;
using Headers = std::unordered_map<std::string, std::string>;

TEST(HTTPRequestTest, ConstructorsAndDefaults) {
    struct Case {
        const char* name;
        HTTPRequest request;
        std::string host;
        int port;
        std::string extra;
    };
    Case cases[] = {
        {"default", HTTPRequest(), "", 0, ""},
        {"host and port", HTTPRequest("https://example.test", 443), "https://example.test", 443,
         ""},
        {"with extra", HTTPRequest("http://10.0.0.1", 80, "x"), "http://10.0.0.1", 80, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.request.host, c.host);
        EXPECT_EQ(c.request.port, c.port);
        EXPECT_EQ(c.request.extra, c.extra);
        EXPECT_EQ(c.request.timeoutMs, 10000);
        EXPECT_EQ(c.request.method, "GET");
        EXPECT_EQ(c.request.path, "/");
        EXPECT_EQ(c.request.body, nullptr);
        EXPECT_TRUE(c.request.headers.empty());
    }
}

TEST(HTTPRequestTest, DefaultHeadersKeepUserAgentAndOverwriteTheRest) {
    struct Case {
        const char* name;
        Headers before;
        Headers after;
    };
    const Case cases[] = {
        {"none set",
         {},
         {{"User-Agent", "Quorvex_APP"},
          {"Content-Type", "application/json; charset=UTF-8"},
          {"Connection", "keep-alive"}}},
        {"own agent, type and connection",
         {{"User-Agent", "probe/1"}, {"Content-Type", "text/plain"}, {"Connection", "close"}},
         {{"User-Agent", "probe/1"},
          {"Content-Type", "application/json; charset=UTF-8"},
          {"Connection", "keep-alive"}}},
        {"other fields stay, a differently cased name is another field",
         {{"X-Token", "t"}, {"user-agent", "lower"}},
         {{"X-Token", "t"},
          {"user-agent", "lower"},
          {"User-Agent", "Quorvex_APP"},
          {"Content-Type", "application/json; charset=UTF-8"},
          {"Connection", "keep-alive"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HTTPRequest request;
        request.headers = c.before;
        request.setDefaultHeaders();
        EXPECT_EQ(request.headers, c.after);
    }
}

TEST(HTTPRequestTest, HeaderNamesAreExact) {
    HTTPRequest request;
    request.setHeader("Content-Type", "a");
    request.setHeader("Content-Type", "b");
    EXPECT_EQ(request.headers.size(), 1u);
    EXPECT_EQ(request.getHeader("Content-Type"), "b");
    EXPECT_EQ(request.getHeader("content-type"), "");
    EXPECT_EQ(request.getHeader("Missing"), "");

    HTTPResponse response(500, {{"Connection", "close"}});
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.getHeader("Connection"), "close");
    EXPECT_EQ(response.getHeader("connection"), "");
}

}  // namespace
