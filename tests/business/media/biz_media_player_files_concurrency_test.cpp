// File results, volume reports and engine answers arrive on engine threads
// while the GUI thread takes snapshots, records, changes volumes, mutes,
// changes the speed and swaps the finish callback: no race, and no result
// reaches a callback once ClearFinishCallback has returned.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "business/media/biz_media_player.h"
#include "business/media/media_file_paths.h"
#include "tests/business/media/biz_player_support.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::TempDir;
using halvo::test::biz::finish;
using halvo::test::biz::item;
using halvo::test::biz::TestBizPlayer;
using kbusiness::media::BizMediaPlayer;
using kbusiness::media::DevMediaFileInfo;
using kbusiness::media::DeviceMediaID;
using kbusiness::media::SnapshotArgs;

// Three reporter threads call the player's engine-side handlers directly with made-up results
// while the test thread runs controls over the same two items, so the shared state is used from
// both sides at once. Results that get through are counted, and a flag raised once the finish
// callback is cleared catches those that come too late. The reporters end at their quota or at the
// stop flag and are joined before the player is stopped, since they still call into it.
TEST(BizMediaPlayerFilesConcurrencyTest, ResultsArriveWhileTheGuiThreadControls) {
    constexpr int kReporters = 3;
    constexpr int kReportsEach = 1500;
    constexpr int kRounds = 200;
    TempDir dir;
    const std::string root = dir.file("media");
    ::mkdir(root.c_str(), 0700);
    kbusiness::media::AssignMediaRoot(root);

    const DeviceMediaID a = item("dev", 0, 21), b = item("dev", 1, 22);
    auto player = std::make_shared<TestBizPlayer>(true);
    player->SetFlags(BizMediaPlayer::kDevicePlayback | BizMediaPlayer::kFlagSynchronised);
    player->SetPlaybackParams("dev", std::make_shared<kbusiness::media::NormalPlaybackParams>());
    ASSERT_EQ(player->Start({a, b}, nullptr), 0);
    const int32_t dataID = player->FindDataId(a);

    std::atomic<long> results{0};
    std::atomic<bool> cleared{false};
    std::atomic<int> lateResults{0};
    auto callback = [&](const DevMediaFileInfo& info) {
        if (cleared) ++lateResults;
        if (!info.files.empty()) ++results;
    };
    player->SetFinishCallback(callback);

    std::atomic<bool> stop{false};
    std::vector<std::thread> reporters;
    for (int t = 0; t < kReporters; ++t) {
        reporters.emplace_back([&, t] {
            // Both items share the data id found for a, and the other two fields tell them apart:
            // threads 0 and 2 report for a with number 1, thread 1 for b with number 2.
            const kmedia::player::MediaID key{dataID, t % 2 + 1, t % 2 == 0 ? a.renderHandle : b.renderHandle};
            for (int i = 0; i < kReportsEach && !stop; ++i) {
                switch (i % 4) {
                    // Reached for multiples of 4, so the flag alternates: 0 reports a running
                    // recording, 4 one that ended with the code, 8 a running one again.
                    case 0: player->onRecordStatus({i % 8 == 0, -600864, "file://" + root + "/r.mp4"}, key); break;
                    case 1: player->onSnapshotStatus({0, 0, 0, root + "/s.jpg"}, key); break;
                    case 2: player->onSnapshotStatus({0, 0, 1, root + "/missing.tmp"}, key); break;
                    // Only a remainder of 3 gets here, so the volume is 0.75 each time.
                    default: player->onVolume(0.25f * float(i % 4), key); break;
                }
            }
        });
    }
    // The rounds go on until the reporters have had a result through, or
    // a loaded machine could end them before a reporter ran at all.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int round = 0; round < kRounds || (results == 0 && std::chrono::steady_clock::now() < deadline); ++round) {
        player->Snapshot(a, SnapshotArgs{});
        if (round % 10 == 0) {
            player->StartRecord(b, round % 20 == 0 ? 0 : 1);
            player->StopRecord(b);
        }
        player->SetVolume(a, 0.5f, round % 2 == 0);
        player->SetRenderMuted(b, round % 2 == 0, -1.0f);
        player->SetSpeed("dev", 1 + round % 2, 1);
        player->GetPlayerAllStatus(a, true);
        if (round % 25 == 0) {
            player->ClearFinishCallback();
            // The flag is up only between these two stores, when no callback may begin. It must be
            // down before the callback is installed again, or ordinary results would count as
            // late.
            cleared = true;
            cleared = false;
            player->SetFinishCallback(callback);
        }
    }
    // Must come before the flag goes up; the other way round, a result delivered in between would
    // count as late while the callback was still in place.
    player->ClearFinishCallback();
    cleared = true;
    stop = true;
    for (auto& r : reporters) r.join();
    player->Stop({a, b}, 0);
    finish(player);
    kbusiness::media::AssignMediaRoot("");
    EXPECT_GT(results.load(), 0);
    EXPECT_EQ(lateResults.load(), 0);
}

}  // namespace
