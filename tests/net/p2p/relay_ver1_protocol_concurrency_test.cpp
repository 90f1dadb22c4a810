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

#include "tests/net/aio/tls_peers.h"
#include "tests/net/p2p/media_road_camera.h"
#include "tests/net/p2p/relay_attempt.h"
#include "tests/support/simulator.h"
#include "tests/support/temp_dir.h"

namespace halvo::test::p2p {
namespace {

using nlohmann::json;

// Starts `relay`, the relay simulator over TLS with the localhost
// certificate, to accept an attempt of `version` (2.0 by switching
// protocols) and then send the bytes of `dir`'s stream.bin; and connects
// the attempt `a` of that version to it, running its connect steps as
// its messages wake it, by `deadline`.
void connectThroughRelay(Simulator& relay, RelayAttempt& a, const TempDir& dir, const std::string& version,
                         std::chrono::steady_clock::time_point deadline) {
    const auto& cert = localhostCertificate();
    ASSERT_TRUE(cert.ok);
    const int status = version == "2.0" ? 101 : 200;
    std::ofstream(dir.file("relay.json"))
        << json{{"answers", json::array({{{"status", status}}})}, {"stream", dir.file("stream.bin")}}.dump();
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
        std::atomic<bool> done{false};
        std::thread passes([&] {
            kutil::threads::Semaphore pause;
            while (!done) {
                a.proto->connectedStep();
                std::unique_lock<std::mutex> lock(pause.mutex);
                pause.cond.wait_for(lock, std::chrono::milliseconds(a.proto->nextTimeout() < 5 ? 1 : 5));
            }
        });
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
        done = true;
        passes.join();
        EXPECT_EQ(got.size(), stream.size());
        EXPECT_TRUE(got == stream);
    }
}

}  // namespace
}  // namespace halvo::test::p2p
