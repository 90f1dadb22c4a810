// Player-driven downloads: a local TS file played through a record program
// into MP4, reported to transfer listeners, checked with ffprobe.

#include "business/transfer/download_video_player.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "business/transfer/media_download_functions.h"
#include "business/transfer/transfer_error.h"
#include "media/player/data_out.h"
#include "media/player/data_source_file.h"
#include "tests/business/transfer/download_player_support.h"
#include "tests/media/codec/media_tools.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::transfer::exists;
using halvo::test::transfer::Heard;
using halvo::test::transfer::kDeadline;
using kbusiness::transfer::DownloadVideoPlayer;
namespace error = kbusiness::transfer::error;

// Polls the file system until the file holds bytes, within the deadline:
// the record program names its file before it has written to it.
bool waitForBytes(const std::string& path) {
    // The deadline is taken once, before the loop, so the whole wait is bounded by kDeadline and
    // not each pass. The steady clock keeps a change of the system time from shortening or
    // stretching it.
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    struct stat st {};
    // A missing file and an empty one are the same "not yet". st_size is read only after stat
    // succeeded, as the || stops at a failed call.
    while (::stat(path.c_str(), &st) != 0 || st.st_size == 0) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// ffprobe is told to print the bare number, without section or key names, so atof can take the
// output as it is. A failed run gives -1.0, which lies outside the 10.0 ± 0.5 the tests accept.
double durationOf(const std::string& path) {
    const auto r = halvo::test::runCommand({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                            "default=noprint_wrappers=1:nokey=1", "--", path});
    return r.exitCode == 0 ? std::atof(r.out.c_str()) : -1.0;
}

class DownloadVideoPlayerTest : public halvo::test::transfer::ClipSuite<DownloadVideoPlayerTest> {
public:
    // The && chain stops at the first tool or clip that is missing, and the suite is then skipped.
    // The 10-second clip is for recordings that run to their end; the 120-second one is for tests
    // that must break in while the recording is still running, and is small so that it is quick to
    // make.
    static bool makeClips(halvo::test::TempDir& media) {
        return halvo::test::haveProgram("ffmpeg") && halvo::test::haveProgram("ffprobe") &&
               halvo::test::transfer::makeClip(media.file("clip.ts"), "1280x720", "10") &&
               halvo::test::transfer::makeClip(media.file("long.ts"), "320x240", "120");
    }

protected:
    // Starts recording the clip into `tempPath` for `target`.
    void start(DownloadVideoPlayer& holder, const std::string& tempPath, const std::string& target,
               const std::string& clip = "clip.ts") {
        // The listeners go in before the launch, because events may come from the player's threads
        // as soon as it runs.
        holder.bindListeners(target, heard.listeners(), 0);
        ASSERT_TRUE(holder.setSource(std::make_shared<kmedia::player::DataSourceFile>(clipUri(clip), -1)));
        ASSERT_TRUE(holder.recordToUri("file://" + tempPath, kmedia::player::DataOut::kFormatMP4, -1, -1));
        EXPECT_EQ(holder.launch(), 0);
    }

    // The bound listeners hold this object's address. As a fixture member it outlives a holder
    // declared in a test body, so a report made while the holder is torn down still finds it
    // alive.
    Heard heard;
};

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
        // A fresh folder per case, so the clip.mp4 left by the first case cannot take the name in
        // the second.
        halvo::test::TempDir dir;
        const std::string target = dir.file("clip.mp4");
        if (c.targetTaken) halvo::test::writeWholeFile(target, "older");
        const std::string tempPath = dir.file("clip.mp4_1700000000000.tmp");
        Heard local;
        {
            // The holder lives in an inner block, so the checks on files and on the number of ends
            // below run after its destruction. `local` is declared outside the block because the
            // callbacks use it until then.
            DownloadVideoPlayer holder;
            holder.bindListeners(target, local.listeners(), 0);
            ASSERT_TRUE(holder.setSource(std::make_shared<kmedia::player::DataSourceFile>(clipUri("clip.ts"), -1)));
            ASSERT_TRUE(holder.recordToUri("file://" + tempPath, kmedia::player::DataOut::kFormatMP4, -1, -1));
            EXPECT_EQ(holder.launch(), 0);
            Heard::End end{};
            ASSERT_TRUE(local.waitEnd(&end)) << "no finish";
            EXPECT_EQ(end.code, 0);
            // A realCode of 1 means that the source ended by itself; the test that stops half-way
            // relies on not seeing this value.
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
        // Counted after the holder is gone: tearing down a finished download must not report a
        // second end.
        EXPECT_EQ(local.endCount(), 1u);
    }
}

// A complete recording that cannot be moved onto its target (here the
// target's folder is gone) is a failure naming the file it stays in, never
// a success naming the temporary file.
TEST_F(DownloadVideoPlayerTest, ARecordingThatCannotBeMovedInPlaceIsAFailure) {
    // Only the target lies in the folder that is never made. The temporary file goes straight into
    // `out`, so the recording itself succeeds and the final move is the one step that fails, with
    // ENOENT reported as a negative number.
    const std::string target = out.file("gone/clip.mp4");
    const std::string tempPath = out.file("clip.mp4_1700000000003.tmp");
    DownloadVideoPlayer holder;
    start(holder, tempPath, target);
    Heard::End end{};
    ASSERT_TRUE(heard.waitEnd(&end)) << "no finish";
    EXPECT_EQ(end.code, error::kCannotCreateFile);
    EXPECT_EQ(end.realCode, -ENOENT);
    EXPECT_EQ(end.path, tempPath);
    EXPECT_NEAR(durationOf(tempPath), 10.0, 0.5) << "the recording is kept";
    EXPECT_FALSE(exists(target));
}

TEST_F(DownloadVideoPlayerTest, AFailedEndReportsTheMappedCodeAndLeavesTheTemporaryFile) {
    const std::string target = out.file("clip.mp4");
    const std::string tempPath = out.file("clip.mp4_1700000000001.tmp");
    DownloadVideoPlayer holder;
    start(holder, tempPath, target, "long.ts");
    // Waiting for the name and then for bytes makes sure the failure below hits a recording under
    // way, with a file on disk that could wrongly be moved or deleted.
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
    // A null player must be tolerated; getting past this call is the whole check.
    kbusiness::transfer::stopDownloadPlayer(DownloadVideoPlayer::kDataId, nullptr);
    EXPECT_TRUE(exists(tempPath));
    EXPECT_FALSE(exists(target));
    // The search is given the target's path and must return the temporary file beside it, here
    // clip.mp4 followed by _1700000000002.tmp. That only works because the stop left the file
    // under its temporary name.
    EXPECT_EQ(kbusiness::transfer::findUnfinishedDownload(target), tempPath);
}

}  // namespace
