// Device image downloads: a player takes one snapshot of a source into a
// temporary file that moves to the target, checked with `file`.

#include "business/transfer/download_image_player.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "business/transfer/media_download_functions.h"
#include "media/player/data_source_file.h"
#include "media/player/status_reports.h"
#include "tests/media/codec/media_tools.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using kbusiness::transfer::DownloadImagePlayer;
using kbusiness::transfer::TransferProcessListener;
using kbusiness::transfer::TransferProcessListeners;
namespace error = kbusiness::transfer::error;

constexpr auto kDeadline = std::chrono::seconds(60);

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A source that plays nothing and never ends by itself.
class SilentSource : public kmedia::player::DataSource {
public:
    int32_t play(const kmedia::player::PlayParams*) override { return 0; }
    int32_t stop() override { return 0; }
    void setProgramQueues(int32_t, std::shared_ptr<kutil::container::ESBufferQueue>,
                          std::shared_ptr<kutil::container::ESBufferQueue>) override {}
    bool queryMediaInfo(int32_t, kmedia::player::MediaInfo*) override { return false; }
};

class Ends {
public:
    struct End {
        int code;
        int realCode;
        std::string path;
    };
    TransferProcessListeners listeners() {
        TransferProcessListener l;
        l.finish = [this](knet::gateway::Error e1, knet::gateway::Error e2, const std::string& path) {
            std::lock_guard<std::mutex> lock(mutex_);
            ends_.push_back({e1.code, e2.code, path});
            cond_.notify_all();
        };
        return {l};
    }
    bool wait(End* end) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!cond_.wait_for(lock, kDeadline, [this] { return !ends_.empty(); })) return false;
        *end = ends_.front();
        return true;
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return ends_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<End> ends_;
};

class DownloadImagePlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!halvo::test::haveProgram("ffmpeg") || !halvo::test::haveProgram("file")) return;
        media_ = new halvo::test::TempDir();
        const auto made = halvo::test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25", "-t", "2", "-c:v",
                                               "libx264", "-preset", "ultrafast", "-g", "25", "-bf", "0",
                                               "-x264-params", "log-level=error", "-f", "mpegts",
                                               media_->file("clip.ts")});
        if (made.exitCode != 0) {
            delete media_;
            media_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete media_;
        media_ = nullptr;
    }
    void SetUp() override {
        if (!media_) GTEST_SKIP() << "ffmpeg could not make the source clip";
    }

    static halvo::test::TempDir* media_;
    halvo::test::TempDir out;
};
halvo::test::TempDir* DownloadImagePlayerTest::media_ = nullptr;

TEST_F(DownloadImagePlayerTest, ASnapshotLandsAsAJpegUnderAFreeTargetName) {
    struct Case {
        const char* what;
        bool targetTaken;
        std::string landsAs;
    } cases[] = {
        {"a free target", false, "pic.jpg"},
        {"a taken target", true, "pic(1).jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        halvo::test::TempDir dir;
        const std::string target = dir.file("pic.jpg");
        if (c.targetTaken) halvo::test::writeWholeFile(target, "older");
        Ends ends;
        auto image = std::make_shared<DownloadImagePlayer>();
        ASSERT_TRUE(image->prepare(target, ends.listeners()));
        ASSERT_TRUE(image->setSource(
            std::make_shared<kmedia::player::DataSourceFile>("file://" + media_->file("clip.ts"), -1)));
        ASSERT_TRUE(image->start());
        Ends::End end{};
        ASSERT_TRUE(ends.wait(&end)) << "no finish";
        EXPECT_EQ(end.code, 0);
        // The finish reason of the play: 1 when the source had ended by then.
        EXPECT_GE(end.realCode, 0);
        EXPECT_EQ(end.path, dir.file(c.landsAs));
        const auto kind = halvo::test::runCommand({"file", "-b", "--", dir.file(c.landsAs)});
        EXPECT_EQ(kind.out.compare(0, 15, "JPEG image data"), 0) << kind.out;
        EXPECT_FALSE(exists(image->tempPath()));
        if (c.targetTaken) {
            EXPECT_EQ(halvo::test::readWholeFile(target), "older");
        }
        kmedia::player::Player::stopThreadOf(image->player());
        EXPECT_EQ(ends.count(), 1u);
    }
}

TEST_F(DownloadImagePlayerTest, ASnapshotErrorDeletesTheFileAndReportsTheMappedCode) {
    const std::string target = out.file("pic.jpg");
    Ends ends;
    auto image = std::make_shared<DownloadImagePlayer>();
    ASSERT_TRUE(image->prepare(target, ends.listeners()));
    ASSERT_TRUE(image->setSource(std::make_shared<SilentSource>()));
    ASSERT_TRUE(image->start());
    // start's own report of the running data id is no end.
    EXPECT_EQ(ends.count(), 0u);
    ASSERT_TRUE(exists(image->tempPath()));
    image->player()->onSnapshotStatus(kmedia::player::SnapshotStatus{0, -600810, 2, image->tempPath()},
                                      kmedia::player::MediaID{DownloadImagePlayer::kDataId, -1, 0});
    EXPECT_EQ(ends.count(), 0u) << "a snapshot report alone does not finish";
    image->player()->stop(DownloadImagePlayer::kDataId, true);
    Ends::End end{};
    ASSERT_TRUE(ends.wait(&end));
    EXPECT_EQ(end.code, error::kDeviceStorage);
    EXPECT_EQ(end.realCode, -600810);
    EXPECT_EQ(end.path, image->tempPath());
    EXPECT_FALSE(exists(image->tempPath()));
    EXPECT_FALSE(exists(target));
    kmedia::player::Player::stopThreadOf(image->player());
}

}  // namespace
