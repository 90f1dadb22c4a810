#include "net/aio/tcp_manager.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include <openssl/evp.h>
#include <netdb.h>
#include <sys/socket.h>

#include <event2/buffer.h>
#include <event2/bufferevent.h>

#include "net/aio/aio_error.h"
#include "net/aio/host_info.h"
#include "net/aio/tcp_client.h"
#include "net/aio/tcp_context.h"
#include "tests/net/aio/tcp_peers.h"
#include "tests/support/child_process.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/log_capture.h"

namespace {

using halvo::test::ChildProcess;
using halvo::test::LogCapture;
using halvo::test::NginxPeer;
using halvo::test::Recorder;
using halvo::test::StreamDigest;
using halvo::test::StreamSource;
using knet::aio::HostInfo;
using knet::aio::RunnerOptions;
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

// A name that resolves to a refusing address first and to nginx second.
TEST(TcpManagerNamesTest, NextAddressIsTriedWhenTheFirstRefuses) {
    HALVO_RUN_IN_MOUNT_NAMESPACE();
    halvo::test::TempDir dir;
    if (!stageHosts(dir)) GTEST_SKIP() << "cannot bind a hosts file: " << std::strerror(errno);
    const std::vector<std::string> order = resolve("multi.test");
    ASSERT_EQ(order.size(), 2u);
    const int port = halvo::test::freePort();
    NginxPeer nginx;
    ASSERT_TRUE(nginx.start({order[1] + ":" + std::to_string(port)}));
    ASSERT_TRUE(halvo::test::eventually([&] {
        auto probe = halvo::test::runCommand({"curl", "-s", "-o", "/dev/null", "http://" + order[1] + ":" +
                                                                                    std::to_string(port) + "/"});
        return probe.exitCode == 0;
    }));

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
    Recorder second;
    auto again = TCPClient::create(kSignal);
    again->setCallbacks(second.callbacks());
    ASSERT_EQ(again->init("multi.test", port), nullptr);
    EXPECT_EQ(TCPManager::instance().runningResolvers(), 0);
    ASSERT_TRUE(second.waitConnected());
}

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
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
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
    ASSERT_EQ(client->init("127.0.0.1", port), nullptr);
    const std::string expected = keyStreamMd5(key, kBytes);
    ASSERT_TRUE(rec.waitError());
    EXPECT_EQ(rec.errors(), std::vector<int>{error::kPeerClosed});
    EXPECT_EQ(atError.load(), kBytes);
    EXPECT_EQ(digest.hex(), expected);
}

// With a small read high-water mark and a receiver that takes nothing for a
// while, reading pauses instead of buffering everything; once the receiver
// takes again, reading resumes and every byte arrives in order.
TEST_F(TcpManagerBulkTest, ReadingPausesAtTheHighWaterMarkAndResumes) {
    const uint32_t seed = halvo::test::testSeed() + 2;
    constexpr size_t kTotal = 8 << 20;
    constexpr int kMark = 256 << 10;
    halvo::test::TempDir dir;
    const std::string file = dir.file("data");
    StreamSource source(seed);
    {
        std::vector<char> all(kTotal);
        source.fill(all.data(), all.size());
        std::ofstream(file, std::ios::binary).write(all.data(), static_cast<std::streamsize>(all.size()));
    }
    const int port = halvo::test::freePort();
    ChildProcess peer;
    ASSERT_TRUE(peer.start({"socat", "-u", "OPEN:" + file, "TCP4-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1"}));
    ASSERT_TRUE(halvo::test::eventually([&] { return halvo::test::isListening(port); }));

    std::atomic<bool> taking{false};
    std::atomic<size_t> largestOffer{0};
    StreamDigest digest;
    Recorder rec;
    rec.consume = [&](const char* data, int length) {
        if (static_cast<size_t>(length) > largestOffer) largestOffer = static_cast<size_t>(length);
        if (!taking) return 0;
        digest.add(data, static_cast<size_t>(length));
        return length;
    };
    auto client = TCPClient::create(kStream);
    client->setCallbacks(rec.callbacks());
    client->setReadTimeout(0);
    ASSERT_EQ(client->setRemainDataTimeout(60000), nullptr);
    ASSERT_EQ(client->setReadHighWatermark(kMark), nullptr);
    ASSERT_EQ(client->init("127.0.0.1", port), nullptr);
    ASSERT_TRUE(rec.waitUntil([&] { return largestOffer.load() >= static_cast<size_t>(kMark); }));
    // Reading stopped at the mark: the backlog does not keep growing.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto context = std::static_pointer_cast<knet::aio::TCPContext>(TCPManager::instance().findContext(client.get()));
    ASSERT_NE(context, nullptr);
    EXPECT_LT(largestOffer.load(), static_cast<size_t>(kMark) + (1 << 20));
    taking = true;
    ASSERT_TRUE(rec.waitError());
    EXPECT_EQ(rec.errors(), std::vector<int>{error::kPeerClosed});
    EXPECT_EQ(digest.bytes(), kTotal);
    EXPECT_EQ(digest.hex(), source.md5Hex());
}

}  // namespace
