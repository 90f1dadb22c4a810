// The output codecs of a device recording download: the player is given the
// request's video and audio codecs before it records, so a recording asked
// as H.264 lands as H.264 whatever the device sends, while one asked in the
// source's codec, or a plain download that leaves the codecs alone, keeps
// the device's H.265.

#include <gtest/gtest.h>

#include <cstdlib>

#include "business/transfer/device_video_download.h"
#include "business/transfer/simple_transfer_process.h"
#include "business/transfer/transfer.h"
#include "media/player/data_source_file.h"
#include "tests/business/transfer/dev_media_support.h"
#include "tests/business/transfer/download_player_support.h"
#include "tests/business/transfer/fixed_id_road.h"
#include "tests/support/child_process.h"

namespace {

using namespace halvo::test;
using namespace kbusiness::transfer;

// Runs one generated H.265 clip through three kinds of download and checks the file each one
// leaves. The suite's setup encodes the clip and registers a transfer kind whose data source is
// always that clip, so the request alone decides the output codec. Each case submits under that
// kind, waits for its finish, then reads codec, picture size and duration back with ffprobe. The
// setup has to succeed first, since the kind and the clip come from it.
constexpr const char* kKind = "transfer.testDevRecordingOutputCodecs";

class DevRecordingOutputCodecs : public transfer::ClipSuite<DevRecordingOutputCodecs> {
public:
    // Four seconds of H.265 in MPEG-TS, a key frame each second.
    static bool makeClips(TempDir& media) {
        // ffprobe is not used to make the clip, but every check on a landed file needs it, so its
        // absence is caught here too.
        if (!haveProgram("ffmpeg") || !haveProgram("ffprobe")) return false;
        const auto made = ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25", "-t", "4", "-c:v", "libx265",
                                  "-preset", "ultrafast", "-g", "25", "-bf", "0", "-x265-params",
                                  "log-level=error:bframes=0", "-f", "mpegts", media.file("hevc.ts")});
        if (made.exitCode != 0) return false;
        return startDevMediaKinds({{kKind, std::make_shared<Transfer>(
                                               []() -> std::shared_ptr<TransferProcess> {
                                                   // Each call builds a new process with its own
                                                   // delegate, so the cases share no download state,
                                                   // only the clip on disk.
                                                   auto process = std::make_shared<SimpleTransferProcess>();
                                                   auto d = std::make_shared<FixedIdRoad>();
                                                   // The factory ignores its arguments, the asked start
                                                   // included: every download gets the clip from its
                                                   // beginning.
                                                   d->setDataSourceFactory(
                                                       [](bool, const std::string&, int32_t,
                                                          const std::shared_ptr<knet::npm::NetworkStartDetectArgs>&,
                                                          kbusiness::media::DeviceBizDelegate*)
                                                           -> std::shared_ptr<kmedia::player::DataSource> {
                                                           return std::make_shared<kmedia::player::DataSourceFile>(
                                                               clipUri("hevc.ts"), -1);
                                                       });
                                                   process->delegate = d;
                                                   return process;
                                               },
                                               5)}});
    }
};

// Returns bare values, each ending in a newline, with no keys or section wrappers. A codec query
// on a file with two streams gives two lines, so comparing with "h264\n" also proves there is a
// single stream.
std::string probe(const std::string& path, const std::string& entries) {
    return runCommand({"ffprobe", "-v", "error", "-show_entries", entries, "-of",
                       "default=noprint_wrappers=1:nokey=1", "--", path})
        .out;
}

TEST_F(DevRecordingOutputCodecs, TheRecordingLandsInTheAskedVideoCodec) {
    using Submit = std::function<TransferID(const dev_video_downloader::DownloadDevVideoParams&,
                                            const dev_video_downloader::DownloadDelegates&, Finishes&)>;
    const auto recording = [](bool keepSource) -> Submit {
        // keepSource is captured by value because the returned function runs after the outer
        // lambda's parameter is gone.
        return [keepSource](const dev_video_downloader::DownloadDevVideoParams& p,
                            const dev_video_downloader::DownloadDelegates& d, Finishes& f) {
            return submitDevRecordingDownload(p, keepSource, f.callbacks().finish, d);
        };
    };
    const Submit plain = [](const dev_video_downloader::DownloadDevVideoParams& p,
                            const dev_video_downloader::DownloadDelegates& d, Finishes& f) {
        return submitDevMediaDownload(p, f.callbacks().finish, d, 2);
    };
    const struct Case {
        const char* what;
        Submit submit;
        const char* codec;
    } cases[] = {
        {"resumable, asked as H.264", recording(false), "h264\n"},
        {"resumable, in the source's codec", recording(true), "hevc\n"},
        {"plain: codecs left alone", plain, "hevc\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh directory per case keeps the target name free, so the finish can be expected to
        // report exactly that path.
        TempDir dir;
        const std::string target = dir.file("rec.mp4");
        dev_video_downloader::DownloadDevVideoParams item;
        item.media.targetPath = target;
        item.media.channel = 1;
        item.media.deviceId = "DEV-1";
        item.media.useStreamUrl = true;
        dev_video_downloader::DownloadDelegates delegates;
        delegates.kind = kKind;
        delegates.paramsDelegate = std::make_shared<FixedParamsDelegate>(target, "DEV-1", item.media);
        Finishes finishes;
        const TransferID id = c.submit(item, delegates, finishes);
        ASSERT_TRUE(finishes.waitFor(1));
        const auto got = finishes.of(id);
        // Fatal, unlike the checks below, because got[0] is read next; a failure here also ends
        // the remaining cases.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].code, 0);
        EXPECT_EQ(got[0].path, target);
        EXPECT_EQ(probe(target, "stream=codec_name"), c.codec);
        EXPECT_EQ(probe(target, "stream=width,height"), "320\n240\n");
        // The clip is 4 s at 25 frames a second, 100 frames, so 0.1 s allows two and a half
        // frames. Empty ffprobe output becomes 0.0 in atof and fails the check.
        EXPECT_NEAR(std::atof(probe(target, "format=duration").c_str()), 4.0, 0.1);
    }
}

}  // namespace
