#include "net/aio/tcp_manager.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <thread>

#include <openssl/evp.h>
#include <netdb.h>
#include <sys/socket.h>

#include <event2/buffer.h>
#include <event2/bufferevent.h>

#include "net/aio/aio_error.h"
#include "net/aio/grow_buffer.h"
#include "net/aio/host_info.h"
#include "net/aio/runner_pool.h"
#include "net/aio/ssl_client.h"
#include "net/aio/tcp_client.h"
#include "net/aio/tcp_context.h"
#include "tests/net/aio/tcp_peers.h"
#include "tests/net/aio/tls_peers.h"
#include "tests/support/child_process.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/log_capture.h"
#include "util/container/system_buffer.h"

namespace {

using halvo::test::ChildProcess;
using halvo::test::LogCapture;
using halvo::test::NginxPeer;
using halvo::test::JoinedThread;
using halvo::test::Recorder;
using halvo::test::SeededBytes;
using halvo::test::SilentListener;
using halvo::test::noteOffer;
using halvo::test::StreamDigest;
using halvo::test::StreamSource;
using knet::aio::HostInfo;
using knet::aio::RunnerOptions;
using knet::aio::SSLClient;
using knet::aio::TCPClient;
using knet::aio::TCPManager;
namespace error = knet::aio::error;

const RunnerOptions kSignal{"signal", 64};
const RunnerOptions kStream{"stream", 200};
const std::string kKeepAliveGet = "GET / HTTP/1.1\r\nHost: test\r\n\r\n";

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The addresses the system resolver gives for `host`, in its order.
std::vector<std::string> resolve(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    std::vector<std::string> out;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0) return out;
    for (addrinfo* r = res; r; r = r->ai_next) {
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(r->ai_addr)->sin_addr, text, sizeof text);
        out.push_back(text);
    }
    freeaddrinfo(res);
    return out;
}

// In the namespace child: /etc/hosts names two hosts of two addresses each.
bool stageHosts(const halvo::test::TempDir& dir) {
    const std::string hosts = dir.file("hosts");
    std::ofstream(hosts) << "127.0.0.1 localhost\n"
                         << "127.0.0.5 multi.test\n127.0.0.6 multi.test\n"
                         << "127.0.0.7 refuse.test\n127.0.0.8 refuse.test\n";
    return halvo::test::bindOverHosts(hosts);
}

// nginx started on `address`:`port`, and answering curl there.
testing::AssertionResult startAnswering(NginxPeer& nginx, const std::string& address, int port) {
    const std::string listen = address + ":" + std::to_string(port);
    if (!nginx.start({listen})) return testing::AssertionFailure() << "nginx did not start on " << listen;
    const bool answered = halvo::test::eventually([&] {
        auto probe = halvo::test::runCommand({"curl", "-s", "-o", "/dev/null", "http://" + listen + "/"});
        return probe.exitCode == 0;
    });
    if (!answered) return testing::AssertionFailure() << "nginx never answered curl on " << listen;
    return testing::AssertionSuccess();
}

// A name that resolves to a refusing address first and to nginx second.
TEST(TcpManagerNamesTest, NextAddressIsTriedWhenTheFirstRefuses) {
    HALVO_RUN_IN_MOUNT_NAMESPACE();
    halvo::test::TempDir dir;
    if (!stageHosts(dir)) GTEST_SKIP() << "cannot bind a hosts file: " << std::strerror(errno);
    const std::vector<std::string> order = resolve("multi.test");
    ASSERT_EQ(order.size(), 2u);
    const int port = halvo::test::freePort();
    NginxPeer nginx;
    ASSERT_TRUE(startAnswering(nginx, order[1], port));

    LogCapture log;
    Recorder rec;
    auto client = TCPClient::create(kSignal);
    client->setCallbacks(rec.callbacks());
    ASSERT_EQ(client->init("multi.test", port), nullptr);
    ASSERT_TRUE(rec.waitConnected()) << testing::PrintToString(rec.errors());
    ASSERT_EQ(client->send(kKeepAliveGet.data(), static_cast<int>(kKeepAliveGet.size())).count(-1),
              static_cast<int>(kKeepAliveGet.size()));
    ASSERT_TRUE(rec.waitUntil([&] { return rec.received().find(NginxPeer::kBody) != std::string::npos; }));
    EXPECT_EQ(client->close(), nullptr);
    EXPECT_TRUE(rec.errors().empty());

    const std::string lines = log.take();
    EXPECT_EQ(count(lines, "connect error try to connect with next valid ip, [" + order[1] + "]"), 1u) << lines;
    EXPECT_EQ(count(lines, "tcp connect ok"), 1u) << lines;
    EXPECT_EQ(count(lines, "[DNS add]multi.test->"), 2u) << lines;

    // The cache now holds the name: the next client connects without a
    // resolver thread, to the address that worked.
    std::string ip;
    int32_t family = 0;
    ASSERT_EQ(HostInfo::instance().getAddress("multi.test", ip, family), nullptr);
    EXPECT_EQ(ip, order[1]);
    // The first look-up's thread delivers its answer before it leaves; on a
    // loaded machine it may still be on its way out.
    ASSERT_TRUE(halvo::test::eventually([] { return TCPManager::instance().runningResolvers() == 0; }));
    Recorder second;
    auto again = TCPClient::create(kSignal);
    again->setCallbacks(second.callbacks());
    ASSERT_EQ(again->init("multi.test", port), nullptr);
    EXPECT_EQ(TCPManager::instance().runningResolvers(), 0);
    ASSERT_TRUE(second.waitConnected());
}

struct FirstAddressCase {
    const char* name;
    bool timesOut;  // else it refuses
};

void PrintTo(const FirstAddressCase& c, std::ostream* os) { *os << c.name; }

class TcpManagerNamesEarlySendTest : public testing::TestWithParam<FirstAddressCase> {};

// The caller sends at once after init, as the HTTP client does; the first
// address fails and the second connects: the bytes go out on the connection
// that stands, and their drain is reported once.
TEST_P(TcpManagerNamesEarlySendTest, BytesSentBeforeTheConnectReachTheNextAddress) {
    HALVO_RUN_IN_MOUNT_NAMESPACE();
    const FirstAddressCase& c = GetParam();
    halvo::test::TempDir dir;
    if (!stageHosts(dir)) GTEST_SKIP() << "cannot bind a hosts file: " << std::strerror(errno);
    const std::vector<std::string> order = resolve("multi.test");
    ASSERT_EQ(order.size(), 2u);
    const int port = halvo::test::freePort();
    SilentListener full;
    if (c.timesOut) {
        ASSERT_TRUE(full.start(order[0], port)) << std::strerror(errno);
    }
    NginxPeer nginx;
    ASSERT_TRUE(startAnswering(nginx, order[1], port));

    LogCapture log;
    Recorder rec;
    auto client = TCPClient::create(kSignal);
    client->setCallbacks(rec.callbacks());
    // Long enough for the second address on a loaded machine.
    if (c.timesOut) client->setConnectTimeout(1000);
    ASSERT_EQ(client->init("multi.test", port), nullptr);
    ASSERT_EQ(client->send(kKeepAliveGet.data(), static_cast<int>(kKeepAliveGet.size())).count(-1),
              static_cast<int>(kKeepAliveGet.size()));
    EXPECT_TRUE(rec.waitUntil([&] {
        return (rec.received().find(NginxPeer::kBody) != std::string::npos && rec.sent() > 0) ||
               !rec.errors().empty();
    })) << "received: " << rec.received();
    EXPECT_NE(rec.received().find(NginxPeer::kBody), std::string::npos);
    EXPECT_EQ(rec.sent(), 1);
    EXPECT_EQ(rec.connected(), 1);
    EXPECT_EQ(client->close(), nullptr);
    EXPECT_TRUE(rec.errors().empty()) << testing::PrintToString(rec.errors());
    const std::string lines = log.take();
    EXPECT_EQ(count(lines, "connect error try to connect with next valid ip, [" + order[1] + "]"), 1u) << lines;
}

INSTANTIATE_TEST_SUITE_P(Table, TcpManagerNamesEarlySendTest,
                         testing::Values(FirstAddressCase{"FirstRefuses", false},
                                         FirstAddressCase{"FirstTimesOut", true}),
                         [](const testing::TestParamInfo<FirstAddressCase>& i) {
                             return std::string(i.param.name);
                         });

TEST(TcpManagerNamesTest, EveryAddressRefusingGivesOneConnectError) {
    HALVO_RUN_IN_MOUNT_NAMESPACE();
    halvo::test::TempDir dir;
    if (!stageHosts(dir)) GTEST_SKIP() << "cannot bind a hosts file: " << std::strerror(errno);
    LogCapture log;
    Recorder rec;
    auto client = TCPClient::create(kSignal);
    client->setCallbacks(rec.callbacks());
    ASSERT_EQ(client->init("refuse.test", halvo::test::freePort()), nullptr);
    ASSERT_TRUE(rec.waitError());
    EXPECT_EQ(rec.errors(), std::vector<int>{error::kConnectFailed});
    EXPECT_EQ(count(log.take(), "connect error try to connect with next valid ip"), 1u);
}

// A name that neither the hosts file nor a name server knows (the one
// configured refuses at once): one resolution error, no connect.
TEST(TcpManagerNamesTest, UnknownNameGivesOneResolutionError) {
    HALVO_RUN_IN_MOUNT_NAMESPACE();
    halvo::test::TempDir dir;
    if (!stageHosts(dir)) GTEST_SKIP() << "cannot bind a hosts file: " << std::strerror(errno);
    const std::string resolvConf = dir.file("resolv.conf");
    std::ofstream(resolvConf) << "nameserver 127.0.0.154\noptions timeout:1 attempts:1\n";
    if (mount(resolvConf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "cannot bind a resolver configuration: " << std::strerror(errno);
    }
    HostInfo::instance().clear();
    LogCapture log;
    Recorder rec;
    auto client = TCPClient::create(kSignal);
    client->setCallbacks(rec.callbacks());
    ASSERT_EQ(client->init("nowhere.invalid", 80), nullptr);
    ASSERT_TRUE(rec.waitError());
    ASSERT_TRUE(halvo::test::eventually([] { return TCPManager::instance().runningResolvers() == 0; }));
    EXPECT_EQ(rec.errors(), std::vector<int>{error::kResolveFailed});
    EXPECT_EQ(rec.connected(), 0);
    EXPECT_EQ(count(log.take(), "getHostInfo[nowhere.invalid] error("), 1u);
    EXPECT_EQ(TCPManager::instance().findContext(client.get()), nullptr) << "the error asks for the close";
}

// A name server that never answers: the resolution outlasts its time-out.
// One client is given up by the time-out, another is closed while its
// resolver thread runs; neither hears anything once the look-ups end.
TEST(TcpManagerNamesTest, SlowResolutionTimesOutAndAClosedClientHearsNothing) {
    HALVO_RUN_IN_MOUNT_NAMESPACE();
    halvo::test::TempDir dir;
    if (!stageHosts(dir)) GTEST_SKIP() << "cannot bind a hosts file: " << std::strerror(errno);
    const std::string resolvConf = dir.file("resolv.conf");
    std::ofstream(resolvConf) << "nameserver 127.0.0.153\noptions timeout:14 attempts:1\n";
    if (mount(resolvConf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "cannot bind a resolver configuration: " << std::strerror(errno);
    }
    ChildProcess sink;
    ASSERT_TRUE(sink.start({"socat", "-u", "UDP4-RECV:53,bind=127.0.0.153", "OPEN:/dev/null"}));
    // Until the sink is bound, a query is refused at once instead of going
    // unanswered, and the look-up fails early instead of timing out.
    ASSERT_TRUE(halvo::test::waitForUdpPort(53)) << "the silent DNS server never bound its port";
    HostInfo::instance().clear();  // reads the new configuration

    Recorder timedOut;
    auto a = TCPClient::create(kSignal);
    a->setCallbacks(timedOut.callbacks());
    ASSERT_EQ(a->init("silent.invalid", 80), nullptr);
    Recorder closed;
    auto b = TCPClient::create(kSignal);
    b->setCallbacks(closed.callbacks());
    ASSERT_EQ(b->init("quiet.invalid", 80), nullptr);
    EXPECT_EQ(TCPManager::instance().runningResolvers(), 2);
    b->close();

    ASSERT_TRUE(timedOut.waitError());
    EXPECT_EQ(timedOut.errors(), std::vector<int>{error::kResolveTimeout});
    ASSERT_TRUE(halvo::test::eventually([] { return TCPManager::instance().runningResolvers() == 0; }));
    EXPECT_EQ(timedOut.errors().size(), 1u);
    EXPECT_TRUE(closed.errors().empty());
    EXPECT_EQ(closed.connected(), 0);
}

// 1 GiB through the client and socat, each way, checked by MD5.
class TcpManagerBulkTest : public testing::Test {
protected:
    static constexpr uint64_t kBytes = 1ull << 30;
    static constexpr size_t kChunk = 1 << 20;
};

// Sent through the client with a small send buffer, refilled on every drain;
// md5sum on the far side is the oracle.
TEST_F(TcpManagerBulkTest, GibibyteSentArrivesWhole) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    halvo::test::TempDir dir;
    const int port = halvo::test::freePort();
    ChildProcess peer;
    // md5sum reads the accepted socket itself (socat execs it in place).
    ASSERT_TRUE(peer.start({"socat", "-u", "TCP4-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1",
                            "EXEC:md5sum,nofork"},
                           dir.file("md5.out")));
    // socat accepts one connection: look for its listening socket without
    // connecting.
    ASSERT_TRUE(halvo::test::eventually([&] { return halvo::test::isListening(port); }));

    StreamSource source(seed);
    std::vector<char> chunk(kChunk);
    uint64_t queued = 0;
    Recorder rec;
    auto client = TCPClient::create(kStream);
    std::mutex m;
    bool finished = false;
    auto refill = [&] {
        if (queued >= kBytes) {
            client->close();
            std::lock_guard<std::mutex> lock(m);
            finished = true;
            return;
        }
        // A few chunks at a time, so the output buffer always has work.
        for (int i = 0; i < 4 && queued < kBytes; ++i) {
            source.fill(chunk.data(), chunk.size());
            auto r = client->send(chunk.data(), static_cast<int>(chunk.size()));
            ASSERT_EQ(r.count(-1), static_cast<int>(chunk.size()));
            queued += chunk.size();
        }
    };
    rec.onConnected = [&] {
        // A send buffer far below the chunks queued: every write the
        // connection makes is a partial one.
        auto context = std::static_pointer_cast<knet::aio::TCPContext>(TCPManager::instance().findContext(client.get()));
        const int size = 64 << 10;
        setsockopt(bufferevent_getfd(context->bev), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        refill();
    };
    rec.onSent = refill;
    client->setCallbacks(rec.callbacks());
    // Nothing comes back on this connection: no read time-out.
    client->setReadTimeout(0);
    ASSERT_EQ(client->init("127.0.0.1", port), nullptr);
    ASSERT_TRUE(rec.waitUntil([&] {
        std::lock_guard<std::mutex> lock(m);
        return finished || !rec.errors().empty();
    }));
    EXPECT_TRUE(rec.errors().empty()) << testing::PrintToString(rec.errors());
    client.reset();
    // md5sum ends by itself at the end of the stream.
    EXPECT_TRUE(halvo::test::eventually([&] { return !peer.running(); }));
    EXPECT_EQ(peer.stop(), 0);
    const std::string out = halvo::test::readText(dir.file("md5.out"));
    EXPECT_EQ(out.substr(0, 32), source.md5Hex()) << out;
    EXPECT_GT(rec.sent(), 64);  // refilled many times
}

// The MD5 of the first `bytes` of the AES-128-CTR key stream of `key` with a
// zero counter: what `openssl enc -aes-128-ctr` makes of zero bytes.
std::string keyStreamMd5(const unsigned char* key, uint64_t bytes) {
    EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
    const unsigned char iv[16] = {};
    EVP_EncryptInit_ex(cipher, EVP_aes_128_ctr(), nullptr, key, iv);
    std::vector<unsigned char> zeros(1 << 20), out((1 << 20) + 16);
    StreamDigest digest;
    for (uint64_t done = 0; done < bytes; done += zeros.size()) {
        int n = 0;
        EVP_EncryptUpdate(cipher, out.data(), &n, zeros.data(), static_cast<int>(zeros.size()));
        digest.add(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n));
    }
    EVP_CIPHER_CTX_free(cipher);
    return digest.hex();
}

// socat serves 1 GiB of an openssl key stream and closes: every byte
// arrives in order before the end of the stream is reported.
TEST_F(TcpManagerBulkTest, GibibyteReceivedArrivesWholeThenTheEndOfStream) {
    std::mt19937 rng(halvo::test::testSeed());
    unsigned char key[16];
    char keyHex[33];
    for (int i = 0; i < 16; ++i) {
        key[i] = static_cast<unsigned char>(rng());
        std::snprintf(keyHex + 2 * i, 3, "%02x", key[i]);
    }
    SCOPED_TRACE(std::string("key ") + keyHex);
    const int port = halvo::test::freePort();
    ChildProcess peer;
    ASSERT_TRUE(peer.start({"socat", "-u",
                            std::string("EXEC:openssl enc -aes-128-ctr -nosalt -K ") + keyHex +
                                " -iv 00000000000000000000000000000000 -in /dev/zero,readbytes=" +
                                std::to_string(kBytes),
                            "TCP4-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1"}));
    ASSERT_TRUE(halvo::test::eventually([&] { return halvo::test::isListening(port); }));

    StreamDigest digest;
    std::atomic<uint64_t> atError{0};
    Recorder rec;
    rec.consume = [&](const char* data, int length) {
        digest.add(data, static_cast<size_t>(length));
        return length;
    };
    rec.onError = [&](int) { atError = digest.bytes(); };
    auto client = TCPClient::create(kStream);
    client->setCallbacks(rec.callbacks());
    // A machine loaded past its cores can leave the sending openssl without
    // a turn for longer than the 5 s default read time-out; the wait below
    // guards against a peer that never ends.
    client->setReadTimeout(0);
    ASSERT_EQ(client->init("127.0.0.1", port), nullptr);
    const std::string expected = keyStreamMd5(key, kBytes);
    ASSERT_TRUE(rec.waitError());
    EXPECT_EQ(rec.errors(), std::vector<int>{error::kPeerClosed});
    EXPECT_EQ(atError.load(), kBytes);
    EXPECT_EQ(digest.hex(), expected);
}

// ---- Reading past the library's 4 KiB per readiness ----

// What the receive tests look at of a connected client's socket from the
// test thread. It holds the connection's context, so its bufferevent stays
// until the probe goes even when the client closes first.
class ConnectionProbe {
public:
    // From onConnected (runner thread): notes the connection and gives its
    // socket a receive buffer large enough to hold what a test queues.
    void record(const TCPClient& client, int receiveBuffer) {
        auto context = std::static_pointer_cast<knet::aio::TCPContext>(TCPManager::instance().findContext(&client));
        if (!context || !context->bev) return;
        // A TLS connection's socket is its filter's underlying bufferevent's.
        bufferevent* socket = bufferevent_get_underlying(context->bev);
        const int fd = bufferevent_getfd(socket ? socket : context->bev);
        // The forced form passes the system's limit on receive buffers
        // (tests run as root); the plain one is the fallback.
        if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBuffer, sizeof receiveBuffer) != 0) {
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        context_ = context;
        bev_ = context->bev;
        fd_ = fd;
    }
    // Bytes that wait in the kernel, not yet read.
    int queuedInSocket() {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        return fd_ >= 0 && ioctl(fd_, FIONREAD, &n) == 0 ? n : -1;
    }
    // Bytes read and not yet consumed.
    size_t buffered() {
        std::lock_guard<std::mutex> lock(mutex_);
        return bev_ ? evbuffer_get_length(bufferevent_get_input(bev_)) : 0;
    }

private:
    std::mutex mutex_;
    std::shared_ptr<knet::aio::TCPContext> context_;
    bufferevent* bev_ = nullptr;
    int fd_ = -1;
};

// Resumes a runner group when the test leaves, however it leaves.
struct PausedGroup {
    explicit PausedGroup(std::string group) : name(std::move(group)) {
        knet::aio::RunnerPool::instance().pauseGroup(name);
    }
    ~PausedGroup() { resume(); }
    void resume() { knet::aio::RunnerPool::instance().resumeGroup(name); }
    std::string name;
};

struct ReceiveCase {
    const char* name;
    size_t bytes;
    // How much the receiver takes of successive offers, in turn (capped at
    // the offer); empty: everything.
    std::vector<int> takes;
    // Room of a body buffer the bytes are read into; 0: the staging buffer.
    int bodyRoom;
    // The connection speaks TLS.
    bool tls = false;
};

void PrintTo(const ReceiveCase& c, std::ostream* os) { *os << c.name; }

class TcpManagerReadTest : public testing::TestWithParam<ReceiveCase> {
protected:
    // Bytes the tests let pile up in the socket while the runner is paused.
    static constexpr int kQueued = 256 << 10;
};

// A peer sends its bytes and closes. While the runner is paused, bytes pile
// up in the socket; once it runs again they come in one offer, not in 4 KiB
// pieces (unless a body buffer has less room), and whatever the receiver
// leaves is offered again. Over TLS the records that complete within the
// library's first reads may come ahead, but the bulk of the pile still
// comes in one offer. Every byte arrives in order before the end of the
// stream is reported, once. A receiver that takes every offer whole never
// waits for a retry: the rest of an offer cut short by a body buffer's room
// follows at once.
TEST_P(TcpManagerReadTest, EveryByteArrivesThenTheEndOfStream) {
    const ReceiveCase& c = GetParam();
    const uint32_t seed = halvo::test::testSeed() + 7;
    SCOPED_TRACE("seed " + std::to_string(seed));
    const SeededBytes data(seed, c.bytes);
    halvo::test::FifoSender peer;
    if (c.tls) {
        ASSERT_NE(halvo::test::registeredTestCA(), nullptr);
        const halvo::test::TestCertificate& cert = halvo::test::localhostCertificate();
        ASSERT_TRUE(cert.ok);
        ASSERT_TRUE(peer.start(cert.chainPath, cert.keyPath));
    } else {
        ASSERT_TRUE(peer.start());
    }

    const RunnerOptions group{std::string("read-") + c.name, 64};
    JoinedThread writer;
    ConnectionProbe probe;
    StreamDigest digest;
    std::atomic<size_t> largestOffer{0};
    std::atomic<uint64_t> atError{0};
    size_t turn = 0;
    auto take = [&](const char* at, int length) {
        noteOffer(largestOffer, length);
        int n = c.takes.empty() ? length : std::min(length, c.takes[turn++ % c.takes.size()]);
        digest.add(at, static_cast<size_t>(n));
        return n;
    };
    Recorder rec;
    rec.consume = take;
    rec.onError = [&](int) { atError = digest.bytes(); };
    std::shared_ptr<TCPClient> client = c.tls ? SSLClient::create(group) : TCPClient::create(group);
    rec.onConnected = [&] { probe.record(*client, 1 << 20); };
    knet::aio::ClientCallbacks callbacks = rec.callbacks();
    if (c.bodyRoom > 0) {
        auto body = std::shared_ptr<kutil::container::SystemBuffer>(kutil::container::SystemBuffer::create());
        ASSERT_TRUE(body->allocate(c.bodyRoom));
        client->setBodyBuffer(body);
        callbacks.onBufferReceive = [&](std::shared_ptr<kutil::container::SystemBuffer>, char* at, int length) {
            return take(at, length);
        };
    }
    client->setCallbacks(callbacks);
    client->setReadTimeout(0);
    ASSERT_EQ(client->init(c.tls ? "localhost" : "127.0.0.1", peer.port()), nullptr);
    ASSERT_TRUE(rec.waitConnected());
    ASSERT_TRUE(peer.waitServing());

    LogCapture log;
    PausedGroup paused(group.name);
    writer.thread = std::thread([&] { peer.sendThenClose(data.bytes.data(), data.bytes.size()); });
    const bool piled = halvo::test::eventually([&] { return probe.queuedInSocket() >= kQueued; });
    paused.resume();
    EXPECT_TRUE(piled) << "queued in the socket: " << probe.queuedInSocket();
    ASSERT_TRUE(rec.waitError());
    EXPECT_EQ(rec.errors(), std::vector<int>{error::kPeerClosed});
    EXPECT_EQ(atError.load(), c.bytes);
    EXPECT_EQ(digest.hex(), data.md5);
    if (c.bodyRoom > 0) {
        EXPECT_LE(largestOffer.load(), static_cast<size_t>(c.bodyRoom));
    } else {
        // TLS records are at most 16 KiB: the pile in a few of them ahead
        // would still leave the one offer most of it.
        EXPECT_GE(largestOffer.load(), static_cast<size_t>(c.tls ? kQueued / 2 : kQueued));
    }
    if (c.takes.empty()) {
        const std::string lines = log.take();
        EXPECT_EQ(count(lines, "Read remained data"), 0u) << lines;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TcpManagerReadTest,
    testing::Values(ReceiveCase{"TakesAll", (24u << 20) + 3, {}, 0},
                    ReceiveCase{"OddAmounts", (8u << 20) + 13, {1, 4093, 65537, 999983, 7, (3 << 20) + 1}, 0},
                    ReceiveCase{"BodyBufferRoom", (6u << 20) + 1, {}, 65537},
                    ReceiveCase{"BodyBufferOddAmounts", (4u << 20) + 5, {4093, 1, 131071}, 262147},
                    ReceiveCase{"TlsTakesAll", (24u << 20) + 3, {}, 0, true},
                    ReceiveCase{"TlsOddAmounts", (8u << 20) + 13, {1, 4093, 65537, 999983, 7, (3 << 20) + 1}, 0, true},
                    ReceiveCase{"TlsBodyBufferRoom", (6u << 20) + 1, {}, 65537, true}),
    [](const testing::TestParamInfo<ReceiveCase>& i) { return std::string(i.param.name); });

// A peer that resets the connection after its bytes: the bytes that reached
// the client are delivered first, then the reset is reported once, as a
// reset (the socket error shows in the log), not as a plain end of stream.
// So too when the client has something to send as the reset comes, and the
// write meets it before any read (a camera that ends its stream while the
// client's receiver report goes out).
TEST(TcpManagerResetTest, BytesBeforeAResetArriveThenTheResetOnce) {
    for (const bool writeWaits : {false, true}) {
    SCOPED_TRACE(writeWaits ? "a write waiting" : "nothing to send");
    const uint32_t seed = halvo::test::testSeed() + 11;
    SCOPED_TRACE("seed " + std::to_string(seed));
    constexpr size_t kBytes = (1u << 20) + 3;
    const SeededBytes data(seed, kBytes);

    // The peer: accepts, sends once told to, waits until the client's
    // kernel has acknowledged every byte (they then wait in its socket) and
    // resets the connection.
    struct ResettingPeer {
        explicit ResettingPeer(const SeededBytes& data) {
            listener = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
            ::listen(listener, 4);
            socklen_t len = sizeof a;
            getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
            port = ntohs(a.sin_port);
            thread = std::thread([this, &data] { serve(data.bytes); });
        }
        ~ResettingPeer() {
            go = true;
            shutdown(listener, SHUT_RDWR);  // an accept still waiting gives up
            thread.join();
            ::close(listener);
        }
        void serve(const std::vector<char>& bytes) {
            const int fd = accept(listener, nullptr, nullptr);
            if (fd < 0) return;
            halvo::test::eventually([&] { return go.load(); });
            for (size_t done = 0; done < bytes.size();) {
                const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            acknowledged = halvo::test::eventually([&] {
                int unacknowledged = -1;
                return ioctl(fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
            });
            const linger hard{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            ::close(fd);
            reset = true;
        }
        int listener = -1;
        int port = 0;
        std::atomic<bool> go{false}, acknowledged{false}, reset{false};
        std::thread thread;
    } peer(data);

    LogCapture log;
    const RunnerOptions group{"read-reset", 64};
    ConnectionProbe probe;
    StreamDigest digest;
    std::atomic<size_t> largestOffer{0};
    std::atomic<uint64_t> atError{0};
    Recorder rec;
    rec.consume = [&](const char* at, int length) {
        noteOffer(largestOffer, length);
        digest.add(at, static_cast<size_t>(length));
        return length;
    };
    rec.onError = [&](int) { atError = digest.bytes(); };
    auto client = TCPClient::create(group);
    rec.onConnected = [&] { probe.record(*client, 4 << 20); };
    client->setCallbacks(rec.callbacks());
    client->setReadTimeout(0);
    ASSERT_EQ(client->init("127.0.0.1", peer.port), nullptr);
    ASSERT_TRUE(rec.waitConnected());
    {
        PausedGroup paused(group.name);
        peer.go = true;
        EXPECT_TRUE(halvo::test::eventually([&] { return peer.reset.load(); }));
        EXPECT_TRUE(peer.acknowledged.load());
        EXPECT_EQ(probe.queuedInSocket(), static_cast<int>(kBytes));
        if (writeWaits) {
            const std::string report(64, 'r');
            EXPECT_EQ(client->send(report.data(), static_cast<int>(report.size())).count(-1),
                      static_cast<int>(report.size()));
        }
    }
    ASSERT_TRUE(rec.waitError());
    EXPECT_EQ(rec.errors(), std::vector<int>{error::kPeerClosed});
    EXPECT_EQ(atError.load(), kBytes);
    EXPECT_EQ(digest.hex(), data.md5);
    // Everything that waited came in one offer, before the reset.
    EXPECT_EQ(largestOffer.load(), kBytes);
    const std::string lines = log.take();
    EXPECT_EQ(count(lines, "socket error: " + std::to_string(ECONNRESET) + "/"), 1u) << lines;
    EXPECT_EQ(count(lines, "recv error from"), 1u) << lines;
    }
}

struct MarkCase {
    const char* name;
    int mark;  // 0: the default
    size_t bytes;
};

void PrintTo(const MarkCase& c, std::ostream* os) { *os << c.name; }

class TcpManagerMarkTest : public testing::TestWithParam<MarkCase> {};

// A receiver that takes nothing for a while: reading stops exactly at the
// read high-water mark, however large the reads are, and one offer never
// passes the staging buffer's limit; once the receiver takes again every
// byte arrives in order.
TEST_P(TcpManagerMarkTest, ReadingStopsExactlyAtTheMarkThenResumes) {
    const MarkCase& c = GetParam();
    const uint32_t seed = halvo::test::testSeed() + 13;
    SCOPED_TRACE("seed " + std::to_string(seed));
    const SeededBytes data(seed, c.bytes);
    halvo::test::FifoSender peer;
    ASSERT_TRUE(peer.start());
    const size_t mark = c.mark > 0 ? static_cast<size_t>(c.mark) : knet::aio::InstanceContext::kDefaultReadHighWatermark;
    const size_t offerLimit = knet::aio::GrowBuffer::kDefaultMaxCapacity - 1;

    JoinedThread writer;
    ConnectionProbe probe;
    StreamDigest digest;
    std::atomic<bool> taking{false};
    std::atomic<size_t> largestOffer{0};
    Recorder rec;
    rec.consume = [&](const char* at, int length) {
        noteOffer(largestOffer, length);
        if (!taking) return 0;
        digest.add(at, static_cast<size_t>(length));
        return length;
    };
    auto client = TCPClient::create({std::string("mark-") + c.name, 64});
    rec.onConnected = [&] { probe.record(*client, 1 << 20); };
    client->setCallbacks(rec.callbacks());
    client->setReadTimeout(0);
    ASSERT_EQ(client->setRemainDataTimeout(600000), nullptr);
    if (c.mark > 0) {
        ASSERT_EQ(client->setReadHighWatermark(c.mark), nullptr);
    }
    ASSERT_EQ(client->init("127.0.0.1", peer.port()), nullptr);
    ASSERT_TRUE(rec.waitConnected());
    writer.thread = std::thread([&] { peer.sendThenClose(data.bytes.data(), data.bytes.size()); });

    const bool reached = rec.waitUntil([&] { return probe.buffered() >= mark; });
    // A few more offers of the same bytes: the backlog stays at the mark.
    const int offers = rec.offers();
    const bool offeredAgain = rec.waitUntil([&] { return rec.offers() >= offers + 3; });
    EXPECT_TRUE(reached && offeredAgain) << "buffered " << probe.buffered();
    EXPECT_EQ(probe.buffered(), mark);
    EXPECT_EQ(largestOffer.load(), std::min(mark, offerLimit));
    taking = true;
    ASSERT_TRUE(rec.waitError());
    EXPECT_EQ(rec.errors(), std::vector<int>{error::kPeerClosed});
    EXPECT_EQ(digest.bytes(), c.bytes);
    EXPECT_EQ(digest.hex(), data.md5);
}

INSTANTIATE_TEST_SUITE_P(Table, TcpManagerMarkTest,
                         testing::Values(MarkCase{"OddSmallMark", 65537, 1u << 20},
                                         MarkCase{"MarkAboveOneReadPass", (6 << 20) + 5, 8u << 20},
                                         MarkCase{"DefaultMark", 0, 72u << 20}),
                         [](const testing::TestParamInfo<MarkCase>& i) { return std::string(i.param.name); });

}  // namespace
