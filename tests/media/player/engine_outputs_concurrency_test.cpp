// Recordings through players on their own threads: the engine thread packs
// into the output ring while the file writer's thread empties it, and
// several players record at once.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/player/player.h"
#include "tests/media/player/raw_recording_support.h"
#include "tests/media/codec/media_tools.h"
#include "tests/support/temp_dir.h"

namespace kmedia::player {
namespace {

// Checks that recordings stay complete while producing and writing overlap. The first test points
// four players at one generated clip, counts their ends through a status callback, joins them, and
// compares each output's video packet count with the clip's. The callbacks share a mutex, a
// counter and a list on the test's stack, so the players must be joined before these go out of
// scope. The second test records raw pictures through one engine and compares the file byte for
// byte with the same pictures generated again.
TEST(EngineOutputsConcurrency, PlayersRecordAtOnceWhileTheirWritersDrainTheRings) {
    halvo::test::TempDir dir;
    const std::string clip = dir.file("in.ts");
    auto made = halvo::test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25", "-f", "lavfi", "-i",
                                     "sine=f=1000:r=48000", "-t", "3", "-c:v", "libx264", "-g", "25", "-bf", "0",
                                     "-x264-params", "log-level=error", "-c:a", "aac", "-f", "mpegts", clip});
    ASSERT_EQ(made.exitCode, 0) << made.err;

    std::mutex mutex;
    std::condition_variable changed;
    int ended = 0;
    std::vector<int32_t> reasons;
    const std::vector<std::string> names{"a.mp4", "b.ts", "c.mp4", "d.avi"};
    std::vector<std::shared_ptr<Player>> players;
    for (const auto& name : names) {
        auto player = std::make_shared<Player>(true);
        // Captures a plain pointer: a shared_ptr held by the player's own callback would keep the
        // player alive for good.
        player->setStatusCallback(
            [&, p = player.get()](Player::StatusType type, const MediaID& key, void*) {
                if (type != kMediaStatus) return;
                const StatusReport s = p->getStatus(key.dataID);
                if (s.status != 0) return;
                std::lock_guard<std::mutex> lock(mutex);
                ++ended;
                reasons.push_back(s.reason);
                changed.notify_all();
            },
            nullptr);
        player->setDataSourceUri("file://" + clip, -1, kModeDecodeOnly, 3);
        player->recordToUri("file://" + dir.file(name), -1, 3);
        players.push_back(player);
    }
    // Launched only once all four are set up, so that their recordings overlap.
    for (auto& player : players) Player::launch(player);
    {
        std::unique_lock<std::mutex> lock(mutex);
        // EXPECT, not ASSERT: returning here after a timeout would skip the joins below while
        // callbacks still use these locals.
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return ended == int(names.size()); }));
    }
    for (auto& player : players) {
        Player::stopThreadOf(player);
        Player::joinThread(player);
    }
    // The order in which players end does not matter, as each must give reason 1, the source's own
    // end.
    EXPECT_EQ(reasons, std::vector<int32_t>(names.size(), 1));
    const std::string packets = halvo::test::probeStream(clip, "v:0")["nb_read_packets"];
    for (const auto& name : names) {
        EXPECT_EQ(halvo::test::probeStream(dir.file(name), "v:0")["nb_read_packets"], packets) << name;
    }
}

// The engine hands raw pictures to its recording's queue while the file
// writer's thread takes them and posts its progress.
TEST(EngineOutputsConcurrency, RawPicturesPassToTheWriterThread) {
    halvo::test::TempDir dir;
    halvo::test::media::RawReports reports;
    std::shared_ptr<kutil::threads::Semaphore> wake = kutil::threads::Semaphore::create();
    auto engine = std::make_shared<halvo::test::media::RawEngine>(&reports);
    engine->setWakeSemaphore(wake);
    const std::string path = dir.file("pictures.raw");
    // At 25 pictures a second the last one starts at 9.96 s, so the tenth second is never reached.
    constexpr int kCount = 250;
    halvo::test::media::setUpRawRecording(*engine, 7, path);
    ASSERT_TRUE(halvo::test::media::recordRawPictures(*engine, reports, wake, 7, kCount));
    std::string expected;
    Frame picture;
    for (int i = 0; i < kCount; ++i) {
        halvo::test::media::rawPicture(i, &picture);
        // Size and bytes both depend on i, so a lost, doubled or swapped picture changes the whole
        // string.
        expected.append(reinterpret_cast<const char*>(picture.avFrame()->data[0]),
                        static_cast<size_t>(picture.bufferSize));
    }
    EXPECT_EQ(halvo::test::readWholeFile(path), expected);
    EXPECT_EQ(reports.progress.size(), 9u);  // a report each second of the 10 s
}

}  // namespace
}  // namespace kmedia::player
