// Cloud clips downloaded into MP4 through a transfer facade of their own:
// the index pages and the key come from the simulated business cloud,
// encrypted csgen segments from nginx over HTTPS, and ffprobe reads what
// was written.

#include "business/transfer/cloud_video_download.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <map>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/transfer/media_download_functions.h"
#include "business/transfer/player_status_bridge.h"
#include "business/transfer/transfer_error.h"
#include "net/gateway/smb_cloud_request.h"
#include "tests/business/halvo/platform_sim_fixture.h"
#include "tests/business/transfer/cloud_video_download_fixture.h"
#include "tests/business/transfer/transfer_cs_reader_fixture.h"
#include "tests/business/transfer/transfer_waits.h"
#include "tests/media/demux/cs_streams.h"

namespace {

using namespace halvo::test::cloud_clip;
using kbusiness::transfer::DownloadCloudVideoRequest;
using kbusiness::transfer::PlayerStatusBridge;
using kbusiness::transfer::toTransferError;

TEST(DownloadCloudVideoRequestKey, NamesClipFormatCodecsAndStart) {
    struct Row {
        const char* what;
        const char* device;
        int32_t video;
        int64_t start;
        const char* key;
    } rows[] = {
        {"as H.264", "cam1_2", 100, kBase, "cam1_2_1_200_100_1767225600000_"},
        {"keeping the source's codec", "cam1_2", -2, kBase, "cam1_2_1_200_-2_1767225600000_"},
        {"another channel", "cam1_0", 100, kBase, "cam1_0_1_200_100_1767225600000_"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        DownloadCloudVideoRequest r;
        r.deviceKey = row.device;
        r.recordFormat = 1;
        r.audioCodec = 200;
        r.videoCodec = row.video;
        r.startTime = row.start;
        EXPECT_EQ(r.key(), row.key);
        EXPECT_EQ(r.groupKey(), "");
    }
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

double probeDuration(const std::string& path) {
    const auto r = halvo::test::runCommand(
        {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", path});
    try {
        return std::stod(r.out);
    } catch (...) {
        return -1;
    }
}

TEST_F(CloudVideoDownloadTest, TwoEncryptedPagesBecomeOneMp4) {
    struct Row {
        const char* what;
        const char* video;
        const char* vcodec;
        bool keepSource;
        const char* probed;
    } rows[] = {
        {"H.264 written as H.264", "t.h264", "h264", false, "h264"},
        {"H.265 kept as the source's", "t.h265", "h265", true, "hevc"},
    };
    std::vector<Clip> clips;
    for (int i = 0; i < 2; ++i) {
        clips.push_back(clip(i, rows[i].video, rows[i].vcodec));
        ASSERT_EQ(clips.back().pages.size(), 2u);
    }
    serve(clips);
    for (int i = 0; i < 2; ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.what);
        const std::string file = "out/clip" + std::to_string(i) + ".mp4";
        const TransferID id = start(params(clips[i], file, row.what, row.keepSource));
        ASSERT_TRUE(reports.waitFinish(id));
        const auto f = reports.finish(id);
        EXPECT_EQ(f.code, 0);
        EXPECT_EQ(f.realCode, 1);
        EXPECT_EQ(f.path, dir.file(file));
        EXPECT_EQ(halvo::test::probeStream(f.path, "v:0")["codec_name"], row.probed);
        EXPECT_EQ(halvo::test::probeStream(f.path, "a:0")["codec_name"], "aac");
        EXPECT_NEAR(probeDuration(f.path), kClipSeconds, kFrameSeconds + 1e-3);
    }
    // Each clip asked for its two pages, by its own time, and the key once.
    const auto pages = sim->entriesOf(kIndexPath, 4);
    ASSERT_EQ(pages.size(), 4u);
    for (int i = 0; i < 2; ++i) {
        const json first = json::parse(pages[2 * i].value("body", "null"));
        const json second = json::parse(pages[2 * i + 1].value("body", "null"));
        EXPECT_EQ(first.value("timestamp", ""), std::to_string(clips[i].event.timestamp));
        EXPECT_FALSE(first.contains("start"));
        EXPECT_EQ(second.value("start", -1), kPageLimit);
        EXPECT_EQ(first.value("devId", ""), clips[i].device);
        EXPECT_EQ(first.value("channelId", -1), 2);
    }
    const auto keys = sim->entriesOf(kKeyPath, 2);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(json::parse(keys[0].value("body", "null")), (json{{"secretKeyId", "k1"}}));
}

TEST_F(CloudVideoDownloadTest, AnExistingTargetGivesTheNumberedName) {
    const Clip c = clip(0, "t.h264", "h264");
    serve({c});
    std::ofstream(dir.file("clip.mp4")) << "older";
    const TransferID id = start(params(c, "clip.mp4", "a"));
    ASSERT_TRUE(reports.waitFinish(id));
    const auto f = reports.finish(id);
    EXPECT_EQ(f.code, 0);
    EXPECT_EQ(f.path, dir.file("clip(1).mp4"));
    EXPECT_EQ(halvo::test::readWholeFile(dir.file("clip.mp4")), "older");
    EXPECT_EQ(halvo::test::probeStream(f.path, "v:0")["codec_name"], "h264");
}

// A clip with nothing in it ends before its streams are known, so the
// recording never opened its file: the end says nothing was recorded, at
// once, and names no file (rather than a success naming a missing one, or
// the engine's stage deadline).
TEST_F(CloudVideoDownloadTest, AClipWithNothingInItEndsAsNothingRecordedAndNamesNoFile) {
    Clip c = clip(0, "t.h264", "h264");
    c.pages = {{{"urls", json::array()}, {"nextIndex", -1}}};
    serve({c});
    const TransferID id = start(params(c, "none.mp4", "a"));
    ASSERT_TRUE(reports.waitFinish(id));
    const auto f = reports.finish(id);
    EXPECT_EQ(f.realCode, PlayerStatusBridge::kNothingRecorded);
    EXPECT_EQ(f.code, toTransferError(PlayerStatusBridge::kNothingRecorded));
    EXPECT_EQ(f.path, "");
    EXPECT_FALSE(exists(dir.file("none.mp4")));
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename().string().rfind("none.mp4", 0), std::string::npos) << entry.path();
    }
}

// Two starts of one clip are one download that both hear the end of; the
// same clip kept in its source codec is another job, and it waits for the
// first (one clip at a time).
TEST_F(CloudVideoDownloadTest, StartsOfOneClipJoinAndAnotherWaits) {
    const Clip c = clip(0, "t.h264", "h264");
    serve({c});
    // What one download of the clip fetches from the segment server.
    const TransferID solo = start(params(c, "solo.mp4", "solo"));
    ASSERT_TRUE(reports.waitFinish(solo));
    ASSERT_EQ(reports.finish(solo).path, dir.file("solo.mp4"));
    const size_t soloGets = nginx.accessLines(1).size();
    ASSERT_GT(soloGets, 0u);

    const TransferID first = start(params(c, "one.mp4", "first"));
    const TransferID joined = start(params(c, "one.mp4", "joined"));
    const TransferID other = start(params(c, "other.mp4", "other", true));
    ASSERT_TRUE(reports.waitFinish(first));
    ASSERT_TRUE(reports.waitFinish(joined));
    ASSERT_TRUE(reports.waitFinish(other));
    EXPECT_EQ(reports.finish(first).path, dir.file("one.mp4"));
    EXPECT_EQ(reports.finish(joined).path, dir.file("one.mp4"));
    EXPECT_EQ(reports.finish(other).path, dir.file("other.mp4"));
    EXPECT_FALSE(exists(dir.file("one(1).mp4")));
    // Three downloads, each two pages, one key and the solo's segment
    // GETs: the joined start fetched nothing.
    EXPECT_EQ(sim->entriesOf(kIndexPath, 0).size(), 6u);
    EXPECT_EQ(sim->entriesOf(kKeyPath, 0).size(), 3u);
    EXPECT_EQ(nginx.accessLines(3 * soloGets).size(), 3 * soloGets);
    // The waiting clip wrote nothing before the first had ended.
    const auto order = reports.order();
    size_t firstEnd = order.size(), otherFile = order.size();
    for (size_t i = 0; i < order.size(); ++i) {
        if (order[i] == "first finish" && firstEnd == order.size()) firstEnd = i;
        if (order[i] == "other file" && otherFile == order.size()) otherFile = i;
    }
    ASSERT_LT(firstEnd, order.size());
    ASSERT_LT(otherFile, order.size());
    EXPECT_LT(firstEnd, otherFile);
}

// A cancel while the key is still on its way stops the player, and the end
// follows; a new start writes another temporary file, leaving the first
// one as it was, and finishes.
TEST_F(CloudVideoDownloadTest, CancelStopsThePlayerAndARestartWritesANewFile) {
    const Clip c = clip(0, "t.h264", "h264");
    serve({c}, json::array({{{"match", {{"path", kKeyPath}}}, {"delay_ms", 10000}, {"times", 1}}}));
    const TransferID first = start(params(c, "c.mp4", "first"));
    ASSERT_EQ(sim->entriesOf(kIndexPath, 1).size(), 1u);
    EXPECT_TRUE(transfer::CancelCloudVideoDownload(first, &manager));
    ASSERT_TRUE(reports.waitFinish(first));
    // The player's stop is no complete clip: the end names the temporary
    // file, and nothing reaches the target.
    const auto stopped = reports.finish(first);
    EXPECT_NE(stopped.realCode, 1);
    EXPECT_NE(stopped.path.find(".tmp"), std::string::npos) << stopped.path;
    EXPECT_FALSE(exists(dir.file("c.mp4")));
    const auto left = tempFiles();

    const TransferID again = start(params(c, "c.mp4", "again"));
    ASSERT_TRUE(reports.waitFinish(again));
    EXPECT_EQ(reports.finish(again).code, 0);
    EXPECT_EQ(reports.finish(again).path, dir.file("c.mp4"));
    EXPECT_NEAR(probeDuration(dir.file("c.mp4")), kClipSeconds, kFrameSeconds + 1e-3);
    // What the cancelled start left is untouched: the restart wrote its own.
    EXPECT_EQ(tempFiles(), left);
    for (const std::string& path : reports.paths(again)) EXPECT_EQ(left.count(path), 0u) << path;
    EXPECT_EQ(reports.finishCount(first), 1u);
}

}  // namespace
