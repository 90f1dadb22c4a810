#include "net/aio/http_response_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "net/aio/http_error.h"

namespace {

using knet::aio::HTTPResponseParser;
namespace http = knet::aio::http;

int32_t parse(const std::string& text, HTTPResponseParser::Head& head) {
    return HTTPResponseParser::parseHead(text.data(), static_cast<int32_t>(text.size()), head);
}

struct StatusCase {
    const char* name;
    const char* statusLine;  // without its "\r\n"
    int32_t result;
    int32_t status;
    int32_t subStatus;
    int32_t majorVersion;  // -1: not two numbers
    int32_t minorVersion;
};

const StatusCase kStatusCases[] = {
    {"plain", "HTTP/1.1 200 OK", 0, 200, 0, 1, 1},
    {"no reason phrase", "HTTP/1.1 204", 0, 204, 0, 1, 1},
    {"sub-status after a dot", "HTTP/1.1 401.2 Unauthorized", 0, 401, 2, 1, 1},
    {"sub-status after a dash", "HTTP/1.0 404-13 Not Found", 0, 404, 13, 1, 0},
    {"version 1.0", "HTTP/1.0 302 Found", 0, 302, 0, 1, 0},
    {"empty reason after the space", "HTTP/1.1 500 ", 0, 500, 0, 1, 1},
    {"token of 15 characters", "HTTP/1.1 401.123456789", 0, 401, 123456789, 1, 1},
    // The version is read when it is two numbers, and the line either way.
    {"version without a minor", "HTTP/2 200 OK", 0, 200, 0, -1, -1},
    {"version that is not numbers", "HTTP/x.y 200 OK", 0, 200, 0, -1, -1},
    {"version with a nine-digit minor", "HTTP/1.123456789 200 OK", 0, 200, 0, 1, 123456789},
    {"version with a ten-digit minor", "HTTP/1.1234567890 200 OK", 0, 200, 0, -1, -1},
    {"version with an empty minor", "HTTP/1. 200 OK", 0, 200, 0, -1, -1},
    {"version with a third number", "HTTP/1.1.1 200 OK", 0, 200, 0, -1, -1},
    {"not HTTP", "FOO/1.1 200 OK", http::kMalformed, 0, 0, 0, 0},
    {"lower-case protocol", "http/1.1 200 OK", http::kMalformed, 0, 0, 0, 0},
    {"no space after the version", "HTTP/1.1200 OK", http::kMalformed, 0, 0, 0, 0},
    {"no version", "HTTP/ 200 OK", http::kMalformed, 0, 0, 0, 0},
    {"letters as status", "HTTP/1.1 abc OK", http::kMalformed, 0, 0, 0, 0},
    {"two-digit status", "HTTP/1.1 20 OK", http::kMalformed, 0, 0, 0, 0},
    {"four-digit status", "HTTP/1.1 2000 OK", http::kMalformed, 0, 0, 0, 0},
    {"negative status", "HTTP/1.1 -200 OK", http::kMalformed, 0, 0, 0, 0},
    {"sub-status without digits", "HTTP/1.1 401. x", http::kMalformed, 0, 0, 0, 0},
    {"token over 15 characters", "HTTP/1.1 401.1234567890 x", http::kMalformed, 0, 0, 0, 0},
    {"only the protocol", "HTTP/1.1", http::kMalformed, 0, 0, 0, 0},
    {"empty status line", "", http::kMalformed, 0, 0, 0, 0},
};

TEST(HTTPResponseParserTest, StatusLines) {
    for (const StatusCase& c : kStatusCases) {
        SCOPED_TRACE(c.name);
        HTTPResponseParser::Head head;
        const std::string text = std::string(c.statusLine) + "\r\nContent-Length: 0\r\n\r\n";
        EXPECT_EQ(parse(text, head), c.result);
        if (c.result != 0) continue;
        EXPECT_EQ(head.statusCode, c.status);
        EXPECT_EQ(head.subStatusCode, c.subStatus);
        EXPECT_EQ(head.majorVersion, c.majorVersion);
        EXPECT_EQ(head.minorVersion, c.minorVersion);
        EXPECT_EQ(head.length, static_cast<int32_t>(text.size()));
    }
}

TEST(HTTPResponseParserTest, HeaderLinesAreStoredExactlyAsNamed) {
    HTTPResponseParser::Head head;
    const std::string text =
        "HTTP/1.1 200 OK\r\n"
        "content-length: 7\r\n"
        "X-Empty:\r\n"
        "X-Blank:   \r\n"
        "X-NoSpace:value\r\n"
        "X-Padded: \t padded value \t\r\n"
        "X-Repeated: first\r\n"
        "X-Repeated: second\r\n"
        "x-secret-key-id: k1\r\n"
        "Name With Space: yes\r\n"
        "\r\nBODY";
    ASSERT_EQ(parse(text, head), 0);
    EXPECT_EQ(head.length, static_cast<int32_t>(text.size() - 4));
    const HTTPResponseParser::HeaderTable expected = {
        {"content-length", "7"},
        {"X-Empty", ""},
        {"X-Blank", ""},
        {"X-NoSpace", "value"},
        {"X-Padded", "padded value"},
        {"X-Repeated", "second"},
        {"secret-key-id", "k1"},
        {"Name With Space", "yes"},
    };
    EXPECT_EQ(head.headers, expected);
    EXPECT_EQ(head.headers.count("Content-Length"), 0u);
}

TEST(HTTPResponseParserTest, ALineWithoutColonEndsTheHeaderLines) {
    HTTPResponseParser::Head head;
    ASSERT_EQ(parse("HTTP/1.1 200 OK\r\nA: 1\r\nno colon here\r\nContent-Length: 3\r\n\r\n", head),
              0);
    EXPECT_EQ(head.headers, (HTTPResponseParser::HeaderTable{{"A", "1"}}));
    ASSERT_EQ(parse("HTTP/1.1 200 OK\r\n: empty name\r\nB: 2\r\n\r\n", head), 0);
    EXPECT_TRUE(head.headers.empty());
}

TEST(HTTPResponseParserTest, IncompleteAndBrokenLineEnds) {
    HTTPResponseParser::Head head;
    const std::string full = "HTTP/1.1 200 OK\r\nA: 1\r\n\r\n";
    for (size_t n = 0; n < full.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(HTTPResponseParser::parseHead(full.data(), static_cast<int32_t>(n), head),
                  http::kNeedMore);
    }
    EXPECT_EQ(parse(full, head), 0);
    EXPECT_EQ(parse("HTTP/1.1 200 OK\nA: 1\r\n\r\n", head), http::kMalformed);
    EXPECT_EQ(parse("HTTP/1.1 200 OK\r\nA: 1\n\r\n", head), http::kMalformed);
    EXPECT_EQ(parse("HTTP/1.1 200 OK\r\nA: 1\r\n\n", head), http::kMalformed);
    EXPECT_EQ(parse("HTTP/1.1 abc OK\r\n", head), http::kMalformed);  // known bad before the end
}

// Lines and heads at their bounds, one byte under, at and over.
TEST(HTTPResponseParserTest, LineAndHeadBounds) {
    constexpr int32_t kLine = HTTPResponseParser::kMaxLineBytes;
    constexpr int32_t kHead = HTTPResponseParser::kMaxHeadBytes;
    const std::string status = "HTTP/1.1 200 OK\r\n";
    auto lineOf = [](int32_t length) {
        return "X: " + std::string(static_cast<size_t>(length - 3), 'v');
    };
    struct Row {
        const char* name;
        std::string text;
        int32_t result;
    };
    // A head made of header lines of 1000 bytes, padded to exactly `total`.
    auto headOf = [&](int32_t total) {
        std::string text = status;
        int i = 0;
        while (static_cast<int32_t>(text.size()) + 1002 + 2 <= total) {
            const std::string name = "H" + std::to_string(i++);
            text += name + ": " + std::string(1000 - 3 - name.size(), 'a') + "\r\n";
        }
        const int32_t left = total - static_cast<int32_t>(text.size()) - 2;
        if (left >= 6) text += "P: " + std::string(static_cast<size_t>(left - 5), 'p') + "\r\n";
        text += "\r\n";
        return text;
    };
    const Row rows[] = {
        {"line one under the bound", status + lineOf(kLine - 1) + "\r\n\r\n", 0},
        {"line at the bound", status + lineOf(kLine) + "\r\n\r\n", 0},
        {"line over the bound", status + lineOf(kLine + 1) + "\r\n\r\n", http::kHeaderLineTooLong},
        {"incomplete line over the bound", status + lineOf(kLine + 2), http::kHeaderLineTooLong},
        {"incomplete line at the bound", status + lineOf(kLine) + "\r", http::kNeedMore},
        {"head one under the bound", headOf(kHead - 1), 0},
        {"head at the bound", headOf(kHead), 0},
        {"head over the bound", headOf(kHead + 1), http::kHeadTooLarge},
        {"incomplete head at the bound", headOf(kHead).substr(0, static_cast<size_t>(kHead - 1)),
         http::kNeedMore},
        {"incomplete head over the bound",
         headOf(kHead + 200).substr(0, static_cast<size_t>(kHead)), http::kHeadTooLarge},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        HTTPResponseParser::Head head;
        EXPECT_EQ(parse(r.text, head), r.result);
        if (r.result == 0) {
            EXPECT_EQ(head.length, static_cast<int32_t>(r.text.size()));
        }
    }
    // The header values themselves are kept whole, however long.
    HTTPResponseParser::Head head;
    ASSERT_EQ(parse(status + lineOf(kLine) + "\r\n\r\n", head), 0);
    EXPECT_EQ(head.headers["X"].size(), static_cast<size_t>(kLine - 3));
}

struct LengthCase {
    const char* text;
    bool ok;
    int64_t value;
};

const LengthCase kLengthCases[] = {
    {"0", true, 0},
    {"100", true, 100},
    {"2147483647", true, 2147483647LL},
    {"2147483648", true, 2147483648LL},
    {"4294967295", true, 4294967295LL},
    {"4294967296", true, 4294967296LL},
    {"0004294967297", true, 4294967297LL},
    {"9223372036854775807", true, INT64_MAX},
    {"9223372036854775808", false, 0},
    {"18446744073709551616", false, 0},
    {"-1", false, 0},
    {"-2147483648", false, 0},
    {"+5", false, 0},
    {" 5", false, 0},
    {"5 ", false, 0},
    {"5,5", false, 0},
    {"0x10", false, 0},
    {"1e3", false, 0},
    {"", false, 0},
};

TEST(HTTPResponseParserTest, ContentLengthIsDecimalDigitsBelowTwoToThe63) {
    for (const LengthCase& c : kLengthCases) {
        SCOPED_TRACE(c.text);
        int64_t value = -7;
        EXPECT_EQ(HTTPResponseParser::parseContentLength(c.text, value), c.ok);
        EXPECT_EQ(value, c.ok ? c.value : -7);
    }
}

}  // namespace
