#include "net/p2p/local_ver2_protocol.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "net/aio/aio_error.h"
#include "tests/net/p2p/protocol_driver.h"
#include <event2/buffer.h>
#include <event2/bufferevent.h>

#include "net/aio/tcp_context.h"
#include "net/aio/tcp_manager.h"
#include "tests/net/aio/tcp_peers.h"
#include "tests/support/child_process.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/free_port.h"
#include "tests/support/temp_dir.h"

namespace halvo::test::p2p {
namespace {

using namespace knet::p2p;

// `recvTimeoutMs` 0 sets no read deadline.
std::shared_ptr<LocalVer2Protocol> make(int port, int64_t recvTimeoutMs = 10000) {
    auto proto = std::make_shared<LocalVer2Protocol>();
    auto params = std::make_shared<P2PParams>();
    params->iP2PVerID = 4;
    params->strPeerIp = "127.0.0.1";
    params->iPeerPort = port;
    params->llConnectTimeout = 10000;
    params->llRecvTimeout = recvTimeoutMs;
    proto->init(params, std::make_shared<P2PClientInfo>(), std::make_shared<P2PServerInfo>());
    EXPECT_FALSE(proto->firstStep());
    return proto;
}

long fileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// A socat started a moment ago may not listen yet, and a probe would take
// its one connection: attempts are made until one stands or the deadline
// passes (each refused attempt ends at once with the transport's code).
std::shared_ptr<LocalVer2Protocol> connectWhenListening(int port, int32_t& status,
                                                        int64_t recvTimeoutMs = 10000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    kutil::threads::Semaphore pause;
    for (;;) {
        auto proto = make(port, recvTimeoutMs);
        ProtocolDriver driver(*proto);
        status = driver.connect();
        if (status == 0 || std::chrono::steady_clock::now() >= until) return proto;
        std::unique_lock<std::mutex> lock(pause.mutex);
        pause.cond.wait_for(lock, std::chrono::milliseconds(20));
    }
}

bool waitForExit(ChildProcess& child) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    kutil::threads::Semaphore pause;
    while (child.running()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::unique_lock<std::mutex> lock(pause.mutex);
        pause.cond.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
}

TEST(LocalVer2Test, ConnectsWithoutSendingAByte) {
    TempDir dir;
    const std::string got = dir.path() + "/got";
    const int port = freePort();
    ChildProcess socat;
    // Writes what it receives, and ends when the client closes.
    ASSERT_TRUE(socat.start({"socat", "-u", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
                             "CREATE:" + got}));
    int32_t status = error::kInProgress;
    auto proto = connectWhenListening(port, status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(proto->currentStage(), P2PProtocol::kFinish);
    EXPECT_EQ(proto->stageName(203), "Connecting TCP");
    proto.reset();  // closes the connection: socat ends
    EXPECT_TRUE(waitForExit(socat));
    EXPECT_EQ(fileSize(got), 0);
}

// A silent device's connection ends at its read deadline, whether the
// session repeats on connect the deadline the connection was made with or
// gives the first one only then.
TEST(LocalVer2Test, ReadDeadlineEndsASilentConnection) {
    struct Case {
        const char* name;
        int64_t atConnectMs;  // 0: no read deadline
        int64_t onConnectedMs;
    };
    // Long enough that the deadline set at the connect cannot pass before
    // the test has taken the connection over.
    const Case cases[] = {{"repeated on connect", 2000, 2000}, {"first given on connect", 0, 2000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const int port = freePort();
        ChildProcess socat;
        // Takes what comes and never answers.
        ASSERT_TRUE(socat.start({"socat", "-u",
                                 "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
                                 "CREATE:" + dir.path() + "/got"}));
        int32_t status = error::kInProgress;
        auto proto = connectWhenListening(port, status, c.atConnectMs);
        ASSERT_EQ(status, 0);
        // What the service does once connected: a fresh stage, the
        // session's deadline, then steps until one reports the end.
        proto->resetStage(false);
        proto->setTimeout(c.onConnectedMs);
        ProtocolDriver driver(*proto);
        const int32_t end = driver.run([&]() -> kutil::ErrorHolder {
            auto r = proto->connectedStep();
            return r ? std::move(r) : kutil::makeError(error::kInProgress);
        });
        EXPECT_EQ(end, knet::aio::error::kTimeout);
    }
}

TEST(LocalVer2Test, RefusedPortEndsWithTheTransportsCode) {
    auto proto = make(freePort());
    ProtocolDriver driver(*proto);
    EXPECT_EQ(driver.connect(), knet::aio::error::kConnectFailed);
    auto none = std::make_shared<LocalVer2Protocol>();
    EXPECT_EQ(none->send("x", 1).error, error::kUnavailable);
    auto response = std::make_shared<knet::gateway::HTTPResponse>(200, std::unordered_map<std::string, std::string>{});
    EXPECT_EQ(kutil::errorCode(none->checkResponse(response, nullptr)), error::kFinished);
    EXPECT_EQ(none->currentStage(), P2PProtocol::kIdle);
}

constexpr uint64_t kGibibyte = 1ull << 30;
constexpr size_t kChunk = 1 << 20;

// Bytes the protocol's connection has queued and not yet written.
size_t queuedOut(const LocalVer2Protocol& proto) {
    auto context = std::static_pointer_cast<knet::aio::TCPContext>(
        knet::aio::TCPManager::instance().findContext(proto.client().get()));
    return context && context->bev ? evbuffer_get_length(bufferevent_get_output(context->bev)) : 0;
}

TEST(LocalVer2Test, GibibyteEachWayArrivesWhole) {
    TempDir dir;
    if (freeBytes(dir.path()) < (64u << 20)) GTEST_SKIP() << "too little free disk for md5sum's output";
    const uint32_t seed = testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));

    // Up: md5sum reads the accepted socket itself.
    {
        const int port = freePort();
        ChildProcess peer;
        ASSERT_TRUE(peer.start({"socat", "-u", "TCP4-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1",
                                "EXEC:md5sum,nofork"},
                               dir.file("md5.out")));
        ASSERT_TRUE(eventually([&] { return isListening(port); }));
        // The peer only reads, and a loaded machine can take longer than
        // the read deadline to push the whole gibibyte.
        auto proto = make(port, 0);
        ProtocolDriver driver(*proto);
        ASSERT_EQ(driver.connect(), 0);
        StreamSource source(seed);
        std::vector<char> chunk(kChunk);
        for (uint64_t sent = 0; sent < kGibibyte; sent += kChunk) {
            // At most a few chunks wait in the connection.
            ASSERT_TRUE(eventually([&] { return queuedOut(*proto) < 4 * kChunk; }));
            source.fill(chunk.data(), chunk.size());
            ASSERT_EQ(proto->send(chunk.data(), static_cast<int32_t>(chunk.size())).accepted,
                      static_cast<int32_t>(chunk.size()));
        }
        ASSERT_TRUE(eventually([&] { return queuedOut(*proto) == 0; }));
        proto.reset();
        ASSERT_TRUE(waitForExit(peer));
        EXPECT_EQ(readText(dir.file("md5.out")).substr(0, 32), source.md5Hex());
    }

    // Down: socat serves what the test writes into its FIFO.
    {
        FifoSender sender;
        ASSERT_TRUE(sender.start());
        auto proto = make(sender.port());
        ProtocolDriver driver(*proto);
        ASSERT_EQ(driver.connect(), 0);
        auto buffer = LockedBuffer::create(4 << 20);
        proto->setRecvBuffer(buffer);
        proto->setTimeout(0);
        StreamSource source(seed + 1);
        uint64_t produced = 0;
        std::thread feed([&] {
            sender.sendFrom([&](char* out, size_t room) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(room, kGibibyte - produced));
                source.fill(out, n);
                produced += n;
                return n;
            });
        });
        StreamDigest digest;
        std::vector<char> out(1 << 20);
        const bool whole = eventually([&] {
            for (;;) {
                const int32_t n = buffer->locked([&](kutil::container::SystemBuffer& b) {
                    const int32_t take = std::min<int32_t>(b.readableSize(), static_cast<int32_t>(out.size()));
                    if (take > 0) {
                        b.peek(0, take, out.data());
                        b.consume(take);
                    }
                    return take;
                });
                if (n <= 0) break;
                digest.add(out.data(), static_cast<size_t>(n));
            }
            return digest.bytes() >= kGibibyte;
        });
        feed.join();
        EXPECT_TRUE(whole) << digest.bytes();
        EXPECT_EQ(digest.hex(), source.md5Hex());
    }
}

}  // namespace
}  // namespace halvo::test::p2p
