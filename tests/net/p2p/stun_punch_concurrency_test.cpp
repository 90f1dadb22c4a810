// Five drilling attempts stepped on one thread, as the P2P context steps
// them, while their up to 500 probe sockets receive on the I/O threads.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/p2p/locked_buffer.h"
#include "net/p2p/stun_punch.h"
#include "net/p2p/stun_ver1_0_protocol.h"
#include "tests/net/aio/udt_peers.h"
#include "tests/net/p2p/p2p_device_sim.h"
#include "tests/net/p2p/punch_fixture.h"
#include "tests/support/temp_dir.h"

// UDT's own threads share its packet buffers without locks that the race
// detector can see (the library is not instrumented): those reports are the
// library's, not ours.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libudt.so\n"
           "deadlock:libudt.so\n";
}

namespace knet::p2p {
namespace {

using halvo::test::p2p::Attempt;
using halvo::test::p2p::TestSocket;

// An attempt whose device already confirmed the passthrough: it drills every
// second without asking again (no gateway here to ask through). A win stops
// at the punch: the device here is a plain socket, and a UDT handshake that
// never completes is not what this test watches.
struct ConfirmedDrilling : StunVer1_0Protocol {
    void confirmPassthrough() { passthroughAcked = true; }
    int32_t PunchInnerStep(const std::shared_ptr<PunchRecvMsg>& msg) override {
        return StunProtocol::PunchInnerStep(msg);
    }
};

TEST(PunchConcurrency, FiveDrillingAttemptsWhileTheirProbeSocketsReceive) {
    punch::probeSlotCount = 0;
    TestSocket device(halvo::test::p2p::deviceHost());
    TestSocket stranger("127.0.0.2");
    ASSERT_GE(device.fd, 0);
    ASSERT_GE(stranger.fd, 0);
    std::vector<std::unique_ptr<Attempt>> attempts;
    for (int i = 0; i < punch::kMaxProbeSlots; ++i) {
        auto proto = std::make_shared<ConfirmedDrilling>();
        proto->confirmPassthrough();
        auto a = std::make_unique<Attempt>(proto);
        a->sid = halvo::test::p2p::processSid("sid" + std::to_string(i));
        a->params->supportPunchCooperation = 1;
        a->prepare(device, 8, 6);
        a->proto->punchStep();
        ASSERT_EQ(a->proto->role(), punch::kRoleDrilling);
        ASSERT_TRUE(a->proto->holdsSlot());
        attempts.push_back(std::move(a));
    }
    EXPECT_EQ(punch::probeSlotCount.load(), punch::kMaxProbeSlots);

    // Datagrams at every probe port of every attempt from a stranger and,
    // as trash of another session, from the device, while the attempts
    // keep stepping and opening probe sockets.
    std::atomic<bool> sprayed{false};
    std::vector<int> ports;
    for (const auto& a : attempts) ports.push_back(a->localPort);
    std::thread sprayer([&] {
        for (int round = 0; round < 20; ++round) {
            for (int port : ports) {
                for (int i = -punch::kProbeSpread; i <= punch::kProbeSpread; ++i) {
                    if (i == 0 || port + i <= 0 || port + i > 65535) continue;
                    stranger.sendTo(punch::ackOf(attempts[0]->sid), port + i);
                    device.sendTo("junk", port + i);
                }
            }
        }
        sprayed = true;
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!sprayed && std::chrono::steady_clock::now() < end) {
        for (auto& a : attempts) a->proto->punchStep();
        std::this_thread::yield();
    }
    sprayer.join();
    ASSERT_TRUE(sprayed);
    // Each attempt is still punching, its slot held.
    for (auto& a : attempts) {
        a->proto->punchStep();
        EXPECT_NE(a->proto->currentStage(), P2PProtocol::kError);
        EXPECT_TRUE(a->proto->holdsSlot());
        EXPECT_FALSE(a->proto->basePunchSocket().succeeded);
    }
    // The device's ACK now wins each attempt on its base socket (which the
    // device's first datagram may have swapped for a probe socket).
    for (size_t i = 0; i < attempts.size(); ++i) {
        auto& a = *attempts[i];
        const PunchSocket& base = a.proto->basePunchSocket();
        ASSERT_TRUE(a.stepUntil(
            [&] {
                if (base.succeeded) return true;
                for (int p = a.localPort - punch::kProbeSpread; p <= a.localPort + punch::kProbeSpread; ++p) {
                    if (p > 0 && p <= 65535) device.sendTo(punch::ackOf(a.sid), p);
                }
                return false;
            },
            20000))
            << i;
    }
    attempts.clear();
    EXPECT_TRUE(halvo::test::p2p::releasesItsSlots());
}

// The session's thread reads the stream from the receive buffer while the
// UDT transport commits into it: both under the transport's lock.
TEST(PunchConcurrency, StreamIsReadWhileTheTransportCommits) {
#if defined(__SANITIZE_THREAD__)
    // Under the race detector libudt's own timers run so late that the
    // rendezvous on the punched socket now and then never completes; the
    // release and address-sanitizer runs carry this test.
    GTEST_SKIP() << "UDT's rendezvous is not reliable under the race detector";
#endif
    halvo::test::TempDir dir;
    const std::string file = dir.file("stream.bin");
    const int32_t size = 1 << 20;
    ASSERT_TRUE(halvo::test::writeSeededFile(file, size, 66));
    halvo::test::p2p::P2pDeviceSim device;
    Attempt a;
    ASSERT_TRUE(device.start({"--sid", a.sid, "--file", file, "--path", "/stream"})) << device.why();
    a.prepare(device.port());
    ASSERT_EQ(a.punch(), 0) << device.output();
    // Room for the whole stream: under the race detector a full buffer
    // leaves the link to UDT's slow window probes, and what is checked here
    // is the reads and commits interleaving under the transport's lock.
    auto buffer = LockedBuffer::create(2 << 20);
    a.proto->setRecvBuffer(buffer);
    std::string got;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!stop && static_cast<int32_t>(got.size()) < size && std::chrono::steady_clock::now() < end) {
            const size_t before = got.size();
            buffer->locked([&](kutil::container::SystemBuffer& b) {
                const int32_t n = b.readableSize();
                if (n <= 0) return 0;
                std::string piece(static_cast<size_t>(n), '\0');
                if (!b.peek(0, n, piece.data()) && !b.consume(n)) got += piece;
                return n;
            });
            if (got.size() == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const int32_t streamed = a.stream();
    if (streamed != 0) stop = true;
    reader.join();
    ASSERT_EQ(streamed, 0) << device.output();
    ASSERT_EQ(static_cast<int32_t>(got.size()), size);
    std::ofstream(dir.file("got.bin"), std::ios::binary).write(got.data(), size);
    EXPECT_EQ(halvo::test::md5sumOf(dir.file("got.bin")), halvo::test::md5sumOf(file));
    a.proto.reset();
    device.stop();
}

}  // namespace
}  // namespace knet::p2p
