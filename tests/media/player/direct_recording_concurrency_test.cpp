// Recordings that take the source's bytes as they are (play mode 3): the
// file source fills the instance's buffer on the engine's thread while the
// file writer's thread empties it into the recording.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "media/player/player.h"
#include "tests/media/codec/media_tools.h"
#include "tests/support/temp_dir.h"

namespace kmedia::player {
namespace {

constexpr int32_t kDataId = 4;
constexpr auto kLimit = std::chrono::seconds(90);

int64_t sizeOf(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? -1 : static_cast<int64_t>(size);
}

// Waits until the writer's thread has put more than `bytes` into `path`.
bool waitForSize(const std::string& path, int64_t bytes) {
    const auto end = std::chrono::steady_clock::now() + kLimit;
    while (sizeOf(path) <= bytes) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

class DirectRecordingConcurrency : public ::testing::Test {
protected:
    void SetUp() override {
        // Long enough that the source's reads and the writer's drains of the
        // 376 KiB buffer interleave many times.
        auto made = halvo::test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=640x360:r=25", "-t", "8", "-c:v",
                                         "libx264", "-g", "25", "-bf", "0", "-b:v", "2M", "-x264-params",
                                         "log-level=error", "-f", "mpegts", clip});
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }

    // A player on its own thread recording the clip in play mode 3.
    std::shared_ptr<Player> startRecording(bool repeat) {
        auto player = std::make_shared<Player>(true);
        player->setStatusCallback(
            [this, p = player.get()](Player::StatusType type, const MediaID& key, void*) {
                if (type != kMediaStatus) return;
                const StatusReport s = p->getStatus(key.dataID);
                if (s.status != 0) return;
                std::lock_guard<std::mutex> lock(mutex);
                reasons.push_back(s.reason);
                changed.notify_all();
            },
            nullptr);
        EXPECT_TRUE(player->setDataSourceUri("file://" + clip, -1, kModeDecodeOnly, kDataId));
        if (repeat) {
            EXPECT_TRUE(player->setRepeat(true, kDataId));
        }
        EXPECT_TRUE(player->setPlayMode(3, kDataId));
        EXPECT_TRUE(player->recordToUri("file://" + out, -1, kDataId));
        Player::launch(player);
        return player;
    }

    bool waitEnded() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kLimit, [&] { return !reasons.empty(); });
    }

    static void finish(const std::shared_ptr<Player>& player) {
        Player::stopThreadOf(player);
        Player::joinThread(player);
    }

    halvo::test::TempDir dir;
    const std::string clip = dir.file("in.ts");
    const std::string out = dir.file("out.ts");
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int32_t> reasons;  // guarded by mutex
};

// The whole clip passes through the shared buffer: the file holds the
// source's bytes unchanged.
TEST_F(DirectRecordingConcurrency, TheFileHoldsTheSourceBytesAsTheyAre) {
    auto player = startRecording(false);
    ASSERT_TRUE(waitEnded()) << "the recording did not end";
    finish(player);
    EXPECT_EQ(reasons.front(), 1);
    const std::string written = halvo::test::readWholeFile(out);
    const std::string source = halvo::test::readWholeFile(clip);
    EXPECT_EQ(written.size(), source.size());
    EXPECT_TRUE(written == source) << "the recording differs from the source";
}

// A stop while the source keeps filling the buffer (the clip repeats, so
// it never ends by itself) and the writer drains it: the stop ends.
TEST_F(DirectRecordingConcurrency, AStopDuringTheRecordingEnds) {
    auto player = startRecording(true);
    // Wait until more than one clip's worth went through the buffer, so the
    // stop meets both threads at work.
    const int64_t clipBytes = static_cast<int64_t>(halvo::test::readWholeFile(clip).size());
    ASSERT_TRUE(waitForSize(out, clipBytes)) << "the recording did not grow";
    ASSERT_TRUE(player->stop(kDataId, false));
    ASSERT_TRUE(waitEnded()) << "the stop did not end the recording";
    finish(player);
    EXPECT_GT(sizeOf(out), clipBytes);
}

// A seek while the writer drains the buffer: what was read before the seek
// stays in the recording as it was read, whole packets only, and the clip
// follows again from its start (the clip carries no duration, so every seek
// goes to the start). Several rounds, since the seek has to meet the writer
// between taking bytes and consuming them to matter. A round whose seek
// reached the engine only after the source had read the whole clip shows
// nothing (the recording is the clip once, as without a seek) and is run
// again, up to a bound.
TEST_F(DirectRecordingConcurrency, ASeekKeepsWhatWasReadAndContinuesFromTheNewPosition) {
    const std::string source = halvo::test::readWholeFile(clip);
    const int64_t clipBytes = static_cast<int64_t>(source.size());
    int met = 0;
    for (int round = 0; round < 20 && met < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        {
            std::lock_guard<std::mutex> lock(mutex);
            reasons.clear();
        }
        auto player = startRecording(false);
        ASSERT_TRUE(waitForSize(out, clipBytes / 4)) << "the recording did not grow";
        PlayOptions options;
        options.startTime = 0;
        ASSERT_TRUE(player->changePlayParams(options, kDataId));
        ASSERT_TRUE(waitEnded()) << "the recording did not end";
        finish(player);
        EXPECT_EQ(reasons.front(), 1);

        const std::string written = halvo::test::readWholeFile(out);
        std::error_code ignored;
        ASSERT_GE(written.size(), source.size());
        const size_t before = written.size() - source.size();
        if (before == 0) {
            EXPECT_TRUE(written == source) << "a seek after the end changed the recording";
            std::filesystem::remove(out, ignored);
            continue;
        }
        ++met;
        EXPECT_EQ(before % 188, 0u) << "a packet was torn at the seek";
        EXPECT_TRUE(written.compare(0, before, source, 0, before) == 0) << "the bytes before the seek changed";
        EXPECT_TRUE(written.compare(before, std::string::npos, source) == 0) << "the clip does not follow whole";
        const auto probed = halvo::test::probeStream(out, "v:0");
        EXPECT_EQ(probed.count("codec_name") ? probed.at("codec_name") : "", "h264");
        std::filesystem::remove(out, ignored);
    }
    EXPECT_GT(met, 0) << "no seek came before the source had read the whole clip";
}

}  // namespace
}  // namespace kmedia::player
