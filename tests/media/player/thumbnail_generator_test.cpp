#include "media/player/thumbnail_generator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "tests/media/player/player_play_support.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace kmedia::player {
namespace {

using halvo::test::TempDir;

// The result callback's calls, waited on with a deadline.
struct ResultWait {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    int32_t result = 1;

    void told(int32_t value) {
        std::lock_guard<std::mutex> lock(mutex);
        ++calls;
        result = value;
        changed.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return calls > 0; });
    }
};

TEST(ThumbnailGeneratorTest, OnePictureOfALocalRecording) {
    TempDir dir;
    ASSERT_EQ(halvo::test::player::makeClip(dir.file("t.mp4"), "320x240", 2, "mp4").exitCode, 0);
    struct Row {
        const char* name;
        const char* input;
        bool capture;
        bool told;  // a result callback is set
        bool succeeds;
    };
    const Row rows[] = {
        {"jpeg of the source size", "t.mp4", false, true, true},
        {"capture into the caller's frame", "t.mp4", true, true, true},
        {"unreadable file", "missing.mp4", false, true, false},
        {"jpeg, nobody told", "t.mp4", false, false, true},
        {"unreadable file, nobody told", "missing.mp4", false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string picture = dir.file(std::string(row.name) + ".jpg");
        auto target = std::make_shared<Frame>();
        target->setFormat(17);  // BGR24
        ResultWait wait;
        auto generator = ThumbnailGenerator::create(true);
        if (row.told) generator->setResultCallback([&wait](int32_t result, void*) { wait.told(result); }, nullptr);
        const std::string uri = "file://" + dir.file(row.input);
        EXPECT_TRUE(row.capture ? generator->captureFromUri(uri, -1, false, target)
                                : generator->snapshotFromUri(uri, -1, false, picture));
        // Told, or (nobody to tell) the instance seen stopped.
        const bool ended = row.told ? wait.wait() : generator->waitStopped(kThumbnailDataId, 30000);
        EXPECT_TRUE(ended);
        if (!ended) generator->stopThread();
        generator->joinThread();
        EXPECT_EQ(wait.calls, row.told ? 1 : 0);
        EXPECT_TRUE(generator->isStopped(kThumbnailDataId));
        if (row.told) {
            EXPECT_EQ(wait.result, generator->result());
        }
        EXPECT_EQ(generator->result() >= 0, row.succeeds) << generator->result();
        // A recording that cannot be opened stops with a reason of its own,
        // which only a told generator takes; otherwise nothing was reported.
        if (!row.succeeds) {
            EXPECT_EQ(generator->result() == Engine::kErrorMissing, !row.told) << generator->result();
        }
        // The finished generator goes with the owner's last reference: its
        // own status callback keeps nothing alive.
        std::weak_ptr<ThumbnailGenerator> left = generator;
        generator.reset();
        EXPECT_TRUE(left.expired());
        if (!row.succeeds) continue;
        if (row.capture) {
            EXPECT_EQ(target->avFrame()->format, AV_PIX_FMT_BGR24);
            EXPECT_EQ(target->avFrame()->width, 320);
        } else {
            EXPECT_EQ(halvo::test::runCommand({"identify", "-format", "%m %wx%h", picture}).out, "JPEG 320x240");
        }
    }
}

TEST(ThumbnailGeneratorTest, OnlyAFinalFirstFrameReportSetsTheResult) {
    struct Row {
        const char* name;
        SnapshotStatus report;
        bool done;
        int32_t result;
    };
    const Row rows[] = {
        {"still under way", {1, 0, 2, "a.jpg"}, false, -600801},
        {"final, of another kind", {0, -600868, 0, "a.jpg"}, false, -600801},
        {"final first-frame picture", {0, -600865, 2, "a.jpg"}, true, -600865},
    };
    auto generator = ThumbnailGenerator::create(true);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        generator->onSnapshotStatus(row.report, {kThumbnailDataId, -1, 0});
        EXPECT_EQ(generator->done(), row.done);
        EXPECT_EQ(generator->result(), row.result);
    }
}

// The generator is started on a thread of its own: one made without it is
// driven by nothing, so its start only says so and no result is taken.
TEST(ThumbnailGeneratorTest, OneMadeWithoutItsOwnThreadIsNotDriven) {
    TempDir dir;
    auto generator = ThumbnailGenerator::create(false);
    halvo::test::LogCapture log;
    generator->snapshotFromUri("file://" + dir.file("t.mp4"), -1, false, dir.file("t.jpg"));
    EXPECT_NE(log.take().find("player not run independent thread"), std::string::npos);
    generator->joinThread();  // there is none: returns at once
    EXPECT_FALSE(generator->done());
    EXPECT_EQ(generator->result(), Engine::kErrorMissing);
}

}  // namespace
}  // namespace kmedia::player
