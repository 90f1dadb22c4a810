// Player-driven downloads: a local TS file played through a record program
// into MP4, reported to transfer listeners, checked with ffprobe.

#include "business/transfer/download_video_player.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "business/transfer/media_download_functions.h"
#include "business/transfer/transfer_error.h"
#include "media/player/data_out.h"
#include "media/player/data_source_file.h"
#include "tests/media/codec/media_tools.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using kbusiness::transfer::DownloadVideoPlayer;
using kbusiness::transfer::TransferDataParams;
using kbusiness::transfer::TransferProcessListener;
using kbusiness::transfer::TransferProcessListeners;
namespace error = kbusiness::transfer::error;

constexpr auto kDeadline = std::chrono::seconds(60);

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Polls the file system until the file holds bytes, within the deadline:
// the record program names its file before it has written to it.
bool waitForBytes(const std::string& path) {
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    struct stat st {};
    while (::stat(path.c_str(), &st) != 0 || st.st_size == 0) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

double durationOf(const std::string& path) {
    const auto r = halvo::test::runCommand({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                            "default=noprint_wrappers=1:nokey=1", "--", path});
    return r.exitCode == 0 ? std::atof(r.out.c_str()) : -1.0;
}

// What the listeners heard, waited for with a deadline.
class Heard {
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
        l.progress = [this](const TransferDataParams&) {
            std::lock_guard<std::mutex> lock(mutex_);
            ++progress_;
            cond_.notify_all();
        };
        l.destPathChange = [this](const std::string& path) {
            std::lock_guard<std::mutex> lock(mutex_);
            paths_.push_back(path);
            cond_.notify_all();
        };
        return {l};
    }
    bool waitEnd(End* end) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!cond_.wait_for(lock, kDeadline, [this] { return !ends_.empty(); })) return false;
        *end = ends_.front();
        return true;
    }
    bool waitPath() {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, kDeadline, [this] { return !paths_.empty(); });
    }
    std::vector<std::string> paths() {
        std::lock_guard<std::mutex> lock(mutex_);
        return paths_;
    }
    size_t endCount() {
        std::lock_guard<std::mutex> lock(mutex_);
        return ends_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<End> ends_;
    std::vector<std::string> paths_;
    int progress_ = 0;
};

class DownloadVideoPlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!halvo::test::haveProgram("ffmpeg") || !halvo::test::haveProgram("ffprobe")) return;
        media_ = new halvo::test::TempDir();
        const auto made = halvo::test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=1280x720:r=25", "-t", "10", "-c:v",
                                               "libx264", "-preset", "ultrafast", "-g", "25", "-bf", "0",
                                               "-x264-params", "log-level=error", "-f", "mpegts",
                                               media_->file("clip.ts")});
        const auto longMade = halvo::test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25", "-t", "120",
                                                   "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-bf", "0",
                                                   "-x264-params", "log-level=error", "-f", "mpegts",
                                                   media_->file("long.ts")});
        if (made.exitCode != 0 || longMade.exitCode != 0) {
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

    // Starts recording the clip into `tempPath` for `target`.
    void start(DownloadVideoPlayer& holder, const std::string& tempPath, const std::string& target,
               const std::string& clip = "clip.ts") {
        holder.bindListeners(target, heard.listeners(), 0);
        ASSERT_TRUE(holder.setSource(std::make_shared<kmedia::player::DataSourceFile>(
            "file://" + media_->file(clip), -1)));
        ASSERT_TRUE(holder.recordToUri("file://" + tempPath, kmedia::player::DataOut::kFormatMP4, -1, -1));
        EXPECT_EQ(holder.launch(), 0);
    }

    static halvo::test::TempDir* media_;
    halvo::test::TempDir out;
    Heard heard;
};
halvo::test::TempDir* DownloadVideoPlayerTest::media_ = nullptr;

TEST_F(DownloadVideoPlayerTest, ARecordingThatEndsWithItsSourceLandsOnAFreeTargetName) {
    struct Case {
        const char* what;
        bool targetTaken;
        std::string landsAs;
    } cases[] = {
        {"a free target", false, "clip.mp4"},
        {"a taken target", true, "clip(1).mp4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        halvo::test::TempDir dir;
        const std::string target = dir.file("clip.mp4");
        if (c.targetTaken) halvo::test::writeWholeFile(target, "older");
        const std::string tempPath = dir.file("clip.mp4_1700000000000.tmp");
        Heard local;
        {
            DownloadVideoPlayer holder;
            holder.bindListeners(target, local.listeners(), 0);
            ASSERT_TRUE(holder.setSource(std::make_shared<kmedia::player::DataSourceFile>(
                "file://" + media_->file("clip.ts"), -1)));
            ASSERT_TRUE(holder.recordToUri("file://" + tempPath, kmedia::player::DataOut::kFormatMP4, -1, -1));
            EXPECT_EQ(holder.launch(), 0);
            Heard::End end{};
            ASSERT_TRUE(local.waitEnd(&end)) << "no finish";
            EXPECT_EQ(end.code, 0);
            EXPECT_EQ(end.realCode, 1);
            EXPECT_EQ(end.path, dir.file(c.landsAs));
        }
        EXPECT_FALSE(exists(tempPath));
        EXPECT_NEAR(durationOf(dir.file(c.landsAs)), 10.0, 0.5);
        const auto paths = local.paths();
        ASSERT_FALSE(paths.empty()) << "no path change was heard";
        EXPECT_EQ(paths.front().find("file://"), std::string::npos) << paths.front();
        if (c.targetTaken) {
            EXPECT_EQ(halvo::test::readWholeFile(target), "older");
        }
        EXPECT_EQ(local.endCount(), 1u);
    }
}

TEST_F(DownloadVideoPlayerTest, AFailedEndReportsTheMappedCodeAndLeavesTheTemporaryFile) {
    const std::string target = out.file("clip.mp4");
    const std::string tempPath = out.file("clip.mp4_1700000000001.tmp");
    DownloadVideoPlayer holder;
    start(holder, tempPath, target, "long.ts");
    ASSERT_TRUE(heard.waitPath()) << "the record program never named its file";
    ASSERT_TRUE(waitForBytes(tempPath));
    // The device refused the password half-way.
    holder.player()->notifyFinished(0, DownloadVideoPlayer::kDataId, -600723);
    Heard::End end{};
    ASSERT_TRUE(heard.waitEnd(&end));
    EXPECT_EQ(end.code, error::kPasswordRefused);
    EXPECT_EQ(end.realCode, -600723);
    EXPECT_EQ(end.path, tempPath);
    EXPECT_TRUE(exists(tempPath));
    EXPECT_FALSE(exists(target));
}

TEST_F(DownloadVideoPlayerTest, ADownloadStoppedHalfWayIsFoundAgainByItsTemporaryFile) {
    const std::string target = out.file("clip.mp4");
    const std::string tempPath = out.file("clip.mp4_1700000000002.tmp");
    {
        DownloadVideoPlayer holder;
        start(holder, tempPath, target, "long.ts");
        ASSERT_TRUE(heard.waitPath());
        ASSERT_TRUE(waitForBytes(tempPath));
        kbusiness::transfer::stopDownloadPlayer(DownloadVideoPlayer::kDataId, &holder);
        Heard::End end{};
        ASSERT_TRUE(heard.waitEnd(&end));
        EXPECT_NE(end.realCode, 1) << "a stop is not the source's own end";
        // Stopping a stopped data id does nothing.
        kbusiness::transfer::stopDownloadPlayer(DownloadVideoPlayer::kDataId, &holder);
    }
    kbusiness::transfer::stopDownloadPlayer(DownloadVideoPlayer::kDataId, nullptr);
    EXPECT_TRUE(exists(tempPath));
    EXPECT_FALSE(exists(target));
    EXPECT_EQ(kbusiness::transfer::findUnfinishedDownload(target), tempPath);
}

}  // namespace
