#include <gtest/gtest.h>

#include <random>

#include "net/aio/aio_error.h"
#include "net/aio/websocket_client.h"
#include "net/aio/websocket_error.h"
#include "tests/net/aio/websocket_peers.h"
#include "tests/support/fixed_seed.h"

namespace {

using halvo::test::PythonWsPeer;
using halvo::test::WebsocketdPeer;
using halvo::test::WsRecorder;
using knet::aio::WebSocketClient;
namespace websocket = knet::aio::websocket;

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// As long as the recorder waits for anything.
constexpr int64_t kPeerSilenceMs = 60000;

// One client on a real peer; closed before its recorder goes.
struct Session {
    WsRecorder recorder;
    std::shared_ptr<WebSocketClient> client = WebSocketClient::create({"signal", 64});

    ~Session() { client->disconnect(); }

    // Connects to localhost:port and sends the handshake for `path` at once
    // (it waits in the transport until TLS stands); true once upgraded.
    bool open(int port, const std::string& path, int64_t keepAliveMs = 0) {
        client->setKeepAliveInterval(keepAliveMs);
        // A peer on a loaded machine may pause for longer than the default
        // silence time-out; these tests are about what arrives, not when.
        if (client->setReadTimeout(kPeerSilenceMs)) return false;
        if (client->setCallbacks(recorder.callbacks(), false)) return false;
        if (client->setServer("localhost", port)) return false;
        if (client->sendRequest("GET", path, nullptr, 0)) return false;
        return halvo::test::eventually(
                   [this] { return client->handshakeDone() || !recorder.errors().empty(); }) &&
               client->handshakeDone();
    }
};

class WebSocketPeerTest : public testing::Test {
protected:
    void SetUp() override {
        if (!halvo::test::haveProgram("openssl")) GTEST_SKIP() << "no openssl";
        ASSERT_NE(halvo::test::registeredTestCA(), nullptr);
        ASSERT_TRUE(halvo::test::localhostCertificate().ok);
    }
};

TEST_F(WebSocketPeerTest, WebsocketdEchoesA70000ByteFrame) {
    if (!halvo::test::haveProgram("websocketd")) GTEST_SKIP() << "no websocketd";
    WebsocketdPeer peer;
    ASSERT_TRUE(peer.start(halvo::test::localhostCertificate(), halvo::test::freePort(), {"cat"}));
    Session s;
    ASSERT_TRUE(s.open(peer.port(), "/"))
        << testing::PrintToString(s.recorder.errors()) << peer.log();
    // cat echoes lines: one text message without a line end.
    std::mt19937 rng(halvo::test::testSeed());
    SCOPED_TRACE("seed " + std::to_string(halvo::test::testSeed()));
    std::string text(70000, 'a');
    for (auto& c : text) c = static_cast<char>('a' + rng() % 26);
    ASSERT_EQ(s.client->sendFrame(1, text.data(), static_cast<int>(text.size())), nullptr);
    ASSERT_TRUE(s.recorder.waitMessages(1))
        << testing::PrintToString(s.recorder.errors()) << peer.log();
    EXPECT_EQ(s.recorder.messages().front() == text, true);
}

class PythonPeerTest : public WebSocketPeerTest {
protected:
    void SetUp() override {
        WebSocketPeerTest::SetUp();
        if (IsSkipped()) return;
        if (!PythonWsPeer::available()) GTEST_SKIP() << "no python3-websockets";
        ASSERT_TRUE(peer.start(halvo::test::localhostCertificate(), halvo::test::freePort()))
            << peer.output();
    }
    PythonWsPeer peer;
};

TEST_F(PythonPeerTest, MessagesOfEveryLengthFormComeBack) {
    Session s;
    ASSERT_TRUE(s.open(peer.port(), "/echo")) << peer.output();
    std::mt19937 rng(halvo::test::testSeed());
    const std::vector<size_t> sizes = {1, 125, 126, 65535, 65536, 1 << 20};
    std::vector<std::string> sent;
    for (size_t n : sizes) {
        std::string payload(n, '\0');
        for (auto& c : payload) c = static_cast<char>(rng());
        ASSERT_EQ(s.client->sendFrame(2, payload.data(), static_cast<int>(payload.size())),
                  nullptr);
        sent.push_back(payload);
    }
    ASSERT_TRUE(s.recorder.waitMessages(sent.size()))
        << testing::PrintToString(s.recorder.errors());
    EXPECT_EQ(s.recorder.messages() == sent, true);
}

TEST_F(PythonPeerTest, ServerPingIsAnsweredWithAMatchingPong) {
    Session s;
    ASSERT_TRUE(s.open(peer.port(), "/ping"));
    ASSERT_TRUE(s.recorder.waitMessages(1)) << peer.log();
    EXPECT_EQ(s.recorder.messages(), std::vector<std::string>{"pong ok"});
    EXPECT_EQ(count(peer.log(), "event pong ok"), 1u);
}

TEST_F(PythonPeerTest, KeepAlivePingsGoOutAtTheSetInterval) {
    Session s;
    ASSERT_TRUE(s.open(peer.port(), "/echo", 50));
    EXPECT_TRUE(halvo::test::eventually([&] {
        return count(peer.log(), "< PING '' [0 bytes]") >= 3;
    })) << peer.log();
    s.client->stopKeepAlive();
    // The connection is still usable.
    ASSERT_EQ(s.client->sendFrame(1, "after", 5), nullptr);
    ASSERT_TRUE(s.recorder.waitMessages(1));
    EXPECT_EQ(s.recorder.messages(), std::vector<std::string>{"after"});
}

TEST_F(PythonPeerTest, FragmentedMessageArrivesJoined) {
    Session s;
    ASSERT_TRUE(s.open(peer.port(), "/fragments"));
    ASSERT_TRUE(s.recorder.waitMessages(1));
    EXPECT_EQ(s.recorder.messages(), std::vector<std::string>{"Hello, world"});
    EXPECT_EQ(count(peer.log(), "> TEXT 'Hel' [3 bytes, continued]"), 1u) << peer.log();
}

TEST_F(PythonPeerTest, MessageAtTheBoundArrivesWhole) {
    Session s;
    ASSERT_TRUE(s.open(peer.port(), "/bound"));
    ASSERT_TRUE(s.recorder.waitMessages(1)) << testing::PrintToString(s.recorder.errors());
    const std::string got = s.recorder.messages().front();
    ASSERT_EQ(got.size(), static_cast<size_t>(knet::aio::WebSocketFrameReader::kMaxFrameBytes));
    size_t wrong = 0;
    for (size_t i = 0; i < got.size(); ++i) wrong += static_cast<unsigned char>(got[i]) != i % 251;
    EXPECT_EQ(wrong, 0u);
}

TEST_F(PythonPeerTest, FrameOverTheBoundIsRefused) {
    Session s;
    ASSERT_TRUE(s.open(peer.port(), "/oversize"));
    ASSERT_TRUE(s.recorder.waitError());
    EXPECT_EQ(s.recorder.errors(), std::vector<int>{websocket::kBadFrame});
    EXPECT_TRUE(s.recorder.messages().empty());
}

TEST_F(PythonPeerTest, ServerCloseIsAnsweredAndReported) {
    Session s;
    ASSERT_TRUE(s.open(peer.port(), "/close"));
    ASSERT_TRUE(s.recorder.waitError());
    EXPECT_EQ(s.recorder.errors().front(), knet::aio::error::kPeerClosed);
    // The server saw our close frame: an empty one has no status code.
    EXPECT_TRUE(halvo::test::eventually([&] {
        return count(peer.log(), "event closed 1005") == 1;
    })) << peer.log();
}

}  // namespace
