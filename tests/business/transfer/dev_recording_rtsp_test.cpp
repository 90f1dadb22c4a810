// A device recording downloaded through a stream address, end to end: the
// address delegate answers on a thread of its own with an RTSP URL that
// carries credentials, gst-rtsp-server serves a 60 s H.264 + AAC clip there
// behind Digest, and the recording lands as MP4 beside a target that is
// already present. ffprobe reads what was written.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "business/transfer/device_video_download.h"
#include "business/transfer/get_download_url_delegate.h"
#include "business/transfer/simple_transfer_process.h"
#include "business/transfer/transfer.h"
#include "media/player/data_source_rtsp.h"
#include "tests/business/transfer/dev_media_support.h"
#include "tests/business/transfer/download_player_support.h"
#include "tests/media/transport/rtsp_peer.h"
#include "tests/support/child_process.h"

namespace {

using namespace halvo::test;
using namespace kbusiness::transfer;

constexpr const char* kKind = "transfer.testDevRecordingRtsp";
constexpr char kUser[] = "u";
constexpr char kPassword[] = "p";
constexpr int64_t kStartMs = 1'700'000'000'000LL;
constexpr int64_t kRangeMs = 60'000;
// The server sends the clip at its own pace: a minute, and more when the
// machine is loaded.
constexpr auto kDownloadDeadline = std::chrono::minutes(5);
// One picture at 25 a second.
constexpr double kFrameSeconds = 0.04;

// Answers with `url` on a thread of its own, as a gateway answers.
class ThreadedUrl : public GetDownloadUrlDelegate {
public:
    explicit ThreadedUrl(std::string url) : url_(std::move(url)) {}
    ~ThreadedUrl() override {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& t : threads_) t.join();
    }
    void getDownloadUrl(Callback callback) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string url = url_;
        threads_.emplace_back([callback, url] {
            pthread_setname_np(pthread_self(), "test url");
            callback(0, url);
        });
    }

private:
    const std::string url_;
    std::mutex mutex_;
    std::vector<std::thread> threads_;  // guarded by mutex_
};

// The product's road with a stream address: the item's parameters, the
// target, then the address from the request's address delegate; its
// answer attaches an RTSP source on the engine thread and records.
class StreamUrlRoad : public DownloadDevVideoDelegate {
public:
    int openSource() override {
        const int copied = copyParams();
        if (copied != 0) return copied;
        prepareTarget();
        auto url = urlDelegate();
        if (!params.useStreamUrl || !url) return error::kWrongRequest;
        std::weak_ptr<DownloadDevMediaDelegate> weak = weakSelf();
        url->getDownloadUrl([weak](int code, const std::string& value) {
            auto self = std::static_pointer_cast<StreamUrlRoad>(weak.lock());
            if (!self) return;
            if (code < 0) {
                self->notifyFinish(code, code);
                return;
            }
            self->postStep([value](DownloadDevVideoDelegate& delegate) {
                delegate.attachSource(std::make_shared<kmedia::player::DataSourceRTSP>(value, false));
                return delegate.startRecording();
            });
        });
        return 0;
    }
};

std::string probe(const std::string& path, const std::string& entries) {
    return runCommand({"ffprobe", "-v", "error", "-show_entries", entries, "-of",
                       "default=noprint_wrappers=1:nokey=1", "--", path})
        .out;
}

// The progress the download reported.
struct Reports {
    std::mutex mutex;
    std::vector<int64_t> progress;  // guarded by mutex
};

TEST(DevRecordingRtsp, AStreamAddressRecordingLandsWholeBesideAPresentTarget) {
    if (!haveProgram("ffmpeg") || !haveProgram("ffprobe")) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    TempDir media;
    const std::string clip = media.file("clip.mp4");
    ASSERT_TRUE(makeRtspMedia(clip, "libx264", 60));
    GstRtspPeer peer;
    ASSERT_TRUE(peer.start(clip, "h264,aac", "digest", kUser, kPassword, media.file("gst.log"), "/dl/s1"));
    ASSERT_TRUE(startDevMediaKinds({{kKind, std::make_shared<Transfer>(
                                                []() -> std::shared_ptr<TransferProcess> {
                                                    auto process = std::make_shared<SimpleTransferProcess>();
                                                    process->delegate = std::make_shared<StreamUrlRoad>();
                                                    return process;
                                                },
                                                5)}}));

    TempDir out;
    const std::string target = out.file("rec.mp4");
    const std::string landed = out.file("rec(1).mp4");
    ASSERT_TRUE(writeWholeFile(target, "kept"));
    Reports reports;
    dev_video_downloader::DownloadDevVideoParams item;
    item.media.targetPath = target;
    item.media.channel = 1;
    item.media.deviceId = "DEV-1";
    item.media.useStreamUrl = true;
    item.media.startTime = kStartMs;
    item.endTime = kStartMs + kRangeMs;
    item.onProgress = [&reports](TransferID, const TransferDataParams& p) {
        std::lock_guard<std::mutex> lock(reports.mutex);
        reports.progress.push_back(p.extra);
    };
    dev_video_downloader::DownloadDelegates delegates;
    delegates.kind = kKind;
    delegates.paramsDelegate = std::make_shared<FixedParamsDelegate>(target, "DEV-1", item.media);
    delegates.urlDelegate = std::make_shared<ThreadedUrl>(peer.url(std::string(kUser) + ":" + kPassword));
    Finishes finishes;
    const TransferID id = submitDevRecordingDownload(item, true, finishes.callbacks().finish, delegates);
    const auto until = std::chrono::steady_clock::now() + kDownloadDeadline;
    while (!finishes.waitFor(1) && std::chrono::steady_clock::now() < until) {
    }
    const auto got = finishes.of(id);
    peer.stop();
    ASSERT_EQ(got.size(), 1u) << readWholeFile(media.file("gst.log"));
    EXPECT_EQ(got[0].code, 0);
    EXPECT_EQ(got[0].path, landed);

    EXPECT_EQ(readWholeFile(target), "kept");
    EXPECT_EQ(probe(landed, "stream=codec_name"), "h264\naac\n");
    EXPECT_NEAR(std::atof(probe(landed, "format=duration").c_str()), 60.0, kFrameSeconds);
    const auto decode = runCommand({"ffmpeg", "-v", "error", "-nostdin", "-i", landed, "-f", "null", "-"});
    EXPECT_EQ(decode.exitCode, 0);
    EXPECT_EQ(decode.err, "");

    std::lock_guard<std::mutex> lock(reports.mutex);
    ASSERT_FALSE(reports.progress.empty());
    EXPECT_TRUE(std::is_sorted(reports.progress.begin(), reports.progress.end()));
    EXPECT_NEAR(static_cast<double>(reports.progress.back()), static_cast<double>(kRangeMs), 1000.0);
}

}  // namespace
