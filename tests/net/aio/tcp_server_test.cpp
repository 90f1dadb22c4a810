/*
 * Drives a TCP server from outside with curl and openssl s_client and checks what the peer sees,
 * what the log says and what the accept callback was given. The callback gets a raw socket; in
 * most tests it passes it to an owner, which wraps it in a client of its own, starts that with or
 * without TLS and keeps it. From then on data flows between the peer and that client, and the
 * server only listens. Callbacks run away from the test thread, so shared state sits behind a
 * mutex or in atomics. Teardown ends the clients before the server.
 */
#include "net/aio/tcp_server.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <openssl/ssl.h>

#include "net/aio/aio_error.h"
#include "net/aio/tcp_manager.h"
#include "net/aio/tcp_server_client.h"
#include "tests/net/aio/tcp_peers.h"
#include "tests/support/log_capture.h"

namespace {

using halvo::test::LogCapture;
using halvo::test::Recorder;
using knet::aio::RunnerOptions;
using knet::aio::TCPManager;
using knet::aio::TCPServer;
using knet::aio::TCPServerClient;
namespace error = knet::aio::error;

const RunnerOptions kSignal{"signal", 64};

// Counts matches that may overlap, because the search resumes one character after the last hit:
// "aa" is found twice in "aaa".
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

struct ParamCase {
    const char* name;
    const char* address;
    int port;
    // The exact text expected between "Param error[" and "]", so a trailing space counts.
    const char* why;
};

class TcpServerParamTest : public testing::TestWithParam<ParamCase> {};

TEST_P(TcpServerParamTest, IsRefusedWithItsReason) {
    LogCapture log;
    auto server = TCPServer::create(kSignal);
    EXPECT_EQ(kutil::errorCode(server->init(GetParam().address, GetParam().port)), error::kBadParameter);
    EXPECT_EQ(count(log.take(), std::string("Param error[") + GetParam().why + "]"), 1u);
}

// An empty address with port 70000 breaks two rules, and both reasons must appear joined in one
// message. A host name is refused, not resolved, and an IPv6 address must come without the
// brackets a URL needs.
INSTANTIATE_TEST_SUITE_P(
    Table, TcpServerParamTest,
    testing::Values(ParamCase{"EmptyAndBadPort", "", 70000, "Empty domian Invalid port number"},
                    ParamCase{"Empty", "", 80, "Empty domian "},
                    ParamCase{"NegativePort", "127.0.0.1", -1, "Invalid port number"},
                    ParamCase{"HostName", "localhost", 80, "Server address must be a valid ip addr"},
                    ParamCase{"Bracketed", "[::1]", 80, "Server address must be a valid ip addr"}),
    [](const testing::TestParamInfo<ParamCase>& i) { return std::string(i.param.name); });

// The owner of a server: it keeps every accepted client and answers each
// HTTP request with `reply` (nothing when empty), closing once it is sent.
class Owner {
public:
    // The first "%s" in it is replaced by the first line of the request. Receive callbacks read it
    // without the mutex, so set it before the server listens.
    std::string reply;
    // Guards peers and clients, which the accept callback fills while a test may be reading them.
    std::mutex mutex;
    std::vector<std::pair<std::string, int>> peers;
    std::vector<std::shared_ptr<TCPServerClient>> clients;
    std::atomic<int> connected{0};

    // Runs inside the server's accept callback. The result tells the server whether the socket was
    // taken; a null error from the start call counts as success.
    bool accept(int fd, const std::string& address, int port, SSL* ssl = nullptr) {
        auto client = TCPServerClient::create(fd, kSignal);
        // The callbacks are stored in the client itself, so a shared pointer captured there would
        // keep it alive for good.
        std::weak_ptr<TCPServerClient> weak = client;
        // One buffer per connection, shared by copies of the callback, since a request may arrive
        // in several pieces.
        auto request = std::make_shared<std::string>();
        knet::aio::ClientCallbacks cb;
        cb.onConnected = [this] { ++connected; };
        cb.onReceive = [this, weak, request](const char* data, int length) {
            request->append(data, static_cast<size_t>(length));
            auto self = weak.lock();
            const size_t end = request->find("\r\n\r\n");
            const size_t line = request->find('\n');
            // A blank line ends any request; a single newline is enough unless the text starts
            // with "GET". So "GET / HTTP/1.1\r\n" waits for more, while "ping\n" is answered at
            // once, turning "pong:%s" into "pong:ping".
            const bool whole = end != std::string::npos || (line != std::string::npos && request->rfind("GET", 0) != 0);
            if (self && whole && !reply.empty()) {
                std::string answer = reply;
                if (answer.find("%s") != std::string::npos) answer.replace(answer.find("%s"), 2, request->substr(0, line));
                self->send(answer.data(), static_cast<int>(answer.size()));
            }
            // Everything counts as consumed, because the request buffer holds its own copy.
            return length;
        };
        cb.onSent = [weak] {
            if (auto self = weak.lock()) self->close();
        };
        client->setCallbacks(cb);
        const bool started = ssl ? client->startWithSSL(ssl) == nullptr : client->init(address, port) == nullptr;
        // Taken only after the start, so the lock is not held during it. A client that failed to
        // start is recorded too, and closeAll still reaches it.
        std::lock_guard<std::mutex> lock(mutex);
        peers.emplace_back(address, port);
        clients.push_back(client);
        return started;
    }
    // Leaves the list empty, so a second call, such as the one in TearDown after a test's own,
    // does nothing.
    void closeAll() {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& c : clients) c->close();
        clients.clear();
    }
};

class TcpServerTest : public testing::Test {
protected:
    std::shared_ptr<TCPServer> server = TCPServer::create(kSignal);
    Owner owner;
    int port = halvo::test::freePort();

    void listenOn(const std::string& address) {
        // Set before init, so that the very first connection already finds a callback.
        server->setAcceptCallback(
            [this](int fd, const std::string& a, int p) { return owner.accept(fd, a, p); });
        ASSERT_EQ(server->init(address, port), nullptr);
    }
    halvo::test::CommandResult curl(const std::string& url) {
        // The time limit turns a connection that is never answered into a failure instead of a
        // hang.
        return halvo::test::runCommand({"curl", "-s", "-S", "--max-time", "30", url});
    }
    void TearDown() override {
        owner.closeAll();
        // The accept callback points into this fixture. Members are destroyed in reverse order,
        // which would end the owner before the server, so the server is released here.
        server.reset();
    }
};

TEST_F(TcpServerTest, CurlIsAnsweredByAnAcceptedClient) {
    owner.reply = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nhello\n";
    Recorder listening;
    server->setCallbacks(listening.callbacks());
    listenOn("127.0.0.1");
    EXPECT_EQ(listening.connected(), 1);  // announced once listening
    // The listening server has no peer of its own to send to; data goes through the accepted
    // clients.
    EXPECT_EQ(server->send("x", 1).code(), error::kNoContext);
    for (int i = 0; i < 3; ++i) {
        auto r = curl("http://127.0.0.1:" + std::to_string(port) + "/");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "hello\n");
    }
    std::lock_guard<std::mutex> lock(owner.mutex);
    ASSERT_EQ(owner.peers.size(), 3u);
    for (auto& p : owner.peers) {
        EXPECT_EQ(p.first, "127.0.0.1");
        EXPECT_GT(p.second, 0);
    }
    for (auto& c : owner.clients) EXPECT_EQ(c->fd(), -1);  // handed over
}

TEST_F(TcpServerTest, ListensOnIPv6) {
    LogCapture log;
    owner.reply = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nv6\n";
    listenOn("::1");
    EXPECT_EQ(count(log.take(), "IPVer: IPv6"), 1u);
    auto r = curl("http://[::1]:" + std::to_string(port) + "/");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "v6\n");
    std::lock_guard<std::mutex> lock(owner.mutex);
    ASSERT_EQ(owner.peers.size(), 1u);
    EXPECT_EQ(owner.peers[0].first, "::1");
}

TEST_F(TcpServerTest, OpensslClientGetsATlsSession) {
    halvo::test::TempDir dir;
    auto made = halvo::test::runCommand({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                         dir.file("key.pem"), "-out", dir.file("cert.pem"), "-subj",
                                         "/CN=127.0.0.1", "-days", "1"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    ASSERT_EQ(SSL_CTX_use_certificate_file(ctx, dir.file("cert.pem").c_str(), SSL_FILETYPE_PEM), 1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey_file(ctx, dir.file("key.pem").c_str(), SSL_FILETYPE_PEM), 1);
    owner.reply = "pong:%s";
    server->setAcceptCallback([&](int fd, const std::string& a, int p) { return owner.accept(fd, a, p, SSL_new(ctx)); });
    ASSERT_EQ(server->init("127.0.0.1", port), nullptr);

    // With -quiet, s_client stays connected after its input ends, so it is still there to print
    // the answer; the owner's close after sending ends it.
    auto r = halvo::test::runCommand({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port),
                                      "-quiet", "-verify_quiet"},
                                     "ping\n");
    EXPECT_NE(r.out.find("pong:ping"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(owner.connected.load(), 1);  // the handshake completed
    owner.closeAll();
    // The accept callback makes sessions from ctx, so the server must be gone before ctx is freed.
    // TearDown then resets an already empty pointer.
    server.reset();
    SSL_CTX_free(ctx);
}

TEST_F(TcpServerTest, RefusedOrUnwantedSocketsAreClosedOnce) {
    LogCapture log;
    std::atomic<int> seen{0};
    server->setAcceptCallback([&](int, const std::string&, int) {
        ++seen;
        return false;
    });
    ASSERT_EQ(server->init("127.0.0.1", port), nullptr);
    auto r = curl("http://127.0.0.1:" + std::to_string(port) + "/");
    EXPECT_NE(r.exitCode, 0);  // empty reply or reset
    EXPECT_EQ(seen.load(), 1);
    std::string lines = log.take();
    EXPECT_EQ(count(lines, "acceptCallback return false, will free fd"), 1u) << lines;
    EXPECT_EQ(count(lines, "ListenerCB, init serverclient error"), 1u) << lines;

    // Without an accept callback every socket is closed at once.
    server->reset(true);
    r = curl("http://127.0.0.1:" + std::to_string(port) + "/");
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(seen.load(), 1);
    lines = log.take();
    EXPECT_EQ(count(lines, "acceptCallback return false"), 0u);
    // Curl would fail on a refused connection as well; this line shows that the server still
    // listened and accepted the socket. The line about the callback's false result must be absent,
    // as no callback was asked.
    EXPECT_EQ(count(lines, "ListenerCB, init serverclient error"), 1u);
}

TEST_F(TcpServerTest, ClosingTheServerAndItsClientsEndsTheirConnections) {
    // Accepted and started, but never answered.
    listenOn("127.0.0.1");
    // Curl blocks the test thread until its connection ends, so the closing has to come from
    // another one. It waits for the client to be recorded, as closeAll would otherwise miss it.
    std::thread closer([&] {
        halvo::test::eventually([&] {
            std::lock_guard<std::mutex> lock(owner.mutex);
            return !owner.clients.empty();
        });
        server->close();
        // Closing the server ends the listening; the accepted client belongs to the owner and is
        // closed separately.
        owner.closeAll();
    });
    auto r = curl("http://127.0.0.1:" + std::to_string(port) + "/");
    closer.join();
    // The connection was closed: "Empty reply from server" (52), or a reset
    // (56) when the close came before the server had read the request.
    EXPECT_TRUE(r.exitCode == 52 || r.exitCode == 56) << r.exitCode << " " << r.err;
    EXPECT_FALSE(halvo::test::isListening(port));
    r = curl("http://127.0.0.1:" + std::to_string(port) + "/");
    EXPECT_EQ(r.exitCode, 7) << r.err;  // refused
}

TEST_F(TcpServerTest, ClientNeverStartedClosesItsSocket) {
    std::vector<std::shared_ptr<TCPServerClient>> kept;
    std::mutex m;
    server->setAcceptCallback([&](int fd, const std::string&, int) {
        std::lock_guard<std::mutex> lock(m);
        // Neither init nor startWithSSL is called, so the client still holds the descriptor.
        // Returning true leaves the socket to it, not to the server.
        kept.push_back(TCPServerClient::create(fd, kSignal));
        return true;
    });
    ASSERT_EQ(server->init("127.0.0.1", port), nullptr);
    std::thread dropper([&] {
        halvo::test::eventually([&] {
            std::lock_guard<std::mutex> lock(m);
            return !kept.empty();
        });
        std::lock_guard<std::mutex> lock(m);
        const int fd = kept[0]->fd();
        EXPECT_GE(fd, 0);
        kept.clear();  // never handed over: the destructor closes it
    });
    auto r = curl("http://127.0.0.1:" + std::to_string(port) + "/");
    dropper.join();
    // Empty reply (52), or reset (56) as the request was never read.
    EXPECT_TRUE(r.exitCode == 52 || r.exitCode == 56) << r.err;
}

}  // namespace
