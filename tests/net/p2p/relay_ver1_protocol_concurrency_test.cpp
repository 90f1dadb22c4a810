// The hand-over of a relay stream's first bytes: the relay's frames arrive
// on the client's runner thread while the service hands the receive buffer
// over on its own.

#include "net/p2p/relay_ver1_protocol.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>
#include <fstream>

#include <nlohmann/json.hpp>

#include "tests/net/aio/tcp_peers.h"
#include "tests/net/aio/tls_peers.h"
#include "tests/net/p2p/media_road_camera.h"
#include "tests/net/p2p/relay_attempt.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/log_capture.h"
#include "tests/support/simulator.h"
#include "tests/support/temp_dir.h"

namespace halvo::test::p2p {
namespace {

using nlohmann::json;

// Starts `relay`, the relay simulator over TLS with the localhost
// certificate, to accept an attempt of `version` (2.0 by switching
// protocols) and then send the bytes of `dir`'s stream.bin; and connects
// the attempt `a` of that version to it, running its connect steps as
// its messages wake it, by `deadline`. `scenario` adds to the relay's
// scenario (its "chunk", say).
void connectThroughRelay(Simulator& relay, RelayAttempt& a, const TempDir& dir, const std::string& version,
                         std::chrono::steady_clock::time_point deadline, const json& scenario = json::object()) {
    const auto& cert = localhostCertificate();
    ASSERT_TRUE(cert.ok);
    const int status = version == "2.0" ? 101 : 200;
    json relayScenario{{"answers", json::array({{{"status", status}}})}, {"stream", dir.file("stream.bin")}};
    relayScenario.update(scenario);
    std::ofstream(dir.file("relay.json")) << relayScenario.dump();
    ASSERT_TRUE(relay.start({"--cert", cert.chainPath, "--key", cert.keyPath, "--scenario", dir.file("relay.json")}))
        << relay.error();
    a.params->relayHttpsServer = "localhost:" + std::to_string(relay.port("https"));
    ASSERT_EQ(a.init(), 0);
    int32_t r = error::kInProgress;
    while (r == error::kInProgress && std::chrono::steady_clock::now() < deadline) {
        r = kutil::errorCode(a.proto->connectStep());
        if (r != error::kInProgress) break;
        std::unique_lock<std::mutex> lock(a.wake->mutex);
        a.wake->cond.wait_until(lock, deadline, [&] { return a.proto->queuedMessages() > 0; });
    }
    ASSERT_EQ(r, 0);
}

// The protocol's passes on a thread of their own while it lives, as the
// service runs them: they move bytes held beside a full buffer into it.
class ProtocolPasses {
public:
    explicit ProtocolPasses(RelayAttempt& a)
        : thread_([this, &a] {
              while (!done_) {
                  a.proto->connectedStep();
                  std::unique_lock<std::mutex> lock(pause_.mutex);
                  pause_.cond.wait_for(lock, std::chrono::milliseconds(a.proto->nextTimeout() < 5 ? 1 : 5),
                                       [this] { return done_.load(); });
              }
          }) {}
    ~ProtocolPasses() {
        {
            std::lock_guard<std::mutex> lock(pause_.mutex);
            done_ = true;
        }
        pause_.cond.notify_all();
        thread_.join();
    }

private:
    std::atomic<bool> done_{false};
    kutil::threads::Semaphore pause_;
    std::thread thread_;
};

TEST(RelayStreamHandOver, BytesBeforeAndAfterTheBufferArriveOnceInOrder) {
    TempDir dir;
    std::string stream(2 << 20, '\0');
    for (size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<char>((i * 131) >> 5);
    std::ofstream(dir.file("stream.bin"), std::ios::binary) << stream;
    for (const char* version : {"1.3", "2.0"}) {
        SCOPED_TRACE(version);
        Simulator relay(Simulator::Kind::Relay);
        RelayAttempt a(version);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        ASSERT_NO_FATAL_FAILURE(connectThroughRelay(relay, a, dir, version, deadline));
        // Frames keep arriving on the runner thread while the buffer comes.
        auto buffer = LockedBuffer::create(4 << 20);
        a.proto->setRecvBuffer(buffer);
        while (peekAll(*buffer).size() < stream.size() && std::chrono::steady_clock::now() < deadline) {
            relay.waitForLogLines(relay.logLines().size() + 1, 50);
        }
        EXPECT_TRUE(peekAll(*buffer) == stream);
    }
}

// A reader slower than the relay: stream bytes find the small buffer full
// (or come before it), wait beside it, and go in, in order, as the reader
// takes bytes and the protocol's passes (a thread of their own here) run.
// Version 1.3 reads into the buffer itself once nothing waits any more.
TEST(RelayStreamHandOver, BytesThatFindTheBufferFullWaitForRoom) {
    TempDir dir;
    std::string stream(2 << 20, '\0');
    for (size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<char>((i * 7) ^ (i >> 11));
    std::ofstream(dir.file("stream.bin"), std::ios::binary) << stream;
    for (const char* version : {"1.3", "2.0"}) {
        SCOPED_TRACE(version);
        Simulator relay(Simulator::Kind::Relay);
        RelayAttempt a(version);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        ASSERT_NO_FATAL_FAILURE(connectThroughRelay(relay, a, dir, version, deadline));
        auto buffer = LockedBuffer::create(64 << 10);
        ProtocolPasses passes(a);
        a.proto->setRecvBuffer(buffer);
        std::string got;
        std::vector<char> chunk(4096);
        while (got.size() < stream.size() && std::chrono::steady_clock::now() < deadline) {
            const int32_t n = buffer->locked([&](kutil::container::SystemBuffer& b) {
                const int32_t take = std::min<int32_t>(b.readableSize(), static_cast<int32_t>(chunk.size()));
                if (take > 0) {
                    b.peek(0, take, chunk.data());
                    b.consume(take);
                }
                return take;
            });
            got.append(chunk.data(), static_cast<size_t>(n));
            if (n == 0) relay.waitForLogLines(relay.logLines().size() + 1, 2);
        }
        EXPECT_EQ(got.size(), stream.size());
        EXPECT_TRUE(got == stream);
    }
}

// A stream many times the receive buffer, sent in pieces larger than the
// buffer, read on the test's thread through locked() as the pipe's readers
// read it, each time the buffer's write signal wakes it. Each pass that
// takes bytes out wakes the transport that holds input for want of room,
// so the stream arrives whole and the transport never falls back on its
// retry timer (its "Read remained data after" line): a transport left to
// that timer waits for its tick each time the buffer is full.
TEST(RelayStreamHandOver, AReaderThatTakesBytesWakesTheTransport) {
    constexpr size_t kStreamBytes = 8u << 20;
    constexpr int32_t kBufferBytes = 32 << 10;
    const uint32_t seed = testSeed() + 137;
    SCOPED_TRACE("seed " + std::to_string(seed));
    const SeededBytes data(seed, kStreamBytes);
    TempDir dir;
    std::ofstream(dir.file("stream.bin"), std::ios::binary).write(data.bytes.data(), kStreamBytes);
    for (const char* version : {"1.2", "1.3"}) {
        SCOPED_TRACE(version);
        Simulator relay(Simulator::Kind::Relay);
        RelayAttempt a(version);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        LogCapture log;
        ASSERT_NO_FATAL_FAILURE(connectThroughRelay(relay, a, dir, version, deadline,
                                                    {{"chunk", 4 * kBufferBytes}, {"close_after_stream", true}}));
        auto buffer = LockedBuffer::create(kBufferBytes);
        const std::shared_ptr<kutil::threads::Semaphore> written(kutil::threads::Semaphore::create());
        buffer->buffer->onWrite = written;
        ProtocolPasses passes(a);
        a.proto->setRecvBuffer(buffer);
        StreamDigest digest;
        while (digest.bytes() < kStreamBytes && std::chrono::steady_clock::now() < deadline) {
            const uint64_t seen = written->signalCount();
            buffer->locked([&](kutil::container::SystemBuffer& b) {
                for (int32_t n; (n = b.contiguousReadable(0)) > 0;) {
                    digest.add(b.dataAt(0), static_cast<size_t>(n));
                    b.consume(n);
                }
            });
            if (digest.bytes() < kStreamBytes) written->waitForSignalAfter(seen, deadline);
        }
        ASSERT_EQ(digest.bytes(), kStreamBytes);
        EXPECT_EQ(digest.hex(), data.md5);
        const std::string lines = log.take();
        size_t retries = 0;
        for (size_t at = 0; (at = lines.find("Read remained data after", at)) != std::string::npos; ++at) ++retries;
        EXPECT_EQ(retries, 0u);
    }
}

}  // namespace
}  // namespace halvo::test::p2p
