// A multipart stream served by socat over 127.0.0.1 while the pump thread
// fills the read ring and this thread parses it under the same mutex: every
// byte arrives once, in order (run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <random>
#include <string>

#include "media/transport/multipart_handler.h"
#include "tests/media/transport/data_channel_support.h"
#include "tests/support/child_process.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/free_port.h"
#include "tests/support/stream_pump.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::RecordingListener;

TEST(DataChannelConcurrency, MultipartFromSocatWhileThePumpWrites) {
    if (!halvo::test::haveProgram("socat")) GTEST_SKIP() << "socat not installed";
    std::mt19937 rng(halvo::test::testSeed());
    std::string stream, expected;
    int parts = 0;
    while (stream.size() < 3 * 1024 * 1024) {
        std::string body(rng() % 20000, '\0');
        for (char& c : body) c = static_cast<char>(rng());
        stream += "--devbnd\r\nX-Session-Id: 1\r\nContent-Type: video/mp2t\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body + "\r\n";
        expected += body;
        ++parts;
    }
    stream += "--devbnd--\r\n";
    halvo::test::TempDir dir;
    const std::string path = dir.file("stream.bin");
    std::ofstream(path, std::ios::binary) << stream;
    const int port = halvo::test::freePort();
    halvo::test::ChildProcess socat;
    // -U with the listener first: every connection (the port probe too)
    // opens the file anew, from its start. -t: after the file's end socat
    // waits for a slow reader instead of dropping what it has not taken.
    ASSERT_TRUE(socat.start({"socat", "-U", "-t", "60",
                             "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork", "FILE:" + path}));
    ASSERT_TRUE(halvo::test::waitForTcpPort(port));

    RecordingListener listener;
    kmedia::transport::MultipartHandler handler("client", &listener, false);
    std::mutex inGuard, outGuard;
    auto in = halvo::test::makeRing(385024);
    auto out = halvo::test::makeRing(4096);
    handler.setReadBuffer(in);
    handler.setWriteBuffer(out);
    handler.setGuards(&inGuard, &outGuard);
    handler.setBoundary("devbnd");
    halvo::test::StreamPump pump(in, &inGuard, out, &outGuard);
    ASSERT_TRUE(pump.start(port, "", false));
    uint64_t generation = 0;
    int r = -3;
    for (;;) {
        const bool closed = pump.closed();
        r = handler.process();
        if (r != -3 || closed) break;  // after the close every byte is in the ring
        if (!pump.waitForData(generation, 20000)) break;
    }
    std::lock_guard<std::mutex> lock(inGuard);
    // Only the end line's CRLF may stay behind.
    EXPECT_LE(in->readableSize(), 2) << pump.received() << " of " << stream.size();
    EXPECT_EQ(r, 1);
    EXPECT_EQ(listener.data[1].size(), expected.size());
    EXPECT_TRUE(listener.data[1] == expected);
    EXPECT_EQ(static_cast<int>(listener.events.size()), parts + 2);  // new, parts, teardown
}

}  // namespace
