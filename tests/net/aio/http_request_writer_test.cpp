#include "net/aio/http_request_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using knet::aio::HTTPRequestWriter;

TEST(HTTPRequestWriterTest, HeadLayout) {
    std::string out = "kept|";
    ASSERT_TRUE(HTTPRequestWriter::writeHead("POST", "/a/b?x=1", "1.1",
                                             {{"Host", "example.test"}, {"X-Empty", ""}}, out));
    // The table's order is its own; both lines are there once.
    const bool order1 =
        out == "kept|POST /a/b?x=1 HTTP/1.1\r\nHost: example.test\r\nX-Empty: \r\n\r\n";
    const bool order2 =
        out == "kept|POST /a/b?x=1 HTTP/1.1\r\nX-Empty: \r\nHost: example.test\r\n\r\n";
    EXPECT_TRUE(order1 || order2) << out;
    out.clear();
    ASSERT_TRUE(HTTPRequestWriter::writeHead("GET", "/", "1.0", {}, out));
    EXPECT_EQ(out, "GET / HTTP/1.0\r\n\r\n");
}

TEST(HTTPRequestWriterTest, PartsThatWouldBreakTheHeadAreRefused) {
    struct Row {
        const char* name;
        std::string method;
        std::string target;
        HTTPRequestWriter::HeaderTable headers;
    };
    const Row rows[] = {
        {"empty method", "", "/", {}},
        {"empty target", "GET", "", {}},
        {"space in the target", "GET", "/a b", {}},
        {"CRLF in the target", "GET", "/a\r\nX: y", {}},
        {"space in the method", "G T", "/", {}},
        {"CR in a value", "GET", "/", {{"A", "x\rInjected: 1"}}},
        {"LF in a value", "GET", "/", {{"A", "x\nInjected: 1"}}},
        {"NUL in a value", "GET", "/", {{"A", std::string("x\0y", 3)}}},
        {"colon in a name", "GET", "/", {{"A:B", "x"}}},
        {"blank in a name", "GET", "/", {{"A B", "x"}}},
        {"empty name", "GET", "/", {{"", "x"}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string out = "unchanged";
        EXPECT_FALSE(HTTPRequestWriter::writeHead(r.method, r.target, "1.1", r.headers, out));
        EXPECT_EQ(out, "unchanged");
    }
}

TEST(HTTPRequestWriterTest, HostCarriesThePortUnlessItIsTheDefault) {
    struct Row {
        const char* host;
        int port;
        int defaultPort;
        const char* value;
    };
    const Row rows[] = {
        {"example.test", 80, 80, "example.test"},
        {"example.test", 8080, 80, "example.test:8080"},
        {"example.test", 443, 443, "example.test"},
        {"example.test", 80, 443, "example.test:80"},
        {"example.test", -1, 80, "example.test"},
        {"example.test", 0, 80, "example.test"},
        {"example.test", 65536, 80, "example.test"},
        {"127.0.0.1", 65535, 80, "127.0.0.1:65535"},
        {"::1", 8443, 443, "[::1]:8443"},
        {"fe80::1", 443, 443, "[fe80::1]"},
        {"[::1]", 81, 80, "[::1]:81"},
        {"", 81, 80, ":81"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.host) + " " + std::to_string(r.port));
        EXPECT_EQ(HTTPRequestWriter::hostValue(r.host, r.port, r.defaultPort), r.value);
    }
}

}  // namespace
