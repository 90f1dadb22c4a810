// A player-driven download recorded directly into an MP4 file: the file
// is set up before anything is posted, and a path that cannot be set up
// posts nothing. The clip is ffmpeg's; ffprobe reads what we wrote.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "business/transfer/download_video_player.h"
#include "media/player/data_out.h"
#include "media/player/data_source_file.h"
#include "tests/business/transfer/download_player_support.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::transfer::exists;
using halvo::test::transfer::Heard;
using kbusiness::transfer::DownloadVideoPlayer;

double durationOf(const std::string& path) {
    const auto r = halvo::test::runCommand({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                            "default=noprint_wrappers=1:nokey=1", "--", path});
    return r.exitCode == 0 ? std::atof(r.out.c_str()) : -1.0;
}

class DownloadRangeTest : public halvo::test::transfer::ClipSuite<DownloadRangeTest> {
public:
    static bool makeClips(halvo::test::TempDir& media) {
        return halvo::test::haveProgram("ffmpeg") && halvo::test::haveProgram("ffprobe") &&
               halvo::test::transfer::makeClip(media.file("clip.ts"), "1280x720", "10");
    }

protected:
    void setSource(DownloadVideoPlayer& holder) {
        ASSERT_TRUE(holder.setSource(std::make_shared<kmedia::player::DataSourceFile>(clipUri("clip.ts"), -1)));
    }
    // Launches the holder and waits for its end, which must be a success at `landsAs`.
    void expectLanded(DownloadVideoPlayer& holder, Heard& heard, const std::string& landsAs) {
        EXPECT_EQ(holder.launch(), 0);
        Heard::End end{};
        ASSERT_TRUE(heard.waitEnd(&end)) << "no finish";
        EXPECT_EQ(end.code, 0);
        EXPECT_EQ(end.realCode, 1);
        EXPECT_EQ(end.path, landsAs);
    }
};

TEST_F(DownloadRangeTest, ADirectRecordingLandsOnTheTarget) {
    const std::string target = out.file("clip.mp4");
    const std::string tempPath = out.file("clip.mp4_1700000000011.tmp");
    Heard heard;
    {
        DownloadVideoPlayer holder;
        holder.bindListeners(target, heard.listeners(), 0);
        setSource(holder);
        ASSERT_TRUE(holder.recordToFile(tempPath, false, -1, -1));
        expectLanded(holder, heard, target);
    }
    EXPECT_FALSE(exists(tempPath));
    EXPECT_FALSE(exists(tempPath + "info.bin")) << "the index goes once the movie is complete";
    EXPECT_NEAR(durationOf(target), 10.0, 0.5);
    EXPECT_FALSE(heard.paths().empty());
}

TEST_F(DownloadRangeTest, AFileThatCannotBeSetUpPostsNothing) {
    struct Case {
        const char* what;
        std::string path;
        bool resume;
    } cases[] = {
        {"a folder that is not there", out.file("gone/clip.mp4_1.tmp"), false},
        {"nothing to resume", out.file("clip.mp4_2.tmp"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DownloadVideoPlayer holder;
        setSource(holder);
        EXPECT_FALSE(holder.recordToFile(c.path, c.resume, -1, -1));
        EXPECT_FALSE(exists(c.path));
    }
}

}  // namespace
