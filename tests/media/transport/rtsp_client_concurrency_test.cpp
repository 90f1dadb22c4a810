// The RTSP client's connection runs on a network runner thread while the
// client is driven on the test's thread: received bytes, connect and close
// events cross between them (run under ThreadSanitizer).

#include <gtest/gtest.h>

#include <fstream>

#include "media/transport/rtsp_error.h"
#include "tests/media/transport/rtsp_peer.h"
#include "tests/support/simulator.h"

namespace kmedia::transport {
namespace {

TEST(RtspClientConcurrency, StreamAndCloseCrossThreads) {
    halvo::test::TempDir dir;
    halvo::test::Simulator sim(halvo::test::Simulator::Kind::Rtsp);
    std::ofstream(dir.file("s.json")) << R"({"realtime": false, "close_at_end": true, "frame_bytes": 2500,
                                             "frames": [{"count": 40, "utc_ms": 1700000000000}]})";
    ASSERT_TRUE(sim.start({"--scenario", dir.file("s.json")})) << sim.error();
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(sim.port("rtsp")) + "/live";
    for (int round = 0; round < 3; ++round) {
        halvo::test::RtspDriver d(url);
        d.client->start();
        ASSERT_TRUE(d.runUntil([&] { return d.mediaFrames(d.videoFrames) >= 39 || d.stopped; }));
        EXPECT_GE(d.mediaFrames(d.videoFrames), 39u);
        EXPECT_GT(d.client->bytesReceived(), 40 * 2500);
        if (round == 2) break;  // the last client goes while its connection may still deliver
        d.client->stop();
        ASSERT_TRUE(d.runUntil([&] { return d.stopped; }));
    }
}

}  // namespace
}  // namespace kmedia::transport
