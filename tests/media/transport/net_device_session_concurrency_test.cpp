// Many sessions started and stopped at once from several threads, while
// the service runs them on its own thread and the pipe manager on its own:
// every session is told its end exactly once and nothing is told twice.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "media/transport/net_device_client.h"
#include "tests/media/transport/data_channel_support.h"
#include "tests/media/transport/session_support.h"
#include "tests/net/npm/real_road.h"
#include "tests/support/child_process.h"
#include "tests/support/run_together.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::RecordingCallback;
using kmedia::transport::NetDeviceClient;
using kmedia::transport::SessionParam;

// Runs `threads` threads at once, each starting and stopping `perThread`
// sessions one after another on `service`: session n has paramFor(n) and,
// when waitsForMedia(n), is stopped once its media flows, else at once.
// Every stop must wait for the end (-2), and every session end once, with 0.
void startAndStopTogether(kmedia::transport::NetDeviceService& service, int threads, int perThread,
                          const std::function<SessionParam(int)>& paramFor,
                          const std::function<bool(int)>& waitsForMedia) {
    std::vector<std::unique_ptr<RecordingCallback>> callbacks(static_cast<size_t>(threads * perThread));
    for (auto& c : callbacks) c = std::make_unique<RecordingCallback>();
    std::vector<int> stops(callbacks.size(), 0);
    halvo::test::runTogether(threads, [&](int t) {
        for (int i = 0; i < perThread; ++i) {
            const int n = t * perThread + i;
            NetDeviceClient client(callbacks[n].get(), paramFor(n), 1);
            client.setService(&service);
            client.setDataBuffer(knet::p2p::LockedBuffer::create(1 << 20));
            ASSERT_EQ(client.startSession(), 0);
            if (waitsForMedia(n)) { EXPECT_TRUE(callbacks[n]->waitForEvent("first")); }
            stops[n] = client.stopSession();
            EXPECT_TRUE(callbacks[n]->waitForResult());
        }
    });
    for (size_t n = 0; n < callbacks.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(stops[n], -2);
        EXPECT_EQ(callbacks[n]->resultList(), (std::vector<int32_t>{0}));
    }
}

// 4 x 4 sessions against `camera`'s media port on a rig of their own, each
// stopped once its media flows; session n has paramFor(port, n).
void startAndStopTogetherAt(halvo::test::ScenarioCamera& camera,
                            const std::function<SessionParam(int, int)>& paramFor) {
    const int port = camera.sim.port("media");
    halvo::test::SessionRig rig;
    ASSERT_TRUE(rig.started);
    startAndStopTogether(
        rig.driver.service, 4, 4, [&](int n) { return paramFor(port, n); }, [](int) { return true; });
}

TEST(NetDeviceSessionConcurrency, SixtyFourSessionsFromEightThreads) {
    halvo::test::TempDir media;
    const std::string file = media.file("clip.ts");
    auto made = halvo::test::runCommand({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25",
                                         "-t", "1", "-c:v", "mpeg2video", "-f", "mpegts", "-y", file});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    halvo::test::ScenarioCamera camera;
    ASSERT_TRUE(camera.start({{"kind", "http"}, {"file", file}, {"close", "client"}})) << camera.sim.error();
    const int port = camera.sim.port("media");

    halvo::test::ServiceDriver driver;
    {
        halvo::test::npm::RealRoad road;
        driver.service.setPipeManager(&road.manager);
        ASSERT_EQ(road.manager.start(), nullptr);
        // Odd sessions are of the other type, and stop once the media flows;
        // even ones stop at once.
        startAndStopTogether(
            driver.service, 8, 8,
            [port](int n) { return halvo::test::localSession(port, n % 2 == 0 ? 1 : 2, "DEV-C" + std::to_string(n)); },
            [](int n) { return n % 2 == 1; });
        driver.stop();
    }
}

// Multipart sessions write their commands into the send ring on the
// service's thread while the connection drains it on its own.
TEST(NetDeviceSessionConcurrency, MultipartSessionsStartAndStopTogether) {
    const nlohmann::json reply = {
        {"part",
         {{"type", "application/json"},
          {"session", 1},
          {"body", nlohmann::json{{"type", "response"}, {"seq", 0}, {"params", {{"error_code", 0}, {"session_id", "1"}}}}
                       .dump()}}}};
    const nlohmann::json media = {{"part", {{"type", "video/mp2t"}, {"session", 1}, {"size", 1880}}}};
    halvo::test::ScenarioCamera camera;
    ASSERT_TRUE(camera.start(
        {{"kind", "multipart"}, {"boundary", "camb0und"}, {"read_client", true}, {"units", {reply, media}}}))
        << camera.sim.error();
    startAndStopTogetherAt(camera, [](int port, int n) {
        SessionParam p = halvo::test::localSession(port, 1, "DEV-MC" + std::to_string(n), "1.0", "1.0");
        p.detectArgs->streamBoundary = "client";
        return p;
    });
}

// Multitrans sessions: the handshake, the start and TEARDOWN go into the
// send ring on the service's thread while each connection drains its own.
// A challenged handshake is answered from inside the handler's pass over
// the read ring, and that answer too goes in under the send ring's lock.
TEST(NetDeviceSessionConcurrency, MultitransSessionsStartAndStopTogether) {
    const nlohmann::json start = {
        {"params",
         {{"error_code", 0},
          {"session_id", "3"},
          {"interleaved", nlohmann::json::array({{{"channel", 0}, {"interleaved_id", "2-3"}}})},
          {"av_config", nlohmann::json::array({{{"channel", 0}, {"video_codec", "H264"}}})}}},
        {"session", 3},
        {"then", {{{"frame", {{"channel", 2}, {"size", 1200}}}}}}};
    for (const char* auth : {"none", "basic", "digest"}) {
        SCOPED_TRACE(auth);
        halvo::test::ScenarioCamera camera;
        ASSERT_TRUE(camera.start({{"kind", "multitrans"},
                                  {"auth", auth},
                                  {"user", "admin"},
                                  {"password", "mt-pw-c"},
                                  {"answers", {{"preview", start}}}}))
            << camera.sim.error();
        startAndStopTogetherAt(camera, [](int port, int n) {
            SessionParam p = halvo::test::localSession(port, 1, "DEV-TC" + std::to_string(n), "1.0", "2.0");
            p.devParam->userName = "admin";
            p.devParam->password = "mt-pw-c";
            return p;
        });
    }
}

}  // namespace
