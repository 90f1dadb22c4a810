// Sixteen device previews on the media master thread, which also drives the
// process's media session service: started and stopped from another
// thread, while the session callbacks come on the service's pass and the
// media bytes through the guarded staging ring.

#include "media/player/data_source_net_device.h"

#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "media/player/media_master_thread.h"
#include "media/player/player.h"
#include "media/transport/net_device_service.h"
#include "tests/media/player/device_session_support.h"
#include "tests/media/player/player_play_support.h"
#include "tests/media/transport/data_channel_support.h"
#include "tests/media/transport/session_support.h"
#include "tests/net/npm/real_road.h"

namespace {

using halvo::test::ScenarioCamera;
using halvo::test::TempDir;
using halvo::test::player::PlayStage;
using halvo::test::player::StatusRecorder;
using kmedia::player::DataSourceNetDevice;
using kmedia::player::MediaMasterThread;
using kmedia::player::Player;
using nlohmann::json;

constexpr int kPreviews = 16;
// Far longer than the previews take to start and stop, however loaded the machine.
constexpr int kClipSeconds = 60;

TEST(DataSourceNetDevice, SixteenPreviewsOnTheMasterThreadStartAndStopFromAnotherThread) {
    TempDir dir;
    PlayStage stage;
    std::string why;
    // Sound to the null device: the sound server's client library is not
    // built for the thread checker.
    ASSERT_TRUE(stage.start(1280, 720, &why, false)) << why;
    const std::string clip = dir.file("t.ts");
    auto made = halvo::test::player::makeClip(clip, "320x180", kClipSeconds);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // The camera streams each picture live, in real time, until the client's
    // stop. (A stream sent at once and then silence would be a dead camera
    // to a client that is slow to stop: its read time-out ends the
    // connection first.)
    ScenarioCamera camera;
    ASSERT_TRUE(camera.start({{"kind", "multipart"},
                              {"boundary", "camb0und"},
                              {"read_client", true},
                              {"pace_seconds", kClipSeconds},
                              {"units", {halvo::test::startReplyPart(), {{"stream", {{"file", clip}, {"session", 1}}}}}}}))
        << camera.sim.error();

    // The process's service, driven by the master thread, over a real road.
    halvo::test::npm::RealRoad road;
    ASSERT_EQ(road.manager.start(), nullptr);
    auto& service = kmedia::transport::NetDeviceService::instance();
    service.setPipeManager(&road.manager);
    MediaMasterThread* master = MediaMasterThread::instance();

    std::vector<std::shared_ptr<Player>> players;
    std::vector<std::unique_ptr<StatusRecorder>> events;
    for (int i = 0; i < kPreviews; ++i) {
        auto player = std::make_shared<Player>(false);
        events.push_back(std::make_unique<StatusRecorder>());
        events.back()->attach(*player);
        const int64_t window = stage.window((i % 4) * 320, (i / 4) * 180, 320, 180);
        ASSERT_TRUE(player->setRenderBindings(1, {{-1, window}}));
        ASSERT_TRUE(player->setDataSource(std::make_shared<DataSourceNetDevice>(halvo::test::deviceSession(camera.sim.port("media"), 1, "1.0", "DEV-C" + std::to_string(i)), 1),
                                          1, 1));
        ASSERT_TRUE(player->play(kmedia::player::PlayParams(), 1));
        player->notifyFinished(1, 1, 0);  // seeded as running
        players.push_back(player);
    }

    std::thread control([&] {
        for (auto& player : players) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            bool started = master->startPlayer(player);
            while (!started && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
                started = master->startPlayer(player);
            }
            EXPECT_TRUE(started);
        }
        for (int i = 0; i < kPreviews; ++i) {
            // Stopped once its first media bytes came (source state 3).
            EXPECT_TRUE(events[i]->waitSourceState(3, std::chrono::seconds(120))) << "preview " << i;
        }
        for (auto& player : players) EXPECT_TRUE(player->stop(1, true));
    });
    control.join();
    for (int i = 0; i < kPreviews; ++i) {
        ASSERT_TRUE(events[i]->waitMedia(0, std::chrono::seconds(120))) << "preview " << i;
        EXPECT_EQ(players[i]->getStatus(1).reason, 0) << "preview " << i << " stopped";
    }
    MediaMasterThread::destroy();
    for (auto& player : players) EXPECT_EQ(player.use_count(), 1);
    players.clear();
    // Every session told the camera it stopped.
    auto stops = [&] {
        size_t n = 0;
        for (const json& j : camera.log("data", 0)) {
            if (j.value("kind", "") == "client-part" && j.value("text", "").find("\"stop\"") != std::string::npos) ++n;
        }
        return n;
    };
    halvo::test::waitUntil([&] { return stops() >= kPreviews; }, 10000);
    EXPECT_EQ(stops(), static_cast<size_t>(kPreviews)) << ::testing::PrintToString([&] {
        std::vector<std::string> kinds;
        for (const json& j : camera.log("data", 0)) kinds.push_back(j.dump().substr(0, 200));
        return kinds;
    }());
    service.setPipeManager(nullptr);
}

}  // namespace
