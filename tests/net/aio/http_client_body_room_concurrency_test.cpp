// A body buffer far smaller than the body, filled by the runner thread and
// emptied on another, as a download's engine empties it: the transport waits
// for room, and the reader's wake lets it go on.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "net/aio/http_client.h"
#include "tests/net/aio/http_peers.h"
#include "tests/net/aio/tcp_peers.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/log_capture.h"
#include "util/container/system_buffer.h"
#include "util/threads/semaphore.h"

namespace {

using knet::aio::HTTPClient;
using halvo::test::HttpNginx;
using halvo::test::HttpRecorder;

struct RoomWakeCase {
    const char* name;
    bool consumerWakes;
};

class BodyRoomWakeTest : public testing::TestWithParam<RoomWakeCase> {};

// The reader, woken by the buffer's write signal, takes what is there and
// tells the client. A transport that waits for that needs no retry timer at
// all; without it, each time the buffer fills the rest waits for the
// transport's next timer tick.
TEST_P(BodyRoomWakeTest, ASmallBufferThatIsFreedWakesTheTransport) {
    if (!halvo::test::haveProgram("nginx")) GTEST_SKIP() << "no nginx";
    const RoomWakeCase& c = GetParam();
    constexpr size_t kSize = 8u << 20;
    constexpr int32_t kBufferBytes = 32768;
    HttpNginx nginx;
    ASSERT_TRUE(nginx.start("  server { listen 127.0.0.1:" + std::to_string(nginx.port(0)) + "; root " +
                                nginx.www() + "; }\n",
                            {nginx.port(0)}))
        << nginx.errorLog();
    const uint32_t seed = halvo::test::testSeed() + 41;
    SCOPED_TRACE("seed " + std::to_string(seed));
    const halvo::test::SeededBytes data(seed, kSize);
    std::ofstream(nginx.www() + "/eight.bin", std::ios::binary).write(data.bytes.data(), kSize);

    std::shared_ptr<kutil::container::SystemBuffer> buffer(kutil::container::SystemBuffer::create());
    ASSERT_TRUE(buffer->allocate(kBufferBytes));
    const std::shared_ptr<kutil::threads::Semaphore> written(kutil::threads::Semaphore::create());
    buffer->onWrite = written;
    halvo::test::LogCapture log;
    HttpRecorder recorder;
    auto client = HTTPClient::create(HTTPClient::kTransportTCP, {"body-room", 64});
    ASSERT_EQ(client->setCallbacks(recorder.callbacks(), false), nullptr);
    ASSERT_EQ(client->setBodyBuffer(buffer, c.consumerWakes), nullptr);
    ASSERT_EQ(client->setServer("127.0.0.1", nginx.port(0)), nullptr);
    client->setHeader("Connection", "keep-alive");
    ASSERT_EQ(client->sendRequest("GET", "/eight.bin", nullptr, 0), nullptr);

    halvo::test::StreamDigest digest;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (digest.bytes() < kSize && recorder.errors().empty() && std::chrono::steady_clock::now() < deadline) {
        const uint64_t seen = written->signalCount();
        {
            std::lock_guard<std::recursive_mutex> lock(client->transport()->mutex());
            // Only once the head is in does the buffer hold body bytes.
            if (client->getStatusCode() != 0) {
                for (int32_t n; (n = buffer->contiguousReadable(0)) > 0;) {
                    digest.add(buffer->dataAt(0), static_cast<size_t>(n));
                    buffer->consume(n);
                }
                client->bodyConsumed();
            }
        }
        if (digest.bytes() < kSize) written->waitForSignalAfter(seen, deadline);
    }
    EXPECT_TRUE(recorder.errors().empty());
    ASSERT_EQ(digest.bytes(), kSize);
    EXPECT_EQ(digest.hex(), data.md5);

    // The transport's line for each timer run it arms for input left behind.
    const std::string lines = log.take();
    size_t retries = 0;
    for (size_t at = 0; (at = lines.find("Read remained data after", at)) != std::string::npos; ++at) ++retries;
    if (c.consumerWakes) {
        EXPECT_EQ(retries, 0u);
    } else {
        // 256 buffers' worth, many of them left behind at least once.
        EXPECT_GE(retries, 16u);
    }
}

INSTANTIATE_TEST_SUITE_P(Consumers, BodyRoomWakeTest,
                         testing::Values(RoomWakeCase{"wakes", true}, RoomWakeCase{"polled", false}),
                         [](const testing::TestParamInfo<RoomWakeCase>& info) { return std::string(info.param.name); });

}  // namespace
