#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "net/aio/aio_error.h"
#include "net/aio/ssl_client.h"
#include "net/aio/ssl_manager.h"
#include "tests/net/aio/tls_peers.h"

namespace {

using halvo::test::Recorder;
using knet::aio::SSLClient;
using knet::aio::SSLManager;
namespace error = knet::aio::error;

constexpr int kThreads = 4;
constexpr int kConnectionsPerThread = 4;
constexpr int kRequestsPerConnection = 20;
const std::string kBody = "body of the concurrent test\n";
const std::string kOk = "HTTP/1.1 200 OK\r\n";

// Handshakes on several runners at once, requests sent from the callers'
// threads while the runners read the replies, and meanwhile the store is
// added to and its marks and pins change: every reply must come through
// whole.
TEST(SslConcurrencyTest, HandshakesWhileTheStoreChanges) {
    if (!halvo::test::haveProgram("openssl") || !halvo::test::haveProgram("nginx")) {
        GTEST_SKIP() << "needs openssl and nginx";
    }
    ASSERT_NE(halvo::test::registeredTestCA(), nullptr);
    halvo::test::TlsNginxPeer nginx;
    std::ofstream(nginx.wwwFile("small.txt")) << kBody;
    // Large replies keep the runner reading while the next requests go out.
    std::ofstream(nginx.wwwFile("large.bin")) << std::string(256 * 1024, 'x');
    ASSERT_TRUE(nginx.start(halvo::test::localhostCertificate(), halvo::test::freePort()));

    halvo::test::TestCA spare("Concurrent Spare Root");
    ASSERT_TRUE(spare.ok());
    const std::string sparePem = spare.certPem();
    const std::string fingerprint = halvo::test::localhostCertificate().sha256Fingerprint();
    SSLManager& manager = SSLManager::instance();

    std::atomic<bool> done{false};
    std::thread changer([&] {
        for (int i = 0; !done; ++i) {
            manager.addRootCAs("*.conc-" + std::to_string(i) + ".mgr.invalid", {sparePem});
            manager.setTrustOnFirstUse("mgmt.conc.invalid", 1000 + i % 7, i % 2 == 0);
            manager.pinPeer("mgmt.conc.invalid", 1000 + i % 7,
                            std::string(64, "0123456789abcdef"[i % 16]));
            manager.findEntry("svc.conc-" + std::to_string(i / 2) + ".mgr.invalid", nullptr);
            manager.pins().pins();
            std::this_thread::yield();
        }
    });

    std::atomic<int> whole{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&] {
            for (int k = 0; k < kConnectionsPerThread; ++k) {
                Recorder recorder;
                auto client = SSLClient::create({"signal", 2});
                client->setCallbacks(recorder.callbacks());
                if (client->init("localhost", nginx.port())) {
                    client->close();
                    continue;
                }
                // Requests go out from this thread while the runner reads
                // the replies to the earlier ones.
                const std::string keep = "GET /large.bin HTTP/1.1\r\nHost: localhost\r\n\r\n";
                const std::string last =
                    "GET /small.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
                if (!recorder.waitConnected()) {
                    client->close();
                    continue;
                }
                for (int r = 1; r < kRequestsPerConnection; ++r) {
                    client->send(keep.data(), static_cast<int>(keep.size()));
                    client->peerFingerprint();
                    std::this_thread::yield();
                }
                client->send(last.data(), static_cast<int>(last.size()));
                recorder.waitError();
                const std::string reply = recorder.received();
                size_t replies = 0;
                for (size_t at = reply.find(kOk); at != std::string::npos;
                     at = reply.find(kOk, at + 1))
                    ++replies;
                if (recorder.errors() == std::vector<int>{error::kPeerClosed} &&
                    replies == static_cast<size_t>(kRequestsPerConnection) &&
                    reply.compare(reply.size() - kBody.size(), kBody.size(), kBody) == 0 &&
                    client->peerFingerprint() == fingerprint) {
                    ++whole;
                }
                client->close();
            }
        });
    }
    for (auto& w : workers) w.join();
    done = true;
    changer.join();
    EXPECT_EQ(whole.load(), kThreads * kConnectionsPerThread);
}

// A request sent from the caller's thread the moment the connection stands,
// while the runner still takes in what the server sends after its
// handshake.
TEST(SslConcurrencyTest, SendRightAfterTheHandshake) {
    if (!halvo::test::haveProgram("openssl")) GTEST_SKIP() << "needs openssl";
    ASSERT_NE(halvo::test::registeredTestCA(), nullptr);
    halvo::test::SServerPeer server;
    ASSERT_TRUE(server.start(halvo::test::localhostCertificate(), halvo::test::freePort()));
    const std::string get = "GET / HTTP/1.0\r\n\r\n";
    int whole = 0;
    constexpr int kRounds = 24;
    for (int k = 0; k < kRounds; ++k) {
        Recorder recorder;
        auto client = SSLClient::create({"signal", 64});
        client->setCallbacks(recorder.callbacks());
        if (!client->init("localhost", server.port()) && recorder.waitConnected()) {
            client->send(get.data(), static_cast<int>(get.size()));
            recorder.waitError();
            if (recorder.received().find("HTTP/1.0 200 ok") != std::string::npos) ++whole;
        }
        client->close();
    }
    EXPECT_EQ(whole, kRounds);
}

// Connections closed or opened again from the callers' threads while their
// sockets still write out what the TLS layer encrypted into them: a socket
// outlives its TLS layer for a moment and must not reach back into it. The
// transport serves a request whole afterwards.
TEST(SslConcurrencyTest, ClosedWhileTheSocketStillWrites) {
    if (!halvo::test::haveProgram("openssl") || !halvo::test::haveProgram("nginx")) {
        GTEST_SKIP() << "needs openssl and nginx";
    }
    ASSERT_NE(halvo::test::registeredTestCA(), nullptr);
    halvo::test::TlsNginxPeer nginx;
    std::ofstream(nginx.wwwFile("small.txt")) << kBody;
    ASSERT_TRUE(nginx.start(halvo::test::localhostCertificate(), halvo::test::freePort()));

    const std::string piece(512, 'b');
    constexpr int kPieces = 4;
    const std::string head = "POST /small.txt HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
                             std::to_string(piece.size() * kPieces) + "\r\n\r\n";
    constexpr int kRounds = 40;
    std::atomic<int> connected{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            for (int k = 0; k < kRounds; ++k) {
                Recorder recorder;
                auto client = SSLClient::create({"signal", 2});
                client->setCallbacks(recorder.callbacks());
                if (!client->init("localhost", nginx.port()) && recorder.waitConnected()) {
                    ++connected;
                    client->send(head.data(), static_cast<int>(head.size()));
                    // Stop at a different point of the upload each round.
                    const int pieces = (k * 3 + t) % kPieces;
                    for (int i = 0; i < pieces; ++i) client->send(piece.data(), static_cast<int>(piece.size()));
                    // Every other round the connection is replaced by a new
                    // one rather than closed.
                    if ((k + t) % 2) client->init("localhost", nginx.port());
                }
                client->close();
            }
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(connected.load(), kThreads * kRounds);

    Recorder recorder;
    auto client = SSLClient::create({"signal", 2});
    client->setCallbacks(recorder.callbacks());
    ASSERT_FALSE(client->init("localhost", nginx.port()));
    ASSERT_TRUE(recorder.waitConnected());
    const std::string get = "GET /small.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    client->send(get.data(), static_cast<int>(get.size()));
    recorder.waitError();
    const std::string reply = recorder.received();
    EXPECT_EQ(reply.rfind(kOk, 0), 0u) << reply;
    EXPECT_NE(reply.find(kBody), std::string::npos) << reply;
    client->close();
}

}  // namespace
