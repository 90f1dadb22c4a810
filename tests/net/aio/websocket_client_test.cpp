#include "net/aio/websocket_client.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "net/aio/aio_error.h"
#include "net/aio/http_error.h"
#include "net/aio/ssl_client.h"
#include "net/aio/websocket_error.h"
#include "tests/net/aio/http_fake_transport.h"
#include "tests/net/aio/websocket_peers.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "util/container/system_buffer.h"
#include "util/string/base64.h"

namespace {

using halvo::test::ClientFrame;
using halvo::test::FakeHttpTransport;
using halvo::test::LogCapture;
using halvo::test::WsRecorder;
using knet::aio::WebSocketClient;
using knet::aio::WebSocketFrameReader;
namespace http = knet::aio::http;
namespace websocket = knet::aio::websocket;

// A frame as a server sends it.
std::string serverFrame(bool fin, int opcode, const std::string& payload) {
    std::string out;
    out.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
    if (payload.size() <= 125) {
        out.push_back(static_cast<char>(payload.size()));
    } else if (payload.size() <= 0xFFFF) {
        out.push_back(126);
        out.push_back(static_cast<char>(payload.size() >> 8));
        out.push_back(static_cast<char>(payload.size()));
    } else {
        out.push_back(127);
        for (int s = 56; s >= 0; s -= 8)
            out.push_back(static_cast<char>(uint64_t(payload.size()) >> s));
    }
    return out + payload;
}

// The value of a request header, empty when absent.
std::string requestHeader(const std::string& request, const std::string& name) {
    std::istringstream lines(request);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.compare(0, name.size() + 2, name + ": ") == 0) return line.substr(name.size() + 2);
    }
    return {};
}

// The accept value computed by Python, as an independent oracle.
std::string pythonAccept(const std::string& key) {
    const auto r =
        halvo::test::runCommand({"/usr/bin/python3", "-c",
                                 "import base64,hashlib,sys;k=sys.stdin.read();"
                                 "print(base64.b64encode(hashlib.sha1((k+'258EAFA5-E914-47DA-95CA-"
                                 "C5AB0DC85B11').encode()).digest()).decode())"},
                                key);
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

class WebSocketClientTest : public testing::Test {
protected:
    void SetUp() override {
        client = WebSocketClient::createWithTransport(transport);
        // The fake transport has no keep-alive timers.
        client->setKeepAliveInterval(0);
        ASSERT_EQ(client->setCallbacks(recorder.callbacks(), false), nullptr);
        ASSERT_EQ(client->setServer("push.example.test", 443), nullptr);
    }
    void TearDown() override {
        if (client) client->close();
    }

    // Sends the handshake and returns the request the client wrote.
    std::string sendHandshake(const std::string& path = "/push") {
        EXPECT_EQ(client->sendRequest("GET", path, nullptr, 0), nullptr);
        return transport->takeSent();
    }
    std::string answer(const std::string& request, const std::string& extra = {}) {
        const std::string key = requestHeader(request, "Sec-WebSocket-Key");
        return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "sec-websocket-accept: " +
               WebSocketClient::acceptValue(key) + "\r\n\r\n" + extra;
    }
    // Handshake done; what the client sent is taken.
    void upgrade() {
        transport->feed(answer(sendHandshake()));
        ASSERT_TRUE(client->handshakeDone());
        transport->takeSent();
    }
    std::vector<ClientFrame> sentFrames() {
        std::vector<ClientFrame> frames;
        EXPECT_TRUE(halvo::test::readClientFrames(transport->takeSent(), frames));
        return frames;
    }

    std::shared_ptr<FakeHttpTransport> transport = std::make_shared<FakeHttpTransport>();
    std::shared_ptr<WebSocketClient> client;
    WsRecorder recorder;
};

TEST_F(WebSocketClientTest, HandshakeRequestCarriesTheUpgradeHeaders) {
    client->setProtocol("push.v2");
    const std::string request = sendHandshake("/push?id=7");
    EXPECT_EQ(request.rfind("GET /push?id=7 HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_EQ(requestHeader(request, "Connection"), "upgrade");
    EXPECT_EQ(requestHeader(request, "Upgrade"), "websocket");
    EXPECT_EQ(requestHeader(request, "Sec-WebSocket-Version"), "13");
    EXPECT_EQ(requestHeader(request, "Sec-WebSocket-Protocol"), "push.v2");
    EXPECT_EQ(requestHeader(request, "Host"), "push.example.test:443");
    const std::string key = requestHeader(request, "Sec-WebSocket-Key");
    ASSERT_EQ(key.size(), 24u);
    char raw[32];
    EXPECT_EQ(kutil::string::base64Decode(key, raw, sizeof raw), 16);
    // Every handshake has a fresh key.
    EXPECT_NE(requestHeader(sendHandshake(), "Sec-WebSocket-Key"), key);
}

TEST_F(WebSocketClientTest, AcceptValueMatchesTheProtocolsExampleAndPython) {
    EXPECT_EQ(WebSocketClient::acceptValue("dGhlIHNhbXBsZSBub25jZQ=="),
              "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    const std::string key = requestHeader(sendHandshake(), "Sec-WebSocket-Key");
    EXPECT_EQ(WebSocketClient::acceptValue(key), pythonAccept(key));
}

TEST_F(WebSocketClientTest, A101WithoutOurKeysAcceptEndsTheConnection) {
    const struct {
        const char* name;
        std::string head;
    } rows[] = {
        {"accept of another key", answer("Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n")},
        {"no accept at all", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A client of its own for each row.
        auto wire = std::make_shared<FakeHttpTransport>();
        WsRecorder heard;
        auto ws = WebSocketClient::createWithTransport(wire);
        ws->setKeepAliveInterval(0);
        ASSERT_EQ(ws->setCallbacks(heard.callbacks(), false), nullptr);
        ASSERT_EQ(ws->setServer("push.example.test", 443), nullptr);
        ASSERT_EQ(ws->sendRequest("GET", "/push", nullptr, 0), nullptr);
        LogCapture log;
        wire->feed(row.head + serverFrame(true, 1, "hi"));
        EXPECT_EQ(heard.errors(), std::vector<int>{http::kRedirectFailed});
        EXPECT_TRUE(heard.messages().empty());
        EXPECT_TRUE(wire->closed);
        EXPECT_FALSE(ws->handshakeDone());
        EXPECT_NE(log.take().find("WEBSOCKET 101, check error, connect error! client "), std::string::npos);
        ws->close();
    }
}

TEST_F(WebSocketClientTest, OrdinaryAnswerIsAnOrdinaryResponse) {
    sendHandshake();
    transport->feed("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\nhello");
    EXPECT_FALSE(client->isSuccess());
    EXPECT_FALSE(client->handshakeDone());
    EXPECT_TRUE(recorder.errors().empty());
    EXPECT_EQ(recorder.messages(), std::vector<std::string>{"hello"});
}

// A body that holds a blank line and comes in a delivery after its head is
// still that response's body.
TEST_F(WebSocketClientTest, AnOrdinaryAnswersBodyAfterItsHeadIsDeliveredWhole) {
    sendHandshake();
    transport->feed("HTTP/1.1 403 Forbidden\r\nContent-Length: 18\r\nConnection: keep-alive\r\n\r\n");
    transport->feed("{\"a\":1}\r\n\r\n{\"b\":2}");
    EXPECT_FALSE(client->handshakeDone());
    EXPECT_TRUE(recorder.errors().empty());
    EXPECT_EQ(recorder.messages(), std::vector<std::string>{"{\"a\":1}\r\n\r\n{\"b\":2}"});
    EXPECT_TRUE(transport->pending.empty());
}

TEST_F(WebSocketClientTest, FramesInTheSameDeliveryAsThe101AreFrames) {
    const std::string request = sendHandshake();
    transport->feed(answer(request, serverFrame(true, 1, "hi") + serverFrame(true, 2, "there")));
    EXPECT_TRUE(client->handshakeDone());
    EXPECT_EQ(recorder.messages(), (std::vector<std::string>{"hi", "there"}));
    // The end of the answer's head, as the HTTP client announces it.
    EXPECT_EQ(recorder.emptyData(), 1);
    EXPECT_TRUE(transport->pending.empty());
}

TEST_F(WebSocketClientTest, AnswerSplitAtEveryByteStillUpgrades) {
    const std::string bytes = answer(sendHandshake(), serverFrame(true, 1, "split"));
    for (char c : bytes) transport->feed(std::string(1, c));
    EXPECT_TRUE(client->handshakeDone());
    EXPECT_EQ(recorder.messages(), std::vector<std::string>{"split"});
}

TEST_F(WebSocketClientTest, FramesWaitForTheHandshake) {
    EXPECT_EQ(*client->sendFrame(1, "x", 1), websocket::kNoFraming);
    sendHandshake();
    EXPECT_EQ(*client->sendFrame(1, "x", 1), websocket::kNoFraming);
}

struct SendCase {
    const char* name;
    int opcode;
    size_t length;
    int lengthForm;
};

class WebSocketSendTest : public WebSocketClientTest,
                          public testing::WithParamInterface<SendCase> {};

TEST_P(WebSocketSendTest, FrameIsMaskedAndItsLengthInTheShortestForm) {
    upgrade();
    const SendCase& c = GetParam();
    std::string payload(c.length, '\0');
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + 3);
    ASSERT_EQ(client->sendFrame(c.opcode, payload.data(), static_cast<int>(payload.size())),
              nullptr);
    const auto frames = sentFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].fin);
    EXPECT_EQ(frames[0].opcode, c.opcode);
    EXPECT_TRUE(frames[0].masked);
    EXPECT_EQ(frames[0].lengthForm, c.lengthForm);
    EXPECT_EQ(frames[0].payload, payload);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, WebSocketSendTest,
    testing::Values(SendCase{"EmptyText", 1, 0, 7}, SendCase{"Text125", 1, 125, 7},
                    SendCase{"Binary126", 2, 126, 16}, SendCase{"Binary65535", 2, 65535, 16},
                    SendCase{"Binary65536", 2, 65536, 64}, SendCase{"Binary70000", 2, 70000, 64},
                    SendCase{"PingWithPayload", 9, 125, 7}, SendCase{"EmptyClose", 8, 0, 7}),
    [](const testing::TestParamInfo<SendCase>& info) { return info.param.name; });

TEST_F(WebSocketClientTest, MasksAreFreshForEveryFrame) {
    upgrade();
    for (int i = 0; i < 16; ++i) ASSERT_EQ(client->sendFrame(1, "same", 4), nullptr);
    std::set<std::string> masks;
    for (const auto& f : sentFrames()) masks.insert(f.mask);
    EXPECT_GT(masks.size(), 1u);
}

TEST_F(WebSocketClientTest, ControlFramesCarryAtMost125Bytes) {
    upgrade();
    const std::string big(126, 'p');
    EXPECT_EQ(*client->sendFrame(9, big.data(), 126), http::kBadRequest);
    EXPECT_TRUE(transport->takeSent().empty());
}

TEST_F(WebSocketClientTest, PingIsAnsweredWithItsPayload) {
    upgrade();
    transport->feed(serverFrame(true, 9, "abcd") + serverFrame(true, 1, "after"));
    const auto frames = sentFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].opcode, WebSocketFrameReader::kPong);
    EXPECT_EQ(frames[0].payload, "abcd");
    EXPECT_EQ(recorder.messages(), std::vector<std::string>{"after"});
}

TEST_F(WebSocketClientTest, ContinuationFramesReachTheCallerJoined) {
    upgrade();
    transport->feed(serverFrame(false, 1, "Hel") + serverFrame(true, 9, "") +
                    serverFrame(false, 0, "lo, "));
    EXPECT_TRUE(recorder.messages().empty());
    transport->feed(serverFrame(true, 0, "world"));
    EXPECT_EQ(recorder.messages(), std::vector<std::string>{"Hello, world"});
}

TEST_F(WebSocketClientTest, CloseFrameIsAnsweredAndReported) {
    upgrade();
    transport->feed(serverFrame(true, 8, std::string("\x03\xe8", 2)) +
                    serverFrame(true, 1, "late"));
    const auto frames = sentFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].opcode, WebSocketFrameReader::kClose);
    EXPECT_TRUE(frames[0].payload.empty());
    EXPECT_EQ(recorder.errors(), std::vector<int>{knet::aio::error::kPeerClosed});
    // Nothing after the close frame is delivered; the owner ends the client.
    EXPECT_TRUE(recorder.messages().empty());
    EXPECT_FALSE(transport->closed);
    // Only close() goes back to before the handshake; the peer's close frame
    // and the end of the connection do not.
    EXPECT_TRUE(client->handshakeDone());
    ASSERT_EQ(client->disconnect(), nullptr);
    EXPECT_TRUE(transport->closed);
    EXPECT_TRUE(client->handshakeDone());
}

struct RefusedCase {
    const char* name;
    std::string bytes;
    const char* logLine;
};

class WebSocketRefusedFrameTest : public WebSocketClientTest,
                                  public testing::WithParamInterface<RefusedCase> {};

TEST_P(WebSocketRefusedFrameTest, EndsTheConnection) {
    upgrade();
    LogCapture log;
    transport->feed(GetParam().bytes);
    EXPECT_EQ(recorder.errors(), std::vector<int>{websocket::kBadFrame});
    EXPECT_TRUE(transport->closed);
    EXPECT_NE(log.take().find(GetParam().logLine), std::string::npos);
}

std::string header64(uint64_t length) {
    std::string out = "\x82\x7f";
    for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<char>(length >> s));
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Frames, WebSocketRefusedFrameTest,
    testing::Values(RefusedCase{"OverTheFrameBound",
                                header64(WebSocketFrameReader::kMaxFrameBytes + 1),
                                "[websocket] frame refused: frame larger than the limit"},
                    RefusedCase{"UpperBitsOfTheLength", header64((uint64_t(1) << 32) + 5) + "abcde",
                                "[websocket]not enough data len, client "},
                    RefusedCase{"MaskedByTheServer", std::string("\x81\x81\x01\x02\x03\x04x", 7),
                                "[websocket] frame refused: masked frame from the server"},
                    RefusedCase{"StrayContinuation", std::string("\x80\x01x", 3),
                                "[websocket] frame refused: continuation out of order"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

TEST_F(WebSocketClientTest, BodyBufferLeavesNoRoomForFraming) {
    ASSERT_EQ(client->setBodyBuffer(std::make_shared<kutil::container::SystemBuffer>()), nullptr);
    EXPECT_EQ(*client->sendRequest("GET", "/push", nullptr, 0), websocket::kNoFraming);
    EXPECT_EQ(*client->sendRaw("x", 1), websocket::kNoFraming);
    EXPECT_EQ(*client->setWebSocketEnabled(true), websocket::kNoFraming);
    EXPECT_EQ(client->setWebSocketEnabled(false), nullptr);
    EXPECT_EQ(client->sendRaw("x", 1), nullptr);
    EXPECT_EQ(transport->takeSent(), "x");
}

TEST_F(WebSocketClientTest, CloseGoesBackToBeforeTheHandshake) {
    upgrade();
    ASSERT_EQ(client->close(), nullptr);
    EXPECT_FALSE(client->handshakeDone());
    EXPECT_FALSE(transport->closed);
    EXPECT_EQ(*client->sendFrame(1, "x", 1), websocket::kNoFraming);
    // The same connection carries the next handshake.
    ASSERT_EQ(client->setCallbacks(recorder.callbacks(), false), nullptr);
    upgrade();
}

TEST_F(WebSocketClientTest, KeepAliveThatCannotStartIsReportedAndFramingGoesOn) {
    client->setKeepAliveInterval(WebSocketClient::kDefaultKeepAliveMs);
    EXPECT_EQ(client->keepAliveInterval(), 25000);
    LogCapture log;
    transport->feed(answer(sendHandshake()));
    EXPECT_NE(log.take().find("WEBSOCKET set keepalive error, client "), std::string::npos);
    EXPECT_TRUE(client->handshakeDone());
    transport->feed(serverFrame(true, 1, "still"));
    EXPECT_EQ(recorder.messages(), std::vector<std::string>{"still"});
}

TEST(WebSocketClientCreateTest, TlsTransportAndTheDefaultInterval) {
    auto client = WebSocketClient::create({"signal", 64});
    ASSERT_NE(client->transport(), nullptr);
    EXPECT_NE(dynamic_cast<knet::aio::SSLClient*>(client->transport().get()), nullptr);
    EXPECT_EQ(client->type(), 0);
    EXPECT_EQ(client->keepAliveInterval(), WebSocketClient::kDefaultKeepAliveMs);
}

}  // namespace
