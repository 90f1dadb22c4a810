#include "net/p2p/p2p_http_client.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>

#include "net/aio/aio_error.h"
#include "tests/support/child_process.h"
#include "tests/support/free_port.h"
#include "tests/support/temp_dir.h"

namespace knet::p2p {
namespace {

TEST(P2PHTTPClientTest, CreateMakesTcpAndSslClientsOnly) {
    const aio::RunnerOptions options{"stream", 200};
    auto tcp = P2PHTTPClient::create(aio::HTTPClient::kTransportTCP, options);
    auto ssl = P2PHTTPClient::create(aio::HTTPClient::kTransportSSL, options);
    ASSERT_TRUE(tcp && ssl);
    EXPECT_EQ(tcp->type(), aio::HTTPClient::kTransportTCP);
    EXPECT_EQ(ssl->type(), aio::HTTPClient::kTransportSSL);
    EXPECT_TRUE(tcp->transport() && ssl->transport());
    EXPECT_FALSE(P2PHTTPClient::create(aio::HTTPClient::kTransportUDT, options));
    EXPECT_TRUE(tcp->needsConnect());
    tcp->setProtocolConnected(true);
    EXPECT_FALSE(tcp->needsConnect());
}

// A device that answers with `response` and keeps the connection open, so
// the test asks the client about a close that has not happened yet.
class AnsweringPeer {
public:
    explicit AnsweringPeer(const std::string& response) : port_(halvo::test::freePort()) {
        std::ofstream(dir_.file("answer")) << response;
        started_ = peer_.start({"socat", "TCP-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr,fork",
                                "SYSTEM:cat " + dir_.file("answer") + "; sleep 30"});
        started_ = started_ && halvo::test::waitForTcpPort(port_);
    }
    bool ok() const { return started_; }
    int port() const { return port_; }

private:
    halvo::test::TempDir dir_;
    int port_;
    bool started_ = false;
    halvo::test::ChildProcess peer_;
};

TEST(P2PHTTPClientTest, RefusedAnswerIgnoresTheCloseThatFollowsIt) {
    struct Row {
        const char* name;
        const char* response;
        bool refusedFlag;
        int code;
        bool ignored;
    };
    const char* partial404 = "HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\n\r\nabc";
    const Row rows[] = {
        {"refused, peer closed", partial404, true, aio::error::kPeerClosed, true},
        {"refused, socket error", partial404, true, aio::error::kSocketError, true},
        {"refused, other error", partial404, true, aio::error::kTimeout, false},
        {"flag not set", partial404, false, aio::error::kPeerClosed, false},
        {"success status", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true,
         aio::error::kPeerClosed, false},
        {"chunked body incomplete",
         "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", true,
         aio::error::kPeerClosed, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AnsweringPeer peer(row.response);
        ASSERT_TRUE(peer.ok());
        auto client = P2PHTTPClient::create(aio::HTTPClient::kTransportTCP, aio::RunnerOptions{"stream", 200});
        ASSERT_TRUE(client);
        std::mutex m;
        std::condition_variable cv;
        bool head = false;
        aio::HTTPClientCallbacks cb;
        cb.onData = [&](const char*, int) {
            std::lock_guard<std::mutex> lock(m);
            head = true;
            cv.notify_all();
        };
        ASSERT_EQ(client->setCallbacks(cb, false), nullptr);
        ASSERT_EQ(client->setHeadToData(true), nullptr);
        client->setRefusedAnswer(row.refusedFlag);
        ASSERT_EQ(client->setServer("127.0.0.1", peer.port()), nullptr);
        ASSERT_EQ(client->sendRequest("POST", "/stream", "", 0), nullptr);
        {
            std::unique_lock<std::mutex> lock(m);
            ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return head; }));
        }
        EXPECT_EQ(client->shouldIgnoreError(row.code), row.ignored);
        client->disconnect();
    }
}

}  // namespace
}  // namespace knet::p2p
