// A player-driven download recorded directly into an MP4 file: the file
// is set up before anything is posted, and a path that cannot be set up
// posts nothing. A range played from a recording the client made itself.
// The clip is ffmpeg's; ffprobe reads what we wrote.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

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

// ffprobe's value of one format entry ("duration", "start_time") in seconds; -1 when unreadable.
double formatSeconds(const std::string& path, const std::string& entry) {
    const auto r = halvo::test::runCommand({"ffprobe", "-v", "error", "-show_entries", "format=" + entry, "-of",
                                            "default=noprint_wrappers=1:nokey=1", "--", path});
    return r.exitCode == 0 && !r.out.empty() ? std::atof(r.out.c_str()) : -1.0;
}

double durationOf(const std::string& path) { return formatSeconds(path, "duration"); }

// Plays `from` through a download player into `to` in `format` and tells
// whether it landed there as a success.
bool recordThroughTheClient(const std::string& from, const std::string& to, int32_t format) {
    Heard heard;
    DownloadVideoPlayer holder;
    holder.bindListeners(to, heard.listeners(), 0);
    if (!holder.setSource(std::make_shared<kmedia::player::DataSourceFile>("file://" + from, -1)) ||
        !holder.recordToUri("file://" + to + "_1.tmp", format, -1, -1)) {
        return false;
    }
    holder.launch();
    Heard::End end{};
    return heard.waitEnd(&end) && end.code == 0 && end.realCode == 1 && end.path == to;
}

class DownloadRangeTest : public halvo::test::transfer::ClipSuite<DownloadRangeTest> {
public:
    static bool makeClips(halvo::test::TempDir& media) {
        // The file source places a time in a transport stream by the length
        // that the client's own recorder writes into its head packet; a
        // stream without one plays from its start. So the range is played
        // from a recording the client made of ffmpeg's clip.
        return halvo::test::haveProgram("ffmpeg") && halvo::test::haveProgram("ffprobe") &&
               halvo::test::transfer::makeClip(media.file("clip.ts"), "1280x720", "10") &&
               recordThroughTheClient(media.file("clip.ts"), media.file("recorded.ts"),
                                      kmedia::player::DataOut::kFormatTS) &&
               halvo::test::ffmpeg({"-i", media.file("clip.ts"), "-c", "copy", media.file("clip.mp4")}).exitCode == 0;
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

// A range played from the client's own recording: the result holds the
// recording's pictures from a key frame at or after the range's start to
// its end (the local file source plays a file to its end, so the range ends
// where the recording does), and a transport stream keeps their times.
TEST_F(DownloadRangeTest, ARangeOfTheClientsOwnRecordingStartsAtOrAfterItsStart) {
    constexpr int64_t kStartMs = 3000;
    constexpr int64_t kEndMs = 10000;
    constexpr double kPictureSeconds = 0.04;  // 25 a second
    enum class Way { kUri, kFile };
    struct Row {
        const char* what;
        int32_t playMode;
        Way way;
        int32_t format;
        const char* extension;
    } rows[] = {
        {"MP4 through its URI", 2, Way::kUri, kmedia::player::DataOut::kFormatMP4, ".mp4"},
        {"TS through its URI", 2, Way::kUri, kmedia::player::DataOut::kFormatTS, ".ts"},
        {"MP4 file set up first", 2, Way::kFile, kmedia::player::DataOut::kFormatMP4, ".mp4"},
        {"MP4 file set up first, copying mode", 3, Way::kFile, kmedia::player::DataOut::kFormatMP4, ".mp4"},
    };
    const std::string recorded = media_->file("recorded.ts");
    const auto theirs = halvo::test::frameDigests(recorded, "0:v");
    ASSERT_EQ(theirs.size(), 250u);
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string target = out.file("range" + std::to_string(++n) + row.extension);
        const std::string tempPath = target + "_1700000000021.tmp";
        Heard heard;
        {
            DownloadVideoPlayer holder;
            holder.bindListeners(target, heard.listeners(), 0);
            ASSERT_TRUE(holder.setSource(std::make_shared<kmedia::player::DataSourceFile>("file://" + recorded, -1)));
            ASSERT_TRUE(holder.setMode(row.playMode, kStartMs, kEndMs));
            if (row.way == Way::kUri) {
                ASSERT_TRUE(holder.recordToUri("file://" + tempPath, row.format, -1, -1));
            } else {
                ASSERT_TRUE(holder.recordToFile(tempPath, false, -1, -1));
            }
            expectLanded(holder, heard, target);
        }
        const auto ours = halvo::test::frameDigests(target, "0:v");
        ASSERT_FALSE(ours.empty());
        const auto first = std::find(theirs.begin(), theirs.end(), ours.front());
        ASSERT_NE(first, theirs.end()) << "the first picture is none of the recording's";
        const auto skipped = std::distance(theirs.begin(), first);
        EXPECT_GE(skipped * kPictureSeconds, kStartMs / 1000.0 - 1e-9) << "it starts before the range";
        EXPECT_LE(skipped * kPictureSeconds, kStartMs / 1000.0 + 2.0) << "it starts far after the range's start";
        EXPECT_EQ(ours, std::vector<std::string>(first, theirs.end()));
        const double seconds = durationOf(target);
        EXPECT_LE(seconds, (kEndMs - kStartMs) / 1000.0 + 1e-3);
        EXPECT_NEAR(seconds, (theirs.end() - first) * kPictureSeconds, 0.05);
        if (row.format == kmedia::player::DataOut::kFormatTS) {
            EXPECT_NEAR(formatSeconds(target, "start_time") - formatSeconds(recorded, "start_time"),
                        skipped * kPictureSeconds, 1e-3)
                << "a transport stream keeps the recording's times";
        }
    }
}

// In the mode that copies the source's bytes an MP4 source cannot be cut at
// a time: a range's start leaves the copy whole, and playable, rather than
// cut away from its header.
TEST_F(DownloadRangeTest, ACopyOfAnMp4FromARangeStartIsTheWholeFile) {
    const std::string clip = media_->file("clip.mp4");
    const std::string target = out.file("copy.mp4");
    Heard heard;
    {
        DownloadVideoPlayer holder;
        holder.bindListeners(target, heard.listeners(), 0);
        ASSERT_TRUE(holder.setSource(std::make_shared<kmedia::player::DataSourceFile>("file://" + clip, -1)));
        ASSERT_TRUE(holder.setMode(3, 3000, 8000));
        ASSERT_TRUE(holder.recordToUri("file://" + target + "_1700000000022.tmp", kmedia::player::DataOut::kFormatMP4,
                                       -1, -1));
        expectLanded(holder, heard, target);
    }
    const std::string copy = halvo::test::readWholeFile(target);
    const std::string whole = halvo::test::readWholeFile(clip);
    EXPECT_EQ(copy.size(), whole.size());
    EXPECT_TRUE(copy == whole) << "the copy is not the file";
}

}  // namespace
