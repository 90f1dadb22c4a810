/*
 * Checks that a WebSocket client can be written to from four threads at once without mixing up
 * frames. The test connects to an echoing Python peer, starts the senders while listing the texts
 * it expects, joins them, and compares the sorted echoes with the sorted list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "net/aio/websocket_client.h"
#include "tests/net/aio/websocket_peers.h"

namespace {

using halvo::test::PythonWsPeer;
using halvo::test::WsRecorder;
using knet::aio::WebSocketClient;

constexpr int kSenders = 4;
constexpr int kMessagesPerSender = 50;

// Frames sent from several threads at once on one connection, while the
// runner reads the echoes and its timer sends keep-alive pings: every
// message comes back whole.
TEST(WebSocketConcurrencyTest, SendersPingsAndReplies) {
    if (!halvo::test::haveProgram("openssl") || !PythonWsPeer::available()) {
        GTEST_SKIP() << "needs openssl and python3-websockets";
    }
    ASSERT_NE(halvo::test::registeredTestCA(), nullptr);
    PythonWsPeer peer;
    ASSERT_TRUE(peer.start(halvo::test::localhostCertificate(), halvo::test::freePort()))
        << peer.output();

    WsRecorder recorder;
    auto client = WebSocketClient::create({"signal", 64});
    client->setKeepAliveInterval(5);
    ASSERT_EQ(client->setCallbacks(recorder.callbacks(), false), nullptr);
    ASSERT_EQ(client->setServer("localhost", peer.port()), nullptr);
    ASSERT_EQ(client->sendRequest("GET", "/echo", nullptr, 0), nullptr);
    // Stops on an error too, so a failed handshake shows at once; the assertion below then tells
    // which it was.
    ASSERT_TRUE(halvo::test::eventually(
        [&] { return client->handshakeDone() || !recorder.errors().empty(); }));
    ASSERT_TRUE(client->handshakeDone());

    std::vector<std::string> expected;
    std::vector<std::thread> senders;
    for (int t = 0; t < kSenders; ++t) {
        for (int i = 0; i < kMessagesPerSender; ++i) {
            // The growing tail varies the frame size: the first sender's texts have 18, 115 and
            // 212 bytes, and WebSocket needs a longer length field above 125.
            expected.push_back("sender " + std::to_string(t) + " message " + std::to_string(i) +
                               std::string(static_cast<size_t>(i * 97), 'x'));
        }
        // t is copied because the loop changes it while the thread runs.
        senders.emplace_back([&client, t] {
            for (int i = 0; i < kMessagesPerSender; ++i) {
                const std::string m = "sender " + std::to_string(t) + " message " +
                                      std::to_string(i) +
                                      std::string(static_cast<size_t>(i * 97), 'x');
                client->sendFrame(1, m.data(), static_cast<int>(m.size()));
                client->handshakeDone();
            }
        });
    }
    for (auto& s : senders) s.join();
    ASSERT_TRUE(recorder.waitMessages(expected.size()))
        << testing::PrintToString(recorder.errors());
    auto got = recorder.messages();
    // Only the order across threads is open, so both lists are sorted; a lost, doubled or damaged
    // message still makes them differ.
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got == expected, true);
    client->disconnect();
}

}  // namespace
