#include "net/utils/url.h"

#include <gtest/gtest.h>

#include <utility>

#include "tests/support/log_capture.h"

namespace {

using namespace knet::utils;

const char kUnset[] = "<unset>";

enum class Splitter { Http, Rtsp, Plain };

struct UrlCase {
    const char* name;
    Splitter splitter;
    std::string url;
    bool ok;
    std::string host;  // kUnset: left as the caller set it
    int port;          // -1: left as the caller set it
    std::string path;
    std::string log;  // the one line logged, empty for none
};

bool split(Splitter splitter, const std::string& url, std::string* host, int* port,
           std::string* path) {
    switch (splitter) {
        case Splitter::Http: return parseUrl(url, host, port, path);
        case Splitter::Rtsp: return parseRtspUrl(url, host, port, path);
        case Splitter::Plain: return splitUrl(url, host, port, path);
    }
    return false;
}

std::string logLine(const std::string& text) {
    return text.empty() ? "" : "NetWork: " + text + "\n";
}

const UrlCase kUrlCases[] = {
    // What callers give.
    {"name_port_path", Splitter::Http, "http://camera:8080/live?x=1", true, "http://camera", 8080,
     "/live?x=1", ""},
    {"https_name", Splitter::Http, "https://camera:8443/a", true, "https://camera", 8443, "/a", ""},
    {"https_ipv4_keeps_scheme", Splitter::Http, "https://10.0.0.5:8443/", true, "https://10.0.0.5",
     8443, "/", ""},
    {"http_ipv4_no_port", Splitter::Http, "http://192.168.1.2/a", true, "http://192.168.1.2", -1,
     "/a", ""},
    {"host_only", Splitter::Http, "http://camera", true, "http://camera", -1, kUnset, ""},
    {"port_no_path", Splitter::Http, "https://h:443", true, "https://h", 443, kUnset, ""},
    {"colon_in_path", Splitter::Http, "http://host/a:b", true, "http://host", -1, "/a:b", ""},
    {"rtsp", Splitter::Rtsp, "rtsp://10.0.0.1:554/stream", true, "rtsp://10.0.0.1", 554, "/stream",
     ""},
    {"rtsp_name", Splitter::Rtsp, "rtsp://nvr/ch1", true, "rtsp://nvr", -1, "/ch1", ""},
    // Prefixes.
    {"upper_case_prefix", Splitter::Http, "HTTP://host/", false, kUnset, -1, kUnset,
     "Incomplete or incorrect prefix"},
    {"other_scheme", Splitter::Http, "ftp://host/", false, kUnset, -1, kUnset,
     "Incomplete or incorrect prefix"},
    {"rtsp_to_http", Splitter::Http, "rtsp://host/", false, kUnset, -1, kUnset,
     "Incomplete or incorrect prefix"},
    {"http_to_rtsp", Splitter::Rtsp, "http://host/", false, kUnset, -1, kUnset,
     "Incomplete or incorrect prefix"},
    {"empty_to_http", Splitter::Http, "", false, kUnset, -1, kUnset,
     "Incomplete or incorrect prefix"},
    {"empty", Splitter::Plain, "", false, kUnset, -1, kUnset, "uri is null"},
    // Hosts.
    {"scheme_only", Splitter::Http, "http://", false, kUnset, -1, kUnset, "domain is null"},
    {"empty_host_with_port", Splitter::Http, "http://:80/", false, kUnset, -1, kUnset,
     "domain is null"},
    {"unbracketed_ipv6", Splitter::Http, "http://::1/", false, kUnset, -1, kUnset,
     "domain is null"},
    {"no_scheme_at_all", Splitter::Plain, "camera", false, kUnset, -1, kUnset, "domain is null"},
    {"bracketed_ipv6", Splitter::Http, "http://[::1]:80/", false, "http://[", -1, kUnset,
     "Invalid port: :1]:80"},
    // Ports.
    {"empty_port", Splitter::Http, "http://host:/x", false, "http://host", -1, kUnset,
     "after \":\", port is null"},
    {"digits_then_letters", Splitter::Http, "http://host:80ab/x", true, "http://host", 80, "/x",
     ""},
    {"letters", Splitter::Http, "http://host:abc/x", false, "http://host", -1, kUnset,
     "Invalid port: abc"},
    {"blank_and_plus", Splitter::Http, "http://h: +12/", true, "http://h", 12, "/", ""},
    {"negative", Splitter::Http, "http://h:-5/", true, "http://h", -5, "/", ""},
    {"zero", Splitter::Http, "http://h:0/", true, "http://h", 0, "/", ""},
    {"above_65535", Splitter::Http, "http://h:70000/", true, "http://h", 70000, "/", ""},
    {"int_max", Splitter::Http, "http://h:2147483647/", true, "http://h", 2147483647, "/", ""},
    {"int_max_plus_one", Splitter::Http, "http://h:2147483648/", false, "http://h", -1, kUnset,
     "Invalid port: 2147483648"},
    {"int_min", Splitter::Http, "http://h:-2147483648/", true, "http://h", -2147483647 - 1, "/",
     ""},
    {"int_min_minus_one", Splitter::Http, "http://h:-2147483649/", false, "http://h", -1, kUnset,
     "Invalid port: -2147483649"},
    {"twenty_digits", Splitter::Http, "http://h:99999999999999999999/", false, "http://h", -1,
     kUnset, "Invalid port: 99999999999999999999"},
    {"sign_only", Splitter::Http, "http://h:+/", false, "http://h", -1, kUnset, "Invalid port: +"},
    {"two_signs", Splitter::Http, "http://h:--1/", false, "http://h", -1, kUnset,
     "Invalid port: --1"},
    // A password in the authority must not reach the log.
    {"user_info", Splitter::Http, "http://admin:secret@camera/live", false, "http://admin", -1,
     kUnset, "Invalid port: ***@camera"},
    {"user_info_with_port", Splitter::Rtsp, "rtsp://admin:p@ss@nvr:554/ch1", false, "rtsp://admin",
     -1, kUnset, "Invalid port: ***@nvr:554"},
};

class UrlSplitTest : public testing::TestWithParam<UrlCase> {};

TEST_P(UrlSplitTest, SplitsOrRefusesWithItsLogLine) {
    const UrlCase& c = GetParam();
    halvo::test::LogCapture capture;
    std::string host = kUnset;
    int port = -1;
    std::string path = kUnset;
    EXPECT_EQ(split(c.splitter, c.url, &host, &port, &path), c.ok);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(capture.take(), logLine(c.log));
}

INSTANTIATE_TEST_SUITE_P(Urls, UrlSplitTest, testing::ValuesIn(kUrlCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UrlSplitOutputsTest, AnOutputNotAskedForIsNeitherCheckedNorWritten) {
    halvo::test::LogCapture capture;
    std::string path;
    // Without a port output the empty port text is no fault.
    EXPECT_TRUE(parseUrl("http://host:/x", nullptr, nullptr, &path));
    EXPECT_EQ(path, "/x");
    // Without a host output the empty host is no fault.
    int port = -1;
    EXPECT_TRUE(parseUrl("http://:80/", nullptr, &port, nullptr));
    EXPECT_EQ(port, 80);
    std::string host;
    EXPECT_TRUE(parseRtspUrl("rtsp://nvr:bad/ch", &host, nullptr, nullptr));
    EXPECT_EQ(host, "rtsp://nvr");
    EXPECT_TRUE(splitUrl("http://a/b", nullptr, nullptr, nullptr));
    EXPECT_EQ(capture.take(), "");
}

TEST(UrlSplitOutputsTest, AnOverlongPortTextIsLoggedCut) {
    halvo::test::LogCapture capture;
    const std::string junk(1000, 'x');
    int port = -1;
    EXPECT_FALSE(parseUrl("http://h:" + junk + "/", nullptr, &port, nullptr));
    EXPECT_EQ(port, -1);
    const std::string logged = capture.take();
    EXPECT_NE(logged.find("NetWork: Invalid port: " + std::string(64, 'x') + "\n"),
              std::string::npos);
    EXPECT_EQ(logged.find(std::string(65, 'x')), std::string::npos);
}

TEST(DefaultPortOfUrlTest, RecognisesSchemesInAnyCase) {
    struct {
        std::string url;
        int port;
        size_t restOffset;
    } const cases[] = {
        {"http://host/", 80, 7},
        {"HTTP://host/", 80, 7},
        {"https://h", 443, 8},
        {"HtTpS://h", 443, 8},
        {"rtsp://x", 554, 7},
        {"RTSP://", 554, 7},
        {"http://", 80, 7},
        {"http:/", -1, 0},
        {"https:/", -1, 0},
        {"ftp://x", -1, 0},
        {"", -1, 0},
        {"10.0.0.1:80", -1, 0},
    };
    for (const auto& c : cases) {
        int port = 12345;
        EXPECT_EQ(defaultPortOfUrl(c.url, &port), c.url.c_str() + c.restOffset) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_EQ(defaultPortOfUrl(c.url, nullptr), c.url.c_str() + c.restOffset) << c.url;
        EXPECT_EQ(defaultPortOfUrl(c.url), c.url.c_str() + c.restOffset) << c.url;
    }
}

TEST(SplitHostPortTest, ReadsHostAndPortWithDefaults) {
    struct {
        std::string address;
        int defaultPort;
        std::string host;
        int port;
    } const cases[] = {
        {"10.0.0.1:5060", 443, "10.0.0.1", 5060},
        {"rtsp://10.0.0.1", 80, "10.0.0.1", 554},
        {"10.0.0.1", 80, "10.0.0.1", 80},
        {":8080", 80, "", 80},
        {"http://camera/live", 8000, "camera/live", 80},
        {"HTTPS://camera:8443", 80, "camera", 8443},
        {"https://camera", 1, "camera", 443},
        {"camera:-1", 7, "camera", 7},
        {"camera:123456", 7, "camera", 12345},
        {"camera:abc", 7, "camera", 7},
        {"camera:", 9, "camera", 9},
        {"", 9, "", 9},
        {std::string(70, 'a') + ":99", 5, std::string(64, 'a'), 5},
        {std::string(64, 'b') + ":99", 5, std::string(64, 'b'), 99},
    };
    for (const auto& c : cases) {
        std::string host = kUnset;
        int port = -100;
        splitHostPort(c.address, c.defaultPort, &host, &port);
        EXPECT_EQ(host, c.host) << c.address;
        EXPECT_EQ(port, c.port) << c.address;
    }
}

TEST(SplitHostPortTest, DoesNothingWithoutBothOutputs) {
    std::string host = kUnset;
    int port = -100;
    splitHostPort("camera:80", 1, &host, nullptr);
    splitHostPort("camera:80", 1, nullptr, &port);
    EXPECT_EQ(host, kUnset);
    EXPECT_EQ(port, -100);
}

// Only a bare IPv6 address gains brackets in a URL.
TEST(UrlHostTest, BracketsABareIpv6AddressOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"::1", "[::1]"},
        {"2001:db8::8", "[2001:db8::8]"},
        {"[::1]", "[::1]"},
        {"10.0.0.5", "10.0.0.5"},
        {"vms.example.com", "vms.example.com"},
        {"", ""},
    };
    for (const auto& [host, inUrl] : cases) EXPECT_EQ(urlHost(host), inUrl) << host;
}

}  // namespace
