#include "net/aio/ssl_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include <openssl/ssl.h>

#include "net/aio/aio_error.h"
#include "net/aio/http_client.h"
#include "net/aio/instance_context.h"
#include "net/aio/runner.h"
#include "net/aio/runner_pool.h"
#include "net/aio/ssl_manager.h"
#include "net/aio/tcp_manager.h"
#include "tests/net/aio/http_peers.h"
#include "tests/net/aio/tls_peers.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/log_capture.h"

namespace {

using halvo::test::HttpRecorder;
using halvo::test::LeafNames;
using halvo::test::LogCapture;
using halvo::test::Recorder;
using halvo::test::SServerPeer;
using halvo::test::TestCA;
using halvo::test::TestCertificate;
using knet::aio::HTTPClient;
using knet::aio::RunnerOptions;
using knet::aio::SSLClient;
using knet::aio::SSLManager;
using knet::aio::TCPManager;
namespace error = knet::aio::error;

const RunnerOptions kSignal{"signal", 64};
const std::string kStatusGet = "GET / HTTP/1.0\r\n\r\n";

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// One connection attempt with its recorder. A callback that is running
// holds the client, so the client is closed (which waits for the callback)
// before the recorder goes.
struct Attempt {
    Recorder recorder;
    std::shared_ptr<SSLClient> client = SSLClient::create(kSignal);

    ~Attempt() { client->close(); }

    // Starts the connection and waits until it stands or fails.
    bool connect(const std::string& host, int port, const std::string& certName = {}) {
        client->setCallbacks(recorder.callbacks());
        if (client->initWithCertName(host, port, certName)) return false;
        return recorder.waitConnected();
    }
    // Sends a status request and waits for the reply's first line.
    bool statusPageArrives() {
        if (client->send(kStatusGet.data(), static_cast<int>(kStatusGet.size())).failed())
            return false;
        return recorder.waitUntil([this] {
            return recorder.received().find("HTTP/1.0 200 ok") != std::string::npos ||
                   !recorder.errors().empty();
        }) && recorder.received().find("HTTP/1.0 200 ok") != std::string::npos;
    }
    int firstError() {
        recorder.waitError();
        auto e = recorder.errors();
        return e.empty() ? 0 : e.front();
    }
};

// Holds the runners of the signal group for its scope: nothing of a
// connection moves on (no handshake ends) until it goes.
struct HeldSignalRunners {
    HeldSignalRunners() { knet::aio::RunnerPool::instance().pauseGroup(kSignal.name); }
    ~HeldSignalRunners() { knet::aio::RunnerPool::instance().resumeGroup(kSignal.name); }
};

class SslClientTest : public testing::Test {
protected:
    void SetUp() override {
        if (!halvo::test::haveProgram("openssl")) GTEST_SKIP() << "no openssl";
        ASSERT_NE(halvo::test::registeredTestCA(), nullptr);
        ASSERT_TRUE(halvo::test::localhostCertificate().ok);
    }
};

// --- certificates that are accepted -----------------------------------------

struct AcceptCase {
    const char* name;
    const char* commonName;
    std::vector<std::string> dnsNames;
    std::vector<std::string> ipAddresses;
    int intermediates;  // CAs between the registered root and the leaf
    const char* host;
    const char* certName;
    bool sniExpected;
};

class SslAcceptTest : public SslClientTest, public testing::WithParamInterface<AcceptCase> {};

TEST_P(SslAcceptTest, HandshakeCompletesAndBytesFlow) {
    const AcceptCase& c = GetParam();
    TestCA* issuer = halvo::test::registeredTestCA();
    std::vector<std::unique_ptr<TestCA>> chain;
    for (int i = 0; i < c.intermediates; ++i) {
        chain.push_back(issuer->intermediate("Intermediate " + std::to_string(i)));
        ASSERT_TRUE(chain.back()->ok()) << chain.back()->error();
        issuer = chain.back().get();
    }
    const TestCertificate leaf = issuer->issue(c.commonName, {c.dnsNames, c.ipAddresses});
    ASSERT_TRUE(leaf.ok) << issuer->error();
    SServerPeer server;
    ASSERT_TRUE(server.start(leaf, halvo::test::freePort()));

    Attempt attempt;
    ASSERT_TRUE(attempt.connect(c.host, server.port(), c.certName))
        << testing::PrintToString(attempt.recorder.errors());
    EXPECT_EQ(attempt.client->sslState(), SSLClient::kEstablished);
    EXPECT_EQ(attempt.client->peerFingerprint(), leaf.sha256Fingerprint());
    EXPECT_TRUE(attempt.client->certificateError().empty());
    EXPECT_TRUE(attempt.statusPageArrives());
    attempt.client->close();
    EXPECT_EQ(count(server.log(), "\"server name\""), c.sniExpected ? 1u : 0u) << server.log();
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, SslAcceptTest,
    testing::Values(
        AcceptCase{"HostNameInAltNames", "localhost", {"localhost"}, {}, 0, "localhost", "", true},
        AcceptCase{"SchemeInFrontOfTheHost",
                   "localhost",
                   {"localhost"},
                   {},
                   0,
                   "HTTPS://localhost",
                   "",
                   true},
        AcceptCase{"AddressLiteralWithCertificateName",
                   "localhost",
                   {},
                   {"127.0.0.1"},
                   0,
                   "127.0.0.1",
                   "*LOCALHOST",
                   false},
        AcceptCase{"CommonNameWithFurtherLabels",
                   "api.localhost.example",
                   {"localhost"},
                   {},
                   0,
                   "localhost",
                   "",
                   true},
        AcceptCase{"OneIntermediate", "localhost", {"localhost"}, {}, 1, "localhost", "", true},
        AcceptCase{"IntermediatesUpToTheDepth",
                   "localhost",
                   {"localhost"},
                   {},
                   SSLManager::kVerifyDepth,
                   "localhost",
                   "",
                   true}),
    [](const testing::TestParamInfo<AcceptCase>& info) { return info.param.name; });

// --- certificates that are refused ------------------------------------------

struct RefuseCase {
    const char* name;
    bool fromRegisteredCA;
    const char* commonName;
    std::vector<std::string> dnsNames;
    std::vector<std::string> ipAddresses;
    int intermediates;
    const char* host;
    const char* certName;
    const char* logLine;  // the E line that says why
};

class SslRefuseTest : public SslClientTest, public testing::WithParamInterface<RefuseCase> {};

TEST_P(SslRefuseTest, HandshakeFailsWithTheReason) {
    const RefuseCase& c = GetParam();
    TestCA other("Unregistered Root");
    ASSERT_TRUE(other.ok()) << other.error();
    TestCA* issuer = c.fromRegisteredCA ? halvo::test::registeredTestCA() : &other;
    std::vector<std::unique_ptr<TestCA>> chain;
    for (int i = 0; i < c.intermediates; ++i) {
        chain.push_back(issuer->intermediate("Intermediate " + std::to_string(i)));
        ASSERT_TRUE(chain.back()->ok()) << chain.back()->error();
        issuer = chain.back().get();
    }
    const TestCertificate leaf = issuer->issue(c.commonName, {c.dnsNames, c.ipAddresses});
    ASSERT_TRUE(leaf.ok) << issuer->error();
    SServerPeer server;
    ASSERT_TRUE(server.start(leaf, halvo::test::freePort()));

    LogCapture log;
    Attempt attempt;
    EXPECT_FALSE(attempt.connect(c.host, server.port(), c.certName));
    EXPECT_EQ(attempt.firstError(), error::kHandshakeFailed);
    EXPECT_EQ(attempt.recorder.connected(), 0);
    const std::string lines = log.take();
    EXPECT_NE(lines.find(c.logLine), std::string::npos) << lines;
    // The reason names the server it was refused for.
    const std::string why = attempt.client->certificateError();
    EXPECT_NE(why.find(":" + std::to_string(server.port())), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, SslRefuseTest,
    testing::Values(RefuseCase{"FromAnotherCA",
                               false,
                               "localhost",
                               {"localhost"},
                               {},
                               0,
                               "localhost",
                               "",
                               "verify error:num=20:unable to get local issuer certificate"},
                    RefuseCase{"ForAnotherHostName",
                               true,
                               "localhost",
                               {"other.localhost"},
                               {},
                               0,
                               "localhost",
                               "",
                               "verify error:num=62:hostname mismatch"},
                    RefuseCase{"ForAnotherAddress",
                               true,
                               "localhost",
                               {},
                               {"127.0.0.2"},
                               0,
                               "127.0.0.1",
                               "*localhost",
                               "verify error:num=64:IP address mismatch"},
                    RefuseCase{"CommonNameInNoPattern",
                               true,
                               "cn-unregistered.invalid",
                               {"localhost"},
                               {},
                               0,
                               "localhost",
                               "",
                               "verify error:CN mismatch: cn-unregistered.invalid"},
                    RefuseCase{"ChainLongerThanTheDepth",
                               true,
                               "localhost",
                               {"localhost"},
                               {},
                               SSLManager::kVerifyDepth + 1,
                               "localhost",
                               "",
                               "verify error:num=22:certificate chain too long"}),
    [](const testing::TestParamInfo<RefuseCase>& info) { return info.param.name; });

TEST_F(SslClientTest, OneMebibyteFromNginxArrivesWhole) {
    halvo::test::TlsNginxPeer nginx;
    const std::string file = nginx.wwwFile("big.bin");
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    constexpr size_t kSize = 1 << 20;
    {
        std::string bytes(kSize, '\0');
        halvo::test::StreamSource(seed).fill(&bytes[0], bytes.size());
        std::ofstream(file, std::ios::binary) << bytes;
    }
    const auto md5sum = halvo::test::runCommand({"md5sum", file});
    ASSERT_EQ(md5sum.exitCode, 0);
    ASSERT_TRUE(nginx.start(halvo::test::localhostCertificate(), halvo::test::freePort()))
        << nginx.errorLog();

    Attempt attempt;
    Recorder& recorder = attempt.recorder;
    SSLClient* client = attempt.client.get();
    client->setCallbacks(recorder.callbacks());
    ASSERT_FALSE(client->init("https://localhost", nginx.port()));
    // Written before the handshake: queued and sent once it is done.
    const std::string get = "GET /big.bin HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(client->send(get.data(), static_cast<int>(get.size())).count(-1),
              static_cast<int>(get.size()));
    // nginx ends the connection after the body.
    ASSERT_TRUE(recorder.waitError());
    EXPECT_EQ(recorder.errors(), std::vector<int>{error::kPeerClosed});
    EXPECT_EQ(recorder.connected(), 1);

    const std::string reply = recorder.received();
    const size_t headEnd = reply.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos);
    const std::string head = reply.substr(0, headEnd);
    EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("Content-Length: 1048576"), std::string::npos) << head;
    const std::string body = reply.substr(headEnd + 4);
    ASSERT_EQ(body.size(), kSize);
    halvo::test::StreamDigest digest;
    digest.add(body.data(), body.size());
    EXPECT_EQ(digest.hex(), md5sum.out.substr(0, 32));
}

TEST_F(SslClientTest, HostWithoutPatternOrCertificateNameGetsNoHandshake) {
    SServerPeer server;
    ASSERT_TRUE(server.start(halvo::test::localhostCertificate(), halvo::test::freePort()));
    LogCapture log;
    Attempt attempt;
    EXPECT_FALSE(attempt.connect("127.0.0.1", server.port()));
    EXPECT_EQ(attempt.firstError(), error::kEventAdd);
    const std::string lines = log.take();
    EXPECT_EQ(count(lines, "new open ssl failed, instance "), 1u) << lines;
    EXPECT_EQ(lines.find("PreverifyOk"), std::string::npos) << lines;
}

TEST_F(SslClientTest, EveryRootOfABundleIsTrusted) {
    TestCA first("Bundle Root 1");
    TestCA second("Bundle Root 2");
    ASSERT_TRUE(first.ok() && second.ok()) << first.error() << second.error();
    const char* pattern = "*.bundle.ssl.invalid";
    ASSERT_TRUE(SSLManager::instance().addRootCAs(pattern, {first.certPem() + second.certPem()}));
    for (TestCA* ca : {&first, &second}) {
        const TestCertificate leaf = ca->issue("svc.bundle.ssl.invalid", {{}, {"127.0.0.1"}});
        ASSERT_TRUE(leaf.ok) << ca->error();
        SCOPED_TRACE(leaf.certPath);
        SServerPeer server;
        ASSERT_TRUE(server.start(leaf, halvo::test::freePort()));
        Attempt attempt;
        ASSERT_TRUE(attempt.connect("127.0.0.1", server.port(), pattern))
            << testing::PrintToString(attempt.recorder.errors());
        EXPECT_TRUE(attempt.statusPageArrives());
        EXPECT_TRUE(attempt.client->certificateError().empty()) << attempt.client->certificateError();
    }
}

// --- the transport ----------------------------------------------------------

TEST_F(SslClientTest, SendBeforeInitAndAfterCloseIsRefused) {
    auto client = SSLClient::create(kSignal);
    EXPECT_EQ(client->sslState(), SSLClient::kIdle);
    EXPECT_EQ(client->send("x", 1).code(), error::kNoContext);

    SServerPeer server;
    ASSERT_TRUE(server.start(halvo::test::localhostCertificate(), halvo::test::freePort()));
    Attempt attempt;
    ASSERT_TRUE(attempt.connect("localhost", server.port()));
    attempt.client->close();
    EXPECT_EQ(attempt.client->sslState(), SSLClient::kIdle);
    EXPECT_EQ(attempt.client->send("x", 1).code(), error::kNoContext);
}

TEST_F(SslClientTest, BytesSentDuringTheHandshakeGoFirst) {
    SServerPeer server;
    ASSERT_TRUE(server.startOnOwnPort(halvo::test::localhostCertificate(), {"-rev"}));
    Attempt attempt;
    Recorder& recorder = attempt.recorder;
    SSLClient* client = attempt.client.get();
    // The second half goes out from onConnected, after the queued first half.
    recorder.onConnected = [client] { client->send("def\n", 4); };
    client->setCallbacks(recorder.callbacks());
    {
        // The first half is sent while the handshake is under way, however
        // fast the connection comes up.
        const HeldSignalRunners held;
        ASSERT_FALSE(client->init("localhost", server.port()));
        const auto queued = client->send("abc", 3);
        EXPECT_EQ(queued.count(-1), 3);
        EXPECT_LT(client->sslState(), SSLClient::kEstablished);
    }
    ASSERT_TRUE(recorder.waitReceived(7)) << testing::PrintToString(recorder.errors());
    EXPECT_EQ(recorder.received(), "fedcba\n");
}

// A client given a new server while connected starts over with a handshake
// of its own: what it is given during the new handshake waits for it, and
// nothing queued for the old session goes out again.
TEST_F(SslClientTest, NewInitStartsOverWithAFreshHandshake) {
    SServerPeer server;
    ASSERT_TRUE(server.startOnOwnPort(halvo::test::localhostCertificate(), {"-rev"}));
    Attempt attempt;
    Recorder& recorder = attempt.recorder;
    SSLClient* client = attempt.client.get();
    client->setCallbacks(recorder.callbacks());
    const std::string lines[] = {"abc\n", "xyz\n"};
    std::string expected;
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        {
            const HeldSignalRunners held;
            ASSERT_FALSE(client->init("localhost", server.port()));
            EXPECT_EQ(client->send(line.data(), static_cast<int>(line.size())).count(-1), 4);
            EXPECT_LT(client->sslState(), SSLClient::kEstablished);
        }
        expected += std::string(line.rbegin() + 1, line.rend()) + "\n";
        ASSERT_TRUE(recorder.waitReceived(expected.size()))
            << testing::PrintToString(recorder.errors());
        EXPECT_EQ(client->sslState(), SSLClient::kEstablished);
    }
    EXPECT_EQ(recorder.received(), expected);
    EXPECT_EQ(recorder.connected(), 2);
    client->close();
    EXPECT_EQ(client->sslState(), SSLClient::kIdle);
}

TEST_F(SslClientTest, SilentServerEndsTheHandshakeWithTheConnectTimeout) {
    // The kernel completes the TCP handshake on the backlog; nobody ever
    // answers the TLS hello.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);

    Attempt attempt;
    attempt.client->setConnectTimeout(200);
    EXPECT_FALSE(attempt.connect("localhost", ntohs(a.sin_port)));
    EXPECT_EQ(attempt.firstError(), error::kTimeout);
    close(fd);
}

// --- trust on first use -----------------------------------------------------

TEST_F(SslClientTest, ServerTrustedOnFirstUseIsPinnedAndAChangedCertificateRefused) {
    TestCA customer("Customer Server CA");
    ASSERT_TRUE(customer.ok()) << customer.error();
    // Names that prove nothing: the pin is what identifies the server.
    const TestCertificate first = customer.issue("mgmt.customer.invalid", {{}, {"10.0.0.9"}});
    const TestCertificate second = customer.issue("mgmt.customer.invalid", {{}, {"10.0.0.9"}});
    ASSERT_TRUE(first.ok && second.ok) << customer.error();
    const int port = halvo::test::freePort();
    SSLManager& manager = SSLManager::instance();

    auto server = std::make_unique<SServerPeer>();
    ASSERT_TRUE(server->start(first, port));
    {
        Attempt unmarked;
        EXPECT_FALSE(unmarked.connect("127.0.0.1", port));
        EXPECT_EQ(unmarked.firstError(), error::kEventAdd);
    }

    manager.setTrustOnFirstUse("127.0.0.1", port, true);
    std::string fingerprint;
    {
        Attempt firstLogin;
        ASSERT_TRUE(firstLogin.connect("127.0.0.1", port));
        EXPECT_TRUE(firstLogin.statusPageArrives());
        fingerprint = firstLogin.client->peerFingerprint();
        EXPECT_EQ(fingerprint, first.sha256Fingerprint());
    }
    // The login went through: its server's certificate is pinned.
    ASSERT_TRUE(manager.pinPeer("127.0.0.1", port, fingerprint));
    {
        Attempt again;
        ASSERT_TRUE(again.connect("127.0.0.1", port));
        EXPECT_TRUE(again.statusPageArrives());
    }

    server->stop();
    server = std::make_unique<SServerPeer>();
    ASSERT_TRUE(server->start(second, port));
    LogCapture log;
    Attempt changed;
    EXPECT_FALSE(changed.connect("127.0.0.1", port));
    EXPECT_EQ(changed.firstError(), error::kHandshakeFailed);
    const std::string name = "127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(changed.client->certificateError(),
              "the certificate of server " + name + " has changed since it was pinned");
    EXPECT_EQ(changed.client->peerFingerprint(), second.sha256Fingerprint());
    const std::string lines = log.take();
    EXPECT_NE(lines.find("the certificate of server " + name +
                         " has changed since it was pinned (pinned sha256 " + fingerprint +
                         ", presented " + second.sha256Fingerprint() + ")"),
              std::string::npos)
        << lines;
    // A caller left with the failed handshake's code alone finds the reason
    // by the server's name.
    EXPECT_EQ(SSLClient::lastCertificateError("127.0.0.1", port), changed.client->certificateError());

    // The next handshake with the server speaks for it: a port that now
    // answers in plain HTTP fails the handshake and refuses no certificate.
    server->stop();
    halvo::test::NginxPeer http;
    ASSERT_TRUE(http.start({"127.0.0.1:" + std::to_string(port)}));
    ASSERT_TRUE(halvo::test::waitListening(port));
    Attempt plain;
    EXPECT_FALSE(plain.connect("127.0.0.1", port));
    EXPECT_EQ(plain.firstError(), error::kHandshakeFailed);
    EXPECT_EQ(SSLClient::lastCertificateError("127.0.0.1", port), "");
    manager.setTrustOnFirstUse("127.0.0.1", port, false);
}

TEST_F(SslClientTest, TrustOnFirstUseRelaxesOnlyThatHostAndPort) {
    TestCA customer("Customer Server CA");
    ASSERT_TRUE(customer.ok()) << customer.error();
    const TestCertificate cert = customer.issue("localhost", {{"localhost"}, {"127.0.0.1"}});
    ASSERT_TRUE(cert.ok);
    SServerPeer marked;
    SServerPeer unmarked;
    ASSERT_TRUE(marked.start(cert, halvo::test::freePort()));
    ASSERT_TRUE(unmarked.start(cert, halvo::test::freePort()));
    SSLManager::instance().setTrustOnFirstUse("LOCALHOST", marked.port(), true);

    Attempt relaxed;
    EXPECT_TRUE(relaxed.connect("localhost", marked.port()));
    // The same host on another port still needs a chain to a registered root.
    Attempt strict;
    EXPECT_FALSE(strict.connect("localhost", unmarked.port()));
    EXPECT_EQ(strict.firstError(), error::kHandshakeFailed);
    // Only servers trusted on first use are remembered by name.
    EXPECT_FALSE(strict.client->certificateError().empty());
    EXPECT_EQ(SSLClient::lastCertificateError("localhost", unmarked.port()), "");
    SSLManager::instance().setTrustOnFirstUse("localhost", marked.port(), false);
}

// --- the end of a body that runs until the connection ends ------------------

// How the peer ends the connection after its answer.
enum class StreamEnd {
    kReset,        // a TCP reset, no close_notify
    kBareFin,      // a FIN, no close_notify
    kCloseNotify,  // close_notify, then a FIN
};

// A TLS peer of one exchange: reads a request head, answers 200 with ten
// body bytes and no announced length, waits until the client's kernel has
// acknowledged them all (they then wait in its socket) and, once told to,
// ends the connection its way. Every blocking step on the connection has a
// deadline, so a client that stalls fails the test instead of hanging it.
class EndingTlsPeer {
public:
    static constexpr const char* kHead = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
    static constexpr const char* kBody = "0123456789";

    explicit EndingTlsPeer(StreamEnd end) : end_(end) {
        ctx_ = halvo::test::newLocalhostServerContext();
        if (!ctx_) return;
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener_, 4) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            return;
        }
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~EndingTlsPeer() {
        go_ = true;
        // An accept still waiting gives up.
        if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
        SSL_CTX_free(ctx_);
    }

    int port() const { return port_; }
    // The answer is in the client's socket.
    bool waitAnswered() {
        return halvo::test::eventually([this] { return answered_.load() || done_.load(); }) &&
               answered_;
    }
    void end() { go_ = true; }
    // The connection was ended as asked.
    bool waitEnded() { return halvo::test::eventually([this] { return done_.load(); }) && ended_; }

private:
    void serve() {
        int fd = accept(listener_, nullptr, nullptr);
        if (fd >= 0) {
            const timeval limit{std::chrono::seconds(halvo::test::kEventuallyLimit).count(), 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            SSL* ssl = SSL_new(ctx_);
            const std::string reply = std::string(kHead) + kBody;
            if (ssl && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1 && readRequestHead(ssl) &&
                SSL_write(ssl, reply.data(), static_cast<int>(reply.size())) ==
                    static_cast<int>(reply.size()) &&
                halvo::test::eventually([fd] {
                    int unacknowledged = -1;
                    return ioctl(fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
                })) {
                answered_ = true;
                ended_ = halvo::test::eventually([this] { return go_.load(); }) && endConnection(ssl, fd);
            }
            SSL_free(ssl);
            if (fd >= 0) ::close(fd);
        }
        done_ = true;
    }

    static bool readRequestHead(SSL* ssl) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0) return false;
            request.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }

    // Ends the connection; false when the end could not be made as asked.
    bool endConnection(SSL* ssl, int& fd) {
        if (end_ == StreamEnd::kReset) {
            const linger hard{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            ::close(fd);
            fd = -1;
            return true;
        }
        if (end_ == StreamEnd::kCloseNotify && SSL_shutdown(ssl) < 0) return false;
        if (shutdown(fd, SHUT_WR) != 0) return false;
        // Until the client lets go, so that nothing it sends is left unread
        // (a close with unread bytes would send a reset instead).
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
            if (n < 0) return false;
        }
    }

    const StreamEnd end_;
    SSL_CTX* ctx_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    bool ended_ = false;  // written before done_, read after it
    std::atomic<bool> answered_{false}, go_{false}, done_{false};
    std::thread thread_;
};

// Over TLS only the peer's close_notify shows that a body of unknown length
// is whole; a reset or a bare FIN may have cut it (an on-path injector can
// make either), so it is reported as a broken connection and the body is not
// handed over.
TEST_F(SslClientTest, BodyUntilTheEndIsWholeOnlyAfterCloseNotify) {
    struct Row {
        const char* name;
        StreamEnd end;
        bool bodyWhole;  // the ten bytes are the whole body and the request succeeds
    };
    const Row rows[] = {
        {"reset without close_notify", StreamEnd::kReset, false},
        {"FIN without close_notify", StreamEnd::kBareFin, false},
        {"close_notify, then FIN", StreamEnd::kCloseNotify, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EndingTlsPeer peer(row.end);
        ASSERT_NE(peer.port(), 0);

        HttpRecorder recorder;
        std::shared_ptr<SSLClient> transport = SSLClient::create(kSignal);
        auto client = HTTPClient::createWithTransport(HTTPClient::kTransportSSL, transport);
        ASSERT_EQ(client->setCallbacks(recorder.callbacks(), false), nullptr);
        ASSERT_EQ(client->setServerWithCN("127.0.0.1", peer.port(), halvo::test::kLocalhostPattern),
                  nullptr);
        ASSERT_EQ(client->sendRequest("GET", "/", nullptr, 0), nullptr);
        ASSERT_TRUE(peer.waitAnswered());
        // The last work of the connection's runner thread (another
        // connection's reset, say) left ECONNRESET in errno: an end that sets
        // no error of its own must not be taken for that.
        knet::aio::Runner* runner = nullptr;
        {
            // Held no longer: the last reference to the context owns the socket.
            auto context = TCPManager::instance().findContext(transport.get());
            ASSERT_TRUE(context);
            runner = context->runner();
        }
        ASSERT_NE(runner, nullptr);
        auto seeded = std::make_shared<std::atomic<bool>>(false);
        ASSERT_TRUE(runner->post([seeded] {
            errno = ECONNRESET;
            *seeded = true;
        }));
        ASSERT_TRUE(halvo::test::eventually([&] { return seeded->load(); }));
        peer.end();
        ASSERT_TRUE(peer.waitEnded());
        ASSERT_TRUE(recorder.waitData());
        // Nothing more comes after the client has let the connection go.
        client->disconnect();
        EXPECT_EQ(recorder.connected(), 1);
        if (row.bodyWhole) {
            EXPECT_TRUE(recorder.errors().empty()) << testing::PrintToString(recorder.errors());
            EXPECT_EQ(recorder.dataCalls(), 1);
            EXPECT_EQ(recorder.data(), EndingTlsPeer::kBody);
            EXPECT_TRUE(client->responseComplete());
            EXPECT_TRUE(client->isSuccess());
        } else {
            EXPECT_EQ(recorder.errors(), std::vector<int>{error::kSocketError});
            EXPECT_EQ(recorder.dataCalls(), 0);
            EXPECT_EQ(recorder.data(), "");
        }
    }
}

}  // namespace
