// The local stream under threads: the client's callbacks post from a
// "stream" runner while the service's thread steps; a pipe's reader takes
// the receive buffer while the transport commits into it; and protocols go
// away while their connection still reports.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "net/p2p/local_ver1_protocol.h"
#include "tests/net/p2p/media_road_camera.h"
#include "tests/net/p2p/protocol_driver.h"

namespace halvo::test::p2p {
namespace {

using namespace knet::p2p;

std::shared_ptr<LocalVer1Protocol> make(int port) {
    auto proto = std::make_shared<LocalVer1Protocol>();
    auto params = std::make_shared<P2PParams>();
    params->iP2PVerID = 3;
    params->strPeerIp = "127.0.0.1";
    params->iPeerPort = port;
    params->llConnectTimeout = 10000;
    params->strUserName = "admin";
    params->strPassword = "secret";
    proto->init(params, std::make_shared<P2PClientInfo>(), std::make_shared<P2PServerInfo>());
    proto->firstStep();
    return proto;
}

TEST(LocalVer1Concurrency, ReaderTakesTheEchoedStreamWhileTheTransportCommits) {
    ScramblerForTests scrambler;
    ASSERT_TRUE(scrambler.ok);
    MediaRoadCamera camera("digest");
    ASSERT_TRUE(camera.ok) << camera.sim.error();
    constexpr int kRounds = 4;
    constexpr int kFrames = 200;
    const std::string frame(512, 'f');
    for (int round = 0; round < kRounds; ++round) {
        auto proto = make(camera.port);
        auto buffer = LockedBuffer::create(1 << 16);
        proto->setRecvBuffer(buffer);
        ProtocolDriver driver(*proto);
        ASSERT_EQ(driver.connect(), 0);
        proto->setRecvBuffer(buffer);  // as the service does once connected
        const size_t expected = std::string("stream-start\n").size() + kFrames * frame.size();
        std::atomic<size_t> taken{0};
        std::atomic<bool> stop{false};
        std::thread reader([&] {
            std::vector<char> out(4096);
            while (!stop && taken < expected) {
                const int32_t n = buffer->locked([&](kutil::container::SystemBuffer& b) {
                    const int32_t k = std::min<int32_t>(b.readableSize(), static_cast<int32_t>(out.size()));
                    if (k > 0) {
                        b.peek(0, k, out.data());
                        b.consume(k);
                    }
                    return k;
                });
                if (n > 0) {
                    taken += static_cast<size_t>(n);
                } else {
                    std::this_thread::yield();
                }
            }
        });
        for (int i = 0; i < kFrames; ++i) {
            ASSERT_EQ(proto->send(frame.data(), static_cast<int32_t>(frame.size())).error, 0);
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (taken < expected && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        stop = true;
        reader.join();
        EXPECT_EQ(taken.load(), expected);
        // The protocol goes first; the buffer's mutex keeps the transport alive.
        proto.reset();
        EXPECT_EQ(peekAll(*buffer).size(), 0u);
    }
}

TEST(LocalVer1Concurrency, ProtocolsGoneWhileTheirConnectionsReport) {
    ScramblerForTests scrambler;
    ASSERT_TRUE(scrambler.ok);
    MediaRoadCamera camera("digest");
    ASSERT_TRUE(camera.ok) << camera.sim.error();
    for (int i = 0; i < 50; ++i) {
        auto proto = make(camera.port);
        // One step sends the request; the 401 and the close arrive later.
        EXPECT_EQ(kutil::errorCode(proto->connectStep()), error::kInProgress);
        proto.reset();
    }
    // The camera still answers a whole attempt.
    auto proto = make(camera.port);
    ProtocolDriver driver(*proto);
    EXPECT_EQ(driver.connect(), 0);
}

}  // namespace
}  // namespace halvo::test::p2p
