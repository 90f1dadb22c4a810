#include "net/aio/http_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/aio/aio_error.h"
#include "net/aio/http_chunk_decoder.h"
#include "net/aio/http_error.h"
#include "net/aio/http_response_parser.h"
#include "net/aio/udt_error.h"
#include "tests/net/aio/http_fake_transport.h"
#include "tests/support/log_capture.h"
#include "util/container/system_buffer.h"

namespace {

using knet::aio::HTTPClient;
using knet::aio::HTTPClientCallbacks;
namespace http = knet::aio::http;
using halvo::test::FakeHttpTransport;

// What the caller of a client saw.
struct Outcome {
    std::string data;
    int dataCalls = 0;
    std::vector<int> errors;
    // For each error: the connection had been ended when it was reported.
    std::vector<bool> closedAtError;
    int closes = 0;
    int64_t status = 0;
};

// A client over a fake transport, with recording callbacks.
class Exchange {
public:
    explicit Exchange(int32_t type = HTTPClient::kTransportTCP, const char* host = "example.test",
                      int port = 80)
        : transport(std::make_shared<FakeHttpTransport>()),
          client(HTTPClient::createWithTransport(type, transport)) {
        transport->setAddress(host, port);
        HTTPClientCallbacks cb;
        cb.onData = [this](const char* data, int length) {
            if (data) out.data.append(data, static_cast<size_t>(length));
            ++out.dataCalls;
            if (onData) onData(data, length);
        };
        cb.onError = [this](int code) {
            out.errors.push_back(code);
            out.closedAtError.push_back(transport->closes > 0);
        };
        EXPECT_EQ(client->setCallbacks(cb, false), nullptr);
    }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // Sends a request and clears what it wrote.
    void request(const std::string& method = "GET", const std::string& url = "/x",
                 const std::string& body = std::string()) {
        ASSERT_EQ(client->sendRequest(method, url, body.data(), static_cast<int64_t>(body.size())),
                  nullptr);
        sentHead = transport->takeSent();
    }
    // Feeds `response` in pieces of `fragment` bytes.
    Outcome feed(const std::string& response, size_t fragment) {
        for (size_t at = 0; at < response.size(); at += fragment) {
            transport->feed(response.substr(at, fragment));
        }
        out.closes = transport->closes;
        out.status = client->getStatusCode();
        return out;
    }

    std::shared_ptr<FakeHttpTransport> transport;
    std::shared_ptr<HTTPClient> client;
    Outcome out;
    std::string sentHead;
    std::function<void(const char*, int)> onData;
};

int64_t statusOf(int32_t status, int32_t sub = 0) {
    return static_cast<int64_t>((static_cast<uint64_t>(sub) << 32) | static_cast<uint32_t>(status));
}

struct ResponseCase {
    const char* name;
    const char* method;
    bool keepAlive;
    std::string response;
    // Expected outcome; dataCalls < 0: any number (bodies passed on as they come).
    std::string data;
    int dataCalls;
    std::vector<int> errors;
    int closes;
    int64_t status;
};

std::string sized(const std::string& body, const std::string& extraHeaders = std::string()) {
    return "HTTP/1.1 200 OK\r\n" + extraHeaders + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

std::vector<ResponseCase> responseCases() {
    const std::string longLine =
        "X-Long: " + std::string(knet::aio::HTTPResponseParser::kMaxLineBytes, 'v');
    std::string manyHeaders = "HTTP/1.1 200 OK\r\n";
    for (int i = 0;
         manyHeaders.size() <= static_cast<size_t>(knet::aio::HTTPResponseParser::kMaxHeadBytes);
         ++i) {
        manyHeaders += "X-H" + std::to_string(i) + ": " + std::string(200, 'h') + "\r\n";
    }
    manyHeaders += "\r\n";
    // A line that would pass the line bound only after the head bound: the
    // head bound is met first, however the bytes come.
    std::string lateLongLine = "HTTP/1.1 200 OK\r\n";
    while (lateLongLine.size() < 60000) lateLongLine += "X-F: " + std::string(200, 'f') + "\r\n";
    lateLongLine += "X-Late: " + std::string(9000, 'l') + "\r\n\r\n";
    const std::string hundred(100, 'p');
    // clang-format off
    return {
        {"sized body", "GET", true, sized("hello"), "hello", 1, {}, 0, statusOf(200)},
        {"empty sized body", "GET", true, sized(""), "", 1, {}, 0, statusOf(200)},
        {"sized body, then the connection ends (no keep-alive)", "GET", false, sized("hello"), "hello",
         1, {}, 1, statusOf(200)},
        {"bytes after a sized body are not passed on", "GET", true, sized("hello") + "EXTRA", "hello", 1,
         {}, 1, statusOf(200)},
        {"chunked hello in 15 bytes", "GET", true,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "hello", 1, {},
         0, statusOf(200)},
        {"chunked with extensions and trailer", "GET", true,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n4;a=b\r\nWiki\r\n5\r\npedia\r\n0\r\n"
         "Expires: never\r\n\r\n",
         "Wikipedia", 1, {}, 0, statusOf(200)},
        {"chunked wins over Content-Length", "GET", true,
         "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
         "ok", 1, {}, 0, statusOf(200)},
        {"chunk size without hex digit", "GET", true,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n", "", 0,
         {http::kMalformed}, 1, statusOf(200)},
        {"chunk without its line end", "GET", true,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nokXX0\r\n\r\n", "", 0,
         {http::kMalformed}, 1, statusOf(200)},
        {"chunked body over the limit", "GET", true,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n800001\r\nabc", "", 0,
         {http::kChunkBuffer}, 1, statusOf(200)},
        // Held until the connection ends (see BodyUntilTheEnd...).
        {"body of unknown length", "GET", true, "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nstreamed bytes",
         "", 0, {}, 0, statusOf(200)},
        {"PUT answer passed on as it comes", "PUT", true, sized(hundred), hundred, -1, {}, 0,
         statusOf(200)},
        {"status with sub-status", "GET", true,
         "HTTP/1.1 401.2 Unauthorized\r\nContent-Length: 4\r\n\r\ndeny", "deny", 1, {}, 0,
         statusOf(401, 2)},
        {"empty header value is a header", "GET", true,
         "HTTP/1.1 200 OK\r\nX-Empty:\r\nContent-Length: 3\r\n\r\nabc", "abc", 1, {}, 0, statusOf(200)},
        {"a line without colon ends the headers", "GET", true,
         "HTTP/1.1 200 OK\r\nno colon\r\nContent-Length: 3\r\n\r\nabc", "", 0, {}, 0, statusOf(200)},
        {"lower-case content-length is not the length", "GET", true,
         "HTTP/1.1 200 OK\r\ncontent-length: 3\r\n\r\nabc", "", 0, {}, 0, statusOf(200)},
        {"Content-Length with a sign", "GET", true, "HTTP/1.1 200 OK\r\nContent-Length: +3\r\n\r\nabc",
         "", 0, {http::kBadContentLength}, 1, statusOf(200)},
        {"negative Content-Length", "GET", true, "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nabc", "",
         0, {http::kBadContentLength}, 1, statusOf(200)},
        {"Content-Length over 63 bits", "GET", true,
         "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775808\r\n\r\nabc", "", 0,
         {http::kBadContentLength}, 1, statusOf(200)},
        {"status line that is not HTTP", "GET", true, "SIP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n", "", 0,
         {http::kMalformed}, 1, 0},
        {"status that is not a number", "GET", true, "HTTP/1.1 OK\r\nContent-Length: 0\r\n\r\n", "", 0,
         {http::kMalformed}, 1, 0},
        {"header line over its bound", "GET", true,
         "HTTP/1.1 200 OK\r\n" + longLine + "x\r\nContent-Length: 0\r\n\r\n", "", 0,
         {http::kHeaderLineTooLong}, 1, 0},
        {"head over its bound", "GET", true, manyHeaders, "", 0, {http::kHeadTooLarge}, 1, 0},
        {"long line past the head bound", "GET", true, lateLongLine, "", 0, {http::kHeadTooLarge}, 1, 0},
        // A line end without its CR is refused wherever the head is split.
        {"bare LF after the status line", "GET", true, "HTTP/1.1 200 OK\nContent-Length: 0\n\r\n", "",
         0, {http::kMalformed}, 1, 0},
        {"bare LF after a header line", "GET", true,
         "HTTP/1.1 200 OK\r\nX-A: 1\nContent-Length: 0\r\n", "", 0, {http::kMalformed}, 1,
         0},
        {"bare LF as the blank line", "GET", true, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\nok", "", 0,
         {http::kMalformed}, 1, 0},
        {"bare LF throughout", "GET", true, "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", "", 0,
         {http::kMalformed}, 1, 0},
        {"bare LF ending a line over its bound", "GET", true,
         "HTTP/1.1 200 OK\r\n" + longLine + "xx\n\r\n", "", 0, {http::kHeaderLineTooLong}, 1, 0},
        {"answer to HEAD has no body", "HEAD", true, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", "",
         1, {}, 0, statusOf(200)},
        {"204 has no body", "GET", true, "HTTP/1.1 204 No Content\r\n\r\n", "", 1, {}, 0, statusOf(204)},
        {"interim 100 before the answer", "GET", true, "HTTP/1.1 100 Continue\r\n\r\n" + sized("done"),
         "done", 1, {}, 0, statusOf(200)},
        {"server says close", "GET", true, sized("bye", "Connection: close\r\n"), "bye", 1, {}, 1,
         statusOf(200)},
        // Lengths past 32 bits: the body is awaited (GET) or passed on (PUT).
        {"GET awaits a body of 2^31-1", "GET", true,
         "HTTP/1.1 200 OK\r\nContent-Length: 2147483647\r\n\r\nabc", "", 0, {}, 0, statusOf(200)},
        {"GET awaits a body of 2^31", "GET", true,
         "HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\nabc", "", 0, {}, 0, statusOf(200)},
        {"PUT passes on the start of a body of 2^32", "PUT", true,
         "HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\nabc", "abc", -1, {}, 0, statusOf(200)},
        {"PUT passes on the start of a body of 2^32+1", "PUT", true,
         "HTTP/1.1 200 OK\r\nContent-Length: 4294967297\r\n\r\nabc", "abc", -1, {}, 0, statusOf(200)},
    };
    // clang-format on
}

// Every response is fed whole and split at every power-of-two fragment size,
// with the same outcome.
TEST(HTTPClientTest, ResponsesWholeAndAtEveryFragmentSize) {
    for (const ResponseCase& c : responseCases()) {
        SCOPED_TRACE(c.name);
        std::vector<size_t> fragments = {c.response.size()};
        for (size_t f = 1; f < c.response.size(); f *= 2)
            fragments.push_back(f);
        for (size_t fragment : fragments) {
            SCOPED_TRACE("fragment " + std::to_string(fragment));
            Exchange ex;
            if (c.keepAlive) ex.client->setHeader("Connection", "keep-alive");
            ex.request(c.method);
            const Outcome out = ex.feed(c.response, fragment);
            EXPECT_EQ(out.data, c.data);
            if (c.dataCalls >= 0) {
                EXPECT_EQ(out.dataCalls, c.dataCalls);
            }
            EXPECT_EQ(out.errors, c.errors);
            EXPECT_EQ(out.closedAtError, std::vector<bool>(out.errors.size(), true));
            EXPECT_EQ(out.closes, c.closes);
            EXPECT_EQ(out.status, c.status);
        }
    }
}

TEST(HTTPClientTest, ResponseHeadersAndQueries) {
    Exchange ex;
    ex.request();
    ex.feed(
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nx-secret-key-id: k7\r\nX-Secret-Key-Id: "
        "k8\r\n\r\n0\r\n\r\n",
        1000);
    EXPECT_TRUE(ex.client->isChunked());
    EXPECT_TRUE(ex.client->isSuccess());
    EXPECT_EQ(ex.client->getHeader("secret-key-id"), "k7");
    EXPECT_EQ(ex.client->getHeader("X-Secret-Key-Id"), "k8");
    EXPECT_EQ(ex.client->getHeader("transfer-encoding"), "");
    EXPECT_EQ(ex.client->getResponse().size(), 3u);
}

TEST(HTTPClientTest, RequestHeadCarriesHostAndLength) {
    struct Row {
        int32_t type;
        const char* host;
        int port;
        const char* expectedHost;
    };
    const Row rows[] = {
        {HTTPClient::kTransportTCP, "example.test", 80, "Host: example.test\r\n"},
        {HTTPClient::kTransportTCP, "example.test", 8080, "Host: example.test:8080\r\n"},
        {HTTPClient::kTransportSSL, "example.test", 443, "Host: example.test\r\n"},
        {HTTPClient::kTransportSSL, "example.test", 80, "Host: example.test:80\r\n"},
        {HTTPClient::kTransportTCP, "::1", 8081, "Host: [::1]:8081\r\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.expectedHost);
        Exchange ex(r.type, r.host, r.port);
        ex.request("POST", "/p?q=1", "12345");
        EXPECT_EQ(ex.sentHead.rfind("POST /p?q=1 HTTP/1.1\r\n", 0), 0u) << ex.sentHead;
        EXPECT_NE(ex.sentHead.find(r.expectedHost), std::string::npos) << ex.sentHead;
        EXPECT_NE(ex.sentHead.find("Content-Length: 5\r\n"), std::string::npos);
        EXPECT_EQ(ex.sentHead.substr(ex.sentHead.size() - 9), "\r\n\r\n12345");
    }
}

TEST(HTTPClientTest, AddedLengthFollowsEachRequestButTheCallersStays) {
    Exchange ex;
    ex.request("POST", "/a", "123");
    EXPECT_NE(ex.sentHead.find("Content-Length: 3\r\n"), std::string::npos);
    ex.request("POST", "/a", std::string(20000, 'b'));
    EXPECT_NE(ex.sentHead.find("Content-Length: 20000\r\n"), std::string::npos);
    ex.request("GET", "/a");
    EXPECT_EQ(ex.sentHead.find("Content-Length"), std::string::npos);
    ex.client->setHeader("Content-Length", "7");
    ex.request("PUT", "/a", "12");
    EXPECT_NE(ex.sentHead.find("Content-Length: 7\r\n"), std::string::npos);
}

TEST(HTTPClientTest, RequestsThatWouldBreakTheHeadAreRefused) {
    Exchange ex;
    ex.client->setHeader("X-Note", "a\r\nInjected: yes");
    EXPECT_EQ(kutil::errorCode(ex.client->sendRequest("GET", "/", nullptr, 0)), http::kBadRequest);
    ex.client->clearHeaders();
    EXPECT_EQ(kutil::errorCode(ex.client->sendRequest("GET", "/a b", nullptr, 0)),
              http::kBadRequest);
    EXPECT_EQ(kutil::errorCode(ex.client->sendRequest("GET", "/", nullptr, 4)), http::kBadRequest);
    EXPECT_EQ(kutil::errorCode(ex.client->sendRequest("GET", "/", "x", -1)), http::kBadRequest);
    EXPECT_EQ(ex.transport->takeSent(), "");
}

// A transport that does not block (UDT) takes what its send buffer has room
// for. The counted sends tell the caller how much of its bytes went, and
// the rest of a cut head goes first at the caller's next send, so that the
// peer gets the request whole, once, whatever the cuts.
TEST(HTTPClientTest, ShortTransportSendsAreCountedAndTheRequestArrivesWhole) {
    constexpr int kFull = knet::aio::error::udt::kSendBufferFull;
    constexpr int kInline = 100;     // goes out in one send with its head
    constexpr int kLarge = 40000;    // goes out in a send of its own
    struct Row {
        const char* name;
        int bodyBytes;
        // What the transport's sends take, for a head of `head` bytes.
        std::vector<int> (*takes)(int head);
        int firstCount;
        int firstError;
        // The request reaches the peer whole once the caller has sent the
        // rest (false: the link has ended).
        bool whole;
    };
    const Row rows[] = {
        {"head cut", kInline, [](int h) { return std::vector<int>{h - 7}; }, 0, 0, true},
        {"head cut to nothing", kInline, [](int) { return std::vector<int>{0}; }, 0, 0, true},
        {"inline body cut", kInline, [](int h) { return std::vector<int>{h + 30}; }, 30, 0, true},
        {"own body send cut", kLarge, [](int h) { return std::vector<int>{h, 1000}; }, 1000, 0,
         true},
        {"head and own body send cut", kLarge,
         [](int h) { return std::vector<int>{h - 1, 1000}; }, 0, 0, true},
        {"full at the body", kLarge, [](int h) { return std::vector<int>{h, kFull}; }, 0, 0, true},
        {"full at the head: nothing went, the request is asked again", kInline,
         [](int) { return std::vector<int>{kFull}; }, 0, kFull, true},
        {"the rest of a cut head meets a full buffer, then goes in parts", kInline,
         [](int) { return std::vector<int>{10, kFull, 5, 3}; }, 0, 0, true},
        {"the link ends at the body", kLarge,
         [](int h) { return std::vector<int>{h, knet::aio::error::kSocketError}; }, 0,
         knet::aio::error::kSocketError, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string body(static_cast<size_t>(r.bodyBytes), '\0');
        for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
        Exchange reference;
        reference.request("POST", "/", body);
        const std::string whole = reference.sentHead;
        const int head = static_cast<int>(whole.size()) - r.bodyBytes;

        Exchange ex;
        for (int take : r.takes(head)) ex.transport->takes.push_back(take);
        knet::aio::CountResult first =
            ex.client->sendRequestCounted("POST", "/", body.data(), r.bodyBytes);
        EXPECT_EQ(first.code(), r.firstError);
        EXPECT_EQ(first.count(), r.firstCount);
        // As a caller does: the request again while none started, then the
        // rest of its body raw.
        bool started = !first.failed();
        int taken = first.count();
        for (int round = 0; round < 10 && taken < r.bodyBytes; ++round) {
            knet::aio::CountResult next =
                started ? ex.client->sendRawCounted(body.data() + taken, r.bodyBytes - taken)
                        : ex.client->sendRequestCounted("POST", "/", body.data(), r.bodyBytes);
            if (next.failed() && next.code() != kFull) break;
            if (next.failed()) continue;
            started = true;
            taken += next.count();
        }
        if (r.whole) {
            EXPECT_EQ(taken, r.bodyBytes);
            EXPECT_EQ(ex.transport->takeSent(), whole);
        }
    }
}

// The stream request and the raw stream bytes after it, through the plain
// sends: the rest of a cut head still goes first, a new request waits for
// it, and it goes with the connection.
TEST(HTTPClientTest, TheRestOfACutHeadGoesBeforeAnythingElse) {
    constexpr int kFull = knet::aio::error::udt::kSendBufferFull;
    Exchange reference;
    reference.request("POST", "/stream");
    const std::string streamHead = reference.sentHead;
    reference.request("GET", "/next");
    const std::string nextHead = reference.sentHead;

    Exchange ex;
    ex.transport->takes = {12};
    ASSERT_EQ(ex.client->sendRequest("POST", "/stream", nullptr, 0), nullptr);
    EXPECT_EQ(ex.client->sendRaw("data", 4), nullptr);
    EXPECT_EQ(ex.transport->takeSent(), streamHead + "data");

    ex.transport->takes = {12, kFull};
    ASSERT_EQ(ex.client->sendRequest("POST", "/stream", nullptr, 0), nullptr);
    EXPECT_EQ(kutil::errorCode(ex.client->sendRequest("GET", "/next", nullptr, 0)), kFull);
    EXPECT_EQ(kutil::errorCode(ex.client->sendRequest("GET", "/next", nullptr, 0)), 0);
    EXPECT_EQ(ex.transport->takeSent(), streamHead + nextHead);

    ex.transport->takes = {12};
    ASSERT_EQ(ex.client->sendRequest("POST", "/stream", nullptr, 0), nullptr);
    ASSERT_EQ(ex.client->disconnect(), nullptr);
    ASSERT_EQ(ex.client->setServer("example.test", 80), nullptr);
    EXPECT_EQ(ex.client->sendRaw("x", 1), nullptr);
    EXPECT_EQ(ex.transport->takeSent(), streamHead.substr(0, 12) + "x");

    // Without a count, a body the transport took only part of is a failure.
    ex.transport->takes = {static_cast<int>(streamHead.size()) + 2, kFull};
    EXPECT_EQ(kutil::errorCode(ex.client->sendRequest("POST", "/stream", "abcd", 4)), kFull);
}

TEST(HTTPClientTest, AClientWithoutTransport) {
    // This build carries no QUIC transport.
    auto client = HTTPClient::create(HTTPClient::kTransportQUIC, {"signal", 64});
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->transport(), nullptr);
    EXPECT_EQ(kutil::errorCode(client->sendRequest("GET", "/", nullptr, 0)), http::kNoTransport);
    EXPECT_EQ(kutil::errorCode(client->setServer("example.test", 80)), http::kNoTransport);
    EXPECT_EQ(kutil::errorCode(client->close()), http::kNoTransport);
    EXPECT_EQ(kutil::errorCode(client->attachSocket(3)), http::kNoTransport);
    EXPECT_EQ(client->setHeader("A", "b"), nullptr);
}

TEST(HTTPClientTest, SocketsAttachOnlyToDatagramTransports) {
    Exchange ex;
    EXPECT_EQ(kutil::errorCode(ex.client->attachSocket(5)), http::kNotAttachable);
    int fd = 9;
    EXPECT_EQ(kutil::errorCode(ex.client->detachSocket(&fd)), http::kNotAttachable);
    EXPECT_EQ(fd, -1);
}

TEST(HTTPClientTest, EndOfConnectionAfterAnAnnouncedLastResponse) {
    struct Row {
        const char* name;
        std::string response;  // what arrives before the transport fails
        int code;
        std::vector<int> errors;
        std::string data;
    };
    const std::string closeHead = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
    const int peerClosed = knet::aio::error::kPeerClosed;
    const int socketError = knet::aio::error::kSocketError;
    const int timeout = knet::aio::error::kTimeout;
    const Row rows[] = {
        {"complete sized body, socket error", closeHead + "Content-Length: 2\r\n\r\nok", socketError, {},
         "ok"},
        {"body until the end, peer closed", closeHead + "\r\nstream", peerClosed, {}, "stream"},
        {"body until the end, no close announced", "HTTP/1.1 200 OK\r\n\r\nstream", peerClosed, {},
         "stream"},
        {"empty body until the end", "HTTP/1.1 200 OK\r\n\r\n", peerClosed, {}, ""},
        // Only the peer's close ends such a body; any other end may cut it.
        {"body until the end, socket error", closeHead + "\r\nstream", socketError, {socketError}, ""},
        {"body until the end, time-out", "HTTP/1.1 200 OK\r\n\r\nstream", timeout, {timeout}, ""},
        {"sized body cut short", closeHead + "Content-Length: 10\r\n\r\nshort", peerClosed, {peerClosed}, ""},
        {"chunked body cut short", closeHead + "Transfer-Encoding: chunked\r\n\r\n5\r\nhel", peerClosed,
         {peerClosed}, ""},
        {"sized body cut short, no close announced", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nstream",
         peerClosed, {peerClosed}, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Exchange ex;
        ex.client->setHeader("Connection", "keep-alive");
        ex.request();
        ex.feed(r.response, r.response.size());
        ex.transport->fail(r.code);
        EXPECT_EQ(ex.out.errors, r.errors);
        EXPECT_EQ(ex.out.closedAtError, std::vector<bool>(r.errors.size(), true));
        EXPECT_EQ(ex.out.data, r.data);
        EXPECT_EQ(ex.out.dataCalls, r.errors.empty() ? 1 : 0);
        EXPECT_GE(ex.transport->closes, 1);
    }
}

// A body that ends with the connection reaches the caller whole, in one
// call, once the peer closes; past the bound of collected bodies the
// exchange fails with the bound's code instead.
TEST(HTTPClientTest, BodyUntilTheEndIsDeliveredWholeAtThePeersClose) {
    constexpr int64_t kBound = knet::aio::HTTPChunkDecoder::kMaxBodyBytes;
    struct Row {
        const char* name;
        int64_t bodyBytes;
        std::vector<int> errors;
    };
    const Row rows[] = {
        {"small", 100, {}},
        {"at the bound", kBound, {}},
        {"one byte past the bound", kBound + 1, {http::kChunkBuffer}},
    };
    for (const Row& r : rows) {
        std::string body(static_cast<size_t>(r.bodyBytes), '\0');
        for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23);
        const std::string response = "HTTP/1.1 200 OK\r\nServer: x\r\n\r\n" + body;
        for (size_t fragment : {size_t(65536), size_t(1000003)}) {
            SCOPED_TRACE(std::string(r.name) + ", fragment " + std::to_string(fragment));
            Exchange ex;
            ex.request();
            ex.feed(response, fragment);
            EXPECT_EQ(ex.out.dataCalls, 0) << "nothing before the end";
            // A connection the client ended reports nothing more.
            if (!ex.transport->closed) ex.transport->fail(knet::aio::error::kPeerClosed);
            EXPECT_EQ(ex.out.errors, r.errors);
            if (r.errors.empty()) {
                EXPECT_EQ(ex.out.dataCalls, 1);
                EXPECT_TRUE(ex.out.data == body) << ex.out.data.size() << " bytes";
            } else {
                EXPECT_EQ(ex.out.dataCalls, 0);
            }
            EXPECT_GE(ex.transport->closes, 1);
        }
    }
}

TEST(HTTPClientTest, CloseKeepsTheConnectionForTheNextRequest) {
    Exchange ex;
    ex.client->setHeader("Connection", "keep-alive");
    ex.client->setNoRedirect(true);
    ex.request();
    ex.feed(sized("one"), 1000);
    ASSERT_EQ(ex.out.data, "one");
    EXPECT_EQ(ex.client->close(), nullptr);
    EXPECT_EQ(ex.client->getStatusCode(), 0);
    EXPECT_EQ(ex.client->getResponse().size(), 0u);
    // Callbacks are gone until set again; the connection was not touched.
    ex.feed(sized("lost"), 1000);
    EXPECT_EQ(ex.out.data, "one");
    HTTPClientCallbacks cb;
    std::string second;
    cb.onData = [&second](const char* d, int n) { second.append(d, static_cast<size_t>(n)); };
    ex.transport->pending.clear();
    ASSERT_EQ(ex.client->setCallbacks(cb, false), nullptr);
    ASSERT_EQ(ex.client->sendRequest("GET", "/two", nullptr, 0), nullptr);
    EXPECT_NE(ex.transport->takeSent().find("GET /two HTTP/1.1"), std::string::npos);
    ex.transport->feed(sized("two"));
    EXPECT_EQ(second, "two");
    EXPECT_EQ(ex.transport->closes, 0);
    EXPECT_TRUE(ex.transport->inits.empty());
}

// A callback that starts the next exchange on the same connection: the close
// check of the finished response must not end the new one.
TEST(HTTPClientTest, NextRequestFromInsideOnData) {
    Exchange ex;
    ex.client->setHeader("Connection", "keep-alive");
    int requests = 0;
    ex.onData = [&](const char*, int) {
        if (++requests < 3) {
            ex.client->setHeader("Connection", "close");
            ex.client->sendRequest("GET", "/next", nullptr, 0);
        }
    };
    ex.request();
    ex.feed(sized("a") + sized("b"), 1000);
    ex.feed(sized("c"), 1000);
    EXPECT_EQ(ex.out.data, "abc");
    EXPECT_EQ(ex.out.dataCalls, 3);
    EXPECT_EQ(ex.transport->closes, 1);  // after the third, which asked nothing more
    EXPECT_TRUE(ex.out.errors.empty());
}

// ---- Body buffer ----

struct BufferedResult {
    std::string head;
    std::string body;
    int signals = 0;
    int closes = 0;
    std::vector<int> errors;
};

BufferedResult receiveIntoBuffer(const std::string& response, size_t fragment, int32_t capacity) {
    Exchange ex;
    auto buffer =
        std::shared_ptr<kutil::container::SystemBuffer>(kutil::container::SystemBuffer::create());
    EXPECT_TRUE(buffer->allocate(capacity));
    BufferedResult r;
    HTTPClientCallbacks cb;
    cb.onData = [&](const char* data, int length) {
        if (data) {
            r.head.append(data, static_cast<size_t>(length));
            return;
        }
        ++r.signals;
        // Drain what was committed, as a consumer of the buffer does.
        std::string piece(static_cast<size_t>(buffer->readableSize()), '\0');
        buffer->peek(0, buffer->readableSize(), piece.data());
        buffer->consume(buffer->readableSize());
        r.body += piece;
    };
    cb.onError = [&](int code) { r.errors.push_back(code); };
    ex.client->setCallbacks(cb, false);
    ex.client->setBodyBuffer(buffer);
    ex.client->setHeader("Connection", "keep-alive");
    ex.request();
    for (size_t at = 0; at < response.size(); at += fragment) {
        ex.transport->feedBuffer(response.substr(at, fragment));
    }
    r.closes = ex.transport->closes;
    return r;
}

TEST(HTTPClientTest, BodyBufferGetsOnlyBodyBytes) {
    const std::string sizedHead = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
    const std::string chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Framing lines that meet the end of a small buffer's storage, wherever
    // the chunks leave its write position.
    std::string smallChunks;
    std::string smallChunksBody;
    for (int i = 0; i < 40; ++i) {
        const std::string piece(static_cast<size_t>(1 + i % 9), static_cast<char>('a' + i % 26));
        smallChunks += std::to_string(piece.size()) + ";n=" + std::to_string(i) + "\r\n" + piece +
                       "\r\n";
        smallChunksBody += piece;
    }
    smallChunks += "0\r\nT: 1\r\n\r\n";
    struct Row {
        const char* name;
        std::string response;
        std::string head;
        std::string body;
        int closes;
    };
    const Row rows[] = {
        {"sized", sizedHead + "0123456789", sizedHead, "0123456789", 0},
        {"sized with bytes after it", sizedHead + "0123456789JUNK", sizedHead, "0123456789", 1},
        {"chunked", chunkedHead + "4\r\nabcd\r\n6;x\r\nefghij\r\n0\r\nT: 1\r\n\r\n", chunkedHead,
         "abcdefghij", 0},
        {"until the end", "HTTP/1.1 200 OK\r\n\r\nall of it", "HTTP/1.1 200 OK\r\n\r\n",
         "all of it", 0},
        {"small chunks across the end of the storage", chunkedHead + smallChunks, chunkedHead,
         smallChunksBody, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (size_t fragment : {row.response.size(), size_t(1), size_t(3), size_t(16)}) {
            // The head must fit the buffer: it is read there too.
            for (int32_t capacity : {4096, 64}) {
                SCOPED_TRACE("fragment " + std::to_string(fragment) + " capacity " +
                             std::to_string(capacity));
                const BufferedResult r = receiveIntoBuffer(row.response, fragment, capacity);
                EXPECT_EQ(r.head, row.head);
                EXPECT_EQ(r.body, row.body);
                EXPECT_TRUE(r.errors.empty());
                EXPECT_EQ(r.closes, row.closes);
            }
        }
    }
}

TEST(HTTPClientTest, BodyBufferHeadAfterABodyThatEndedNearTheStorageEnd) {
    // A keep-alive connection's second response: the first body left the
    // ring's write position close to the end of its storage, so the room in
    // one piece is smaller than the next head.
    const std::string second = sized("0123456789");
    for (size_t fragment : {second.size(), size_t(1), size_t(5)}) {
        SCOPED_TRACE(fragment);
        Exchange ex;
        auto buffer = std::shared_ptr<kutil::container::SystemBuffer>(
            kutil::container::SystemBuffer::create());
        ASSERT_TRUE(buffer->allocate(64));
        std::string head;
        std::string body;
        HTTPClientCallbacks cb;
        cb.onData = [&](const char* data, int length) {
            if (data) {
                head.assign(data, static_cast<size_t>(length));
                return;
            }
            std::string piece(static_cast<size_t>(buffer->readableSize()), '\0');
            buffer->peek(0, buffer->readableSize(), piece.data());
            buffer->consume(buffer->readableSize());
            body += piece;
        };
        std::vector<int> errors;
        cb.onError = [&](int code) { errors.push_back(code); };
        ex.client->setCallbacks(cb, false);
        ex.client->setBodyBuffer(buffer);
        ex.client->setHeader("Connection", "keep-alive");
        ex.request();
        ex.transport->feedBuffer(sized(std::string(50, 'a')));
        ASSERT_EQ(body, std::string(50, 'a'));
        body.clear();
        ex.request();
        for (size_t at = 0; at < second.size(); at += fragment) {
            ex.transport->feedBuffer(second.substr(at, fragment));
        }
        EXPECT_EQ(head, second.substr(0, second.size() - 10));
        EXPECT_EQ(body, "0123456789");
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(ex.transport->closes, 0);
    }
}

// ---- Redirects ----

std::string redirect(int status, const std::string& location,
                     const std::string& extra = std::string()) {
    const std::string body = "moved";
    return "HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + location + "\r\n" +
           extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(HTTPClientTest, SameOriginRedirectOnTheSameConnection) {
    for (size_t fragment : {size_t(1000), size_t(1), size_t(7)}) {
        SCOPED_TRACE(fragment);
        Exchange ex;
        ex.client->setHeader("Cookie", "session=1");
        ex.request("POST", "/old/page?q=1", "form=1");
        ex.feed(redirect(302, "/new"), fragment);
        const std::string second = ex.transport->takeSent();
        EXPECT_EQ(second.rfind("POST /new HTTP/1.1\r\n", 0), 0u) << second;
        EXPECT_NE(second.find("Cookie: session=1\r\n"), std::string::npos);
        EXPECT_NE(second.find("Host: example.test\r\n"), std::string::npos);
        EXPECT_EQ(second.find("Content-Length"), std::string::npos) << "no body follows";
        EXPECT_EQ(second.substr(second.size() - 4), "\r\n\r\n");
        // The 3xx is not passed on; the answer to the new request is.
        EXPECT_EQ(ex.out.dataCalls, 0);
        ex.feed(sized("final"), fragment);
        EXPECT_EQ(ex.out.data, "final");
        EXPECT_EQ(ex.out.status, statusOf(200));
        EXPECT_TRUE(ex.transport->inits.empty());
        EXPECT_TRUE(ex.out.errors.empty());
    }
}

TEST(HTTPClientTest, RedirectTargets) {
    struct Row {
        const char* name;
        std::string location;
        std::string requestLine;
        std::vector<std::pair<std::string, int>> inits;  // a new connection to
    };
    const Row rows[] = {
        {"absolute path", "/b/c?d=1", "GET /b/c?d=1 HTTP/1.1", {}},
        {"relative path", "sibling", "GET /dir/sibling HTTP/1.1", {}},
        {"query only", "?page=2", "GET /dir/file?page=2 HTTP/1.1", {}},
        {"same origin in full", "http://EXAMPLE.test/full#frag", "GET /full HTTP/1.1", {}},
        {"same origin with the default port", "http://example.test:80", "GET / HTTP/1.1", {}},
        {"another port", "http://example.test:8081/p", "GET /p HTTP/1.1", {{"example.test", 8081}}},
        {"another host", "http://other.test/q", "GET /q HTTP/1.1", {{"other.test", 80}}},
        {"scheme-relative", "//other.test:9/r", "GET /r HTTP/1.1", {{"other.test", 9}}},
        {"user-info is dropped",
         "http://u:p@other.test/s",
         "GET /s HTTP/1.1",
         {{"other.test", 80}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Exchange ex;
        ex.client->setHeader("Connection", "keep-alive");
        ex.request("GET", "/dir/file?x=1");
        ex.feed(redirect(301, r.location), 1000);
        const std::string second = ex.transport->takeSent();
        EXPECT_EQ(second.substr(0, second.find("\r\n")), r.requestLine);
        EXPECT_EQ(ex.transport->inits, r.inits);
        EXPECT_TRUE(ex.out.errors.empty());
    }
}

TEST(HTTPClientTest, AnotherOriginGetsNoCredentials) {
    Exchange ex;
    ex.client->setHeaders({{"Cookie", "s=1"},
                           {"Authorization", "Basic eDp5"},
                           {"X-Authorization", "t"},
                           {"x-token", "t"},
                           {"X-Access-Token", "t"},
                           {"X-ExtraInfo", "Account-Token=t,Term-Id=T1"},
                           {"Signature", "s"},
                           {"Access-Key", "k"},
                           {"Connection", "keep-alive"},
                           {"X-Device", "cam-1"}});
    ex.request();
    ex.feed(redirect(307, "http://cdn.test:8081/blob"), 1000);
    const std::string second = ex.transport->takeSent();
    for (const char* gone : {"Cookie", "Authorization", "X-Authorization", "x-token", "X-Access-Token",
                             "X-ExtraInfo", "Signature", "Access-Key"}) {
        EXPECT_EQ(second.find(std::string("\r\n") + gone + ":"), std::string::npos) << gone;
    }
    EXPECT_NE(second.find("X-Device: cam-1\r\n"), std::string::npos);
    EXPECT_NE(second.find("Host: cdn.test:8081\r\n"), std::string::npos);
    EXPECT_EQ(ex.transport->inits, (std::vector<std::pair<std::string, int>>{{"cdn.test", 8081}}));
}

TEST(HTTPClientTest, RedirectsThatAreNotFollowed) {
    struct Row {
        const char* name;
        int32_t type;
        std::string response;
        std::vector<int> errors;
        int dataCalls;  // the 3xx delivered as the response
    };
    const Row rows[] = {
        {"https to http",
         HTTPClient::kTransportSSL,
         redirect(302, "http://example.test/plain"),
         {http::kRedirectFailed},
         0},
        {"http to https on a plain transport",
         HTTPClient::kTransportTCP,
         redirect(302, "https://example.test/"),
         {http::kRedirectFailed},
         0},
        {"another scheme",
         HTTPClient::kTransportTCP,
         redirect(302, "ftp://example.test/f"),
         {http::kRedirectFailed},
         0},
        {"bad port",
         HTTPClient::kTransportTCP,
         redirect(302, "http://example.test:99999/"),
         {http::kRedirectFailed},
         0},
        {"another host over a datagram transport",
         HTTPClient::kTransportUDT,
         redirect(302, "http://other.test/"),
         {http::kRedirectFailed},
         0},
        {"no Location",
         HTTPClient::kTransportTCP,
         "HTTP/1.1 302 Found\r\nContent-Length: 2\r\n\r\nno",
         {},
         1},
        {"empty Location",
         HTTPClient::kTransportTCP,
         "HTTP/1.1 302 Found\r\nLocation:\r\nContent-Length: 2\r\n\r\nno",
         {},
         1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Exchange ex(r.type);
        ex.client->setHeader("Connection", "keep-alive");
        ex.request();
        ex.feed(r.response, 1000);
        EXPECT_EQ(ex.out.errors, r.errors);
        EXPECT_EQ(ex.out.dataCalls, r.dataCalls);
        EXPECT_EQ(ex.transport->takeSent(), "");
    }
}

TEST(HTTPClientTest, NoRedirectDeliversThe3xx) {
    Exchange ex;
    ex.client->setNoRedirect(true);
    ex.client->setHeader("Connection", "keep-alive");
    ex.request();
    ex.feed(redirect(302, "/elsewhere"), 1000);
    EXPECT_EQ(ex.out.data, "moved");
    EXPECT_EQ(ex.out.status, statusOf(302));
    EXPECT_EQ(ex.client->getHeader("Location"), "/elsewhere");
    EXPECT_EQ(ex.transport->takeSent(), "");
}

TEST(HTTPClientTest, RedirectLoopStopsAtTheBound) {
    Exchange ex;
    ex.client->setHeader("Connection", "keep-alive");
    ex.request("GET", "/loop");
    int requests = 1;
    for (int i = 0; i <= HTTPClient::kMaxRedirects && ex.out.errors.empty(); ++i) {
        ex.feed(redirect(302, "/loop"), 1000);
        if (!ex.transport->takeSent().empty()) ++requests;
    }
    EXPECT_EQ(requests, 1 + HTTPClient::kMaxRedirects);
    EXPECT_EQ(ex.out.errors, std::vector<int>{http::kRedirectFailed});
    EXPECT_EQ(ex.out.dataCalls, 0);
    // A new request of the caller starts a new count.
    ex.transport->closed = false;
    ex.request("GET", "/loop");
    ex.feed(redirect(302, "/ok"), 1000);
    EXPECT_NE(ex.transport->takeSent().find("GET /ok"), std::string::npos);
}

TEST(HTTPClientTest, RedirectWhenTheServerEndsTheConnection) {
    Exchange ex;
    ex.client->setHeader("Connection", "keep-alive");
    ex.request();
    ex.feed(redirect(302, "/again", "Connection: close\r\n"), 1000);
    EXPECT_EQ(ex.transport->inits,
              (std::vector<std::pair<std::string, int>>{{"example.test", 80}}));
    EXPECT_NE(ex.transport->takeSent().find("GET /again HTTP/1.1"), std::string::npos);
    ex.feed(sized("there"), 1000);
    EXPECT_EQ(ex.out.data, "there");
}

// Whether a redirect may go on the connection its 3xx came on: only when
// neither end is about to close it.
TEST(HTTPClientTest, RedirectConnectionFollowsWhatBothEndsSaid) {
    using Inits = std::vector<std::pair<std::string, int>>;
    const Inits newConnection = {{"example.test", 80}};
    struct Row {
        const char* name;
        int32_t type;
        const char* requestConnection;
        const char* method;
        const char* body;
        std::string response;
        Inits inits;
        std::string requestLine;
    };
    const Row rows[] = {
        {"HTTP/1.0 answer without keep-alive", HTTPClient::kTransportTCP, "keep-alive", "GET", "",
         "HTTP/1.0 302 Found\r\nLocation: /new\r\nContent-Length: 0\r\n\r\n", newConnection,
         "GET /new HTTP/1.1"},
        {"HTTP/1.0 answer with keep-alive", HTTPClient::kTransportTCP, "keep-alive", "GET", "",
         "HTTP/1.0 302 Found\r\nLocation: /new\r\nConnection: Keep-Alive\r\nContent-Length: "
         "5\r\n\r\nmoved",
         {}, "GET /new HTTP/1.1"},
        {"request that asked to close", HTTPClient::kTransportTCP, "close", "POST", "a=1",
         "HTTP/1.1 302 Found\r\nLocation: /new\r\nContent-Length: 0\r\n\r\n", newConnection,
         "POST /new HTTP/1.1"},
        {"HTTP/1.1 answer naming close among others", HTTPClient::kTransportTCP, "keep-alive",
         "GET", "",
         "HTTP/1.1 302 Found\r\nLocation: /new\r\nConnection: x-foo, close\r\nContent-Length: "
         "0\r\n\r\n",
         newConnection, "GET /new HTTP/1.1"},
        // A transport that cannot connect elsewhere has only this connection
        // to try: a server that keeps it after all answers there.
        {"HTTP/1.0 answer over a datagram transport", HTTPClient::kTransportUDT, "keep-alive",
         "GET", "",
         "HTTP/1.0 302 Found\r\nLocation: /new\r\nContent-Length: 0\r\n\r\n", {},
         "GET /new HTTP/1.1"},
    };
    for (const Row& r : rows) {
        for (size_t fragment : {size_t(1000), size_t(1), size_t(7)}) {
            SCOPED_TRACE(std::string(r.name) + ", fragment " + std::to_string(fragment));
            Exchange ex(r.type);
            ex.client->setHeader("Connection", r.requestConnection);
            ex.request(r.method, "/old", r.body);
            ex.feed(r.response, fragment);
            // A closing server ends the connection after its answer; a
            // client still on it hears that instead of the redirect's answer.
            if (!r.inits.empty() && ex.transport->inits.empty()) {
                ex.transport->fail(knet::aio::error::kPeerClosed);
            }
            EXPECT_EQ(ex.transport->inits, r.inits);
            const std::string second = ex.transport->takeSent();
            EXPECT_EQ(second.substr(0, second.find("\r\n")), r.requestLine);
            EXPECT_EQ(second.find("Content-Length"), std::string::npos) << "no body follows";
            EXPECT_EQ(ex.out.dataCalls, 0);
            ex.feed(sized("final"), fragment);
            EXPECT_EQ(ex.out.data, "final");
            EXPECT_EQ(ex.out.status, statusOf(200));
            EXPECT_TRUE(ex.out.errors.empty());
        }
    }
}

TEST(HTTPClientTest, ChunkedRedirectBodyIsSkipped) {
    for (size_t fragment : {size_t(1000), size_t(1), size_t(5)}) {
        SCOPED_TRACE(fragment);
        Exchange ex;
        ex.client->setHeader("Connection", "keep-alive");
        ex.request();
        const std::string moved =
            "HTTP/1.1 303 See Other\r\nLocation: /c\r\nTransfer-Encoding: "
            "chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n";
        ex.feed(moved + sized("after"), fragment);
        EXPECT_EQ(ex.out.data, "after");
        EXPECT_EQ(ex.out.dataCalls, 1);
    }
}

TEST(HTTPClientTest, LoggedHeadersAndUrlsCarryNoSecrets) {
    halvo::test::LogCapture capture;
    Exchange ex;
    ex.client->setHeaders({{"Cookie", "session=c00kie"},
                           {"Authorization", "Bearer au7h"},
                           {"X-Token", "t0ken"},
                           {"Connection", "keep-alive"}});
    ex.request("GET", "/stok=st0k/ds?token=qt0ken");
    ex.feed(redirect(302, "http://user:pa55@other.test/next", "Set-Cookie: id=s3t\r\n"), 1000);
    const std::string log = capture.take();
    for (const char* secret : {"c00kie", "au7h", "t0ken", "st0k", "qt0ken", "pa55", "s3t"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in:\n" << log;
    }
    EXPECT_NE(log.find("> Cookie: ***"), std::string::npos) << log;
    EXPECT_NE(log.find("< Set-Cookie: ***"), std::string::npos) << log;
    EXPECT_NE(log.find("/stok=***/ds?token=***"), std::string::npos) << log;
    EXPECT_NE(log.find("http://***@other.test/next"), std::string::npos) << log;
}

}  // namespace
