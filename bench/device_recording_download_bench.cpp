// The CPU cost of a device recording download that keeps the device's
// codecs: ten minutes of 1080p30 H.264 + AAC (a 10 s clip made at run time
// with ffmpeg, looped) served by gst-rtsp-server over RTP on TCP, as the
// stream address of a device's recording, downloaded through the transfer
// facade into MP4 (the resumable road, the recorder's direct file route),
// against `ffmpeg -rtsp_transport tcp -i URL -c copy -f mp4` receiving the
// same stream from the same server at the same time. The server paces the
// stream in real time, so both take the stream's length in wall time and
// are compared by user + system CPU seconds (this process's for ours, which
// does nothing else meanwhile, the waited-for child's for ffmpeg).
// Each MP4 must hold the source's pictures (ffprobe's packet count, ±1).
// HALVO_DEVICE_DOWNLOAD_BENCH_SECONDS sets the length (default 600).
// Goal: at most 1.0.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

// Before the player's test support, whose X11 headers define names (None)
// that the RTSP client uses as enumerators.
#include "media/player/data_source_rtsp.h"
#include "tests/media/transport/rtsp_peer.h"

#include "bench/support/bench_ratio.h"
#include "bench/support/cpu_seconds.h"
#include "bench/support/looped_ts.h"
#include "bench/support/media_bench.h"
#include "bench/support/quiet_tool.h"
#include "bench/support/scratch_file.h"
#include "business/transfer/device_video_download.h"
#include "business/transfer/get_download_params_delegate.h"
#include "business/transfer/simple_transfer_process.h"
#include "business/transfer/transfer.h"
#include "tests/business/transfer/fixed_id_road.h"
#include "tests/support/child_process.h"

namespace {

using namespace kbusiness::transfer;

constexpr const char* kKind = "transfer.benchDeviceRecording";
constexpr char kUser[] = "bench";
constexpr char kPassword[] = "bench-pw";

int64_t lengthSeconds() {
    const char* s = std::getenv("HALVO_DEVICE_DOWNLOAD_BENCH_SECONDS");
    const int64_t n = s ? std::atoll(s) : 600;
    return n >= 10 ? n : 600;
}

// The stream address the device's recording comes from; set before the
// kind starts.
std::string gUrl;

class BenchParams : public GetDownloadParamsDelegate {
public:
    explicit BenchParams(DeviceMediaParams params) : params_(std::move(params)) {}
    std::string key() const override { return params_.targetPath; }
    std::string groupKey() const override { return "BENCH"; }
    const DeviceMediaParams& params() const override { return params_; }

private:
    const DeviceMediaParams params_;
};

bool startKind() {
    return TransferManager::instance().start({{kKind, std::make_shared<Transfer>(
                                                          []() -> std::shared_ptr<TransferProcess> {
                                                              auto process = std::make_shared<SimpleTransferProcess>();
                                                              auto d = std::make_shared<halvo::test::FixedIdRoad>();
                                                              d->setDataSourceFactory(
                                                                  [](bool, const std::string&, int32_t,
                                                                     const std::shared_ptr<knet::npm::NetworkStartDetectArgs>&,
                                                                     kbusiness::media::DeviceBizDelegate*)
                                                                      -> std::shared_ptr<kmedia::player::DataSource> {
                                                                      return std::make_shared<kmedia::player::DataSourceRTSP>(
                                                                          gUrl, false);
                                                                  });
                                                              process->delegate = d;
                                                              return process;
                                                          },
                                                          1)}});
}

// Our download into `target` while ffmpeg receives the same stream into
// `anchorOut`: the CPU seconds of each, or false when a side failed or
// did not end within the stream's length and ten minutes.
bool downloadBoth(const std::string& target, const std::string& anchorOut, int64_t seconds, double* ours,
                  double* anchor) {
    const pid_t ffmpeg = halvo::bench::startQuietly({"ffmpeg", "-nostdin", "-v", "error", "-y", "-rtsp_transport",
                                                     "tcp", "-i", gUrl, "-c", "copy", "-f", "mp4", anchorOut});
    if (ffmpeg < 0) return false;
    const int64_t start = 1'700'000'000'000LL;
    dev_video_downloader::DownloadDevVideoParams item;
    item.media.targetPath = target;
    item.media.channel = 1;
    item.media.deviceId = "BENCH";
    item.media.useStreamUrl = true;
    item.media.startTime = start;
    item.endTime = start + seconds * 1000;
    dev_video_downloader::DownloadDelegates delegates;
    delegates.kind = kKind;
    delegates.paramsDelegate = std::make_shared<BenchParams>(item.media);
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    int code = -1;
    const double before = halvo::bench::cpuSeconds(RUSAGE_SELF);
    submitDevRecordingDownload(
        item, true,
        [&](TransferID, knet::gateway::Error e1, knet::gateway::Error, const std::string&) {
            std::lock_guard<std::mutex> lock(mutex);
            code = e1.code;
            done = true;
            ended.notify_all();
        },
        delegates);
    bool finished = false;
    {
        std::unique_lock<std::mutex> lock(mutex);
        finished = ended.wait_for(lock, std::chrono::seconds(seconds + 600), [&] { return done; });
    }
    *ours = halvo::bench::cpuSeconds(RUSAGE_SELF) - before;
    int status = 0;
    rusage child{};
    if (wait4(ffmpeg, &status, 0, &child) != ffmpeg) return false;
    *anchor = halvo::bench::usageSeconds(child);
    return finished && code == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

long videoPackets(const std::string& path) {
    const auto r = halvo::test::runCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets",
                                            "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", path});
    return r.exitCode == 0 ? std::strtol(r.out.c_str(), nullptr, 10) : -1;
}

void removeAll(const std::string& stem) {
    for (const char* suffix : {".mp4", "-ours.mp4", "-ffmpeg.mp4"}) unlink((stem + suffix).c_str());
}

}  // namespace

int main() {
    halvo::bench::quietMediaEngine();
    const int64_t seconds = lengthSeconds();
    // 8 Mbit/s of pictures and the sound, with room for three copies.
    const int64_t inputBytes = seconds * 1'050'000;
    const std::string dir = halvo::bench::scratchFolderWithRoom(4 * inputBytes);
    if (dir.empty()) return 0;
    const std::string stem = dir + "/device-recording-bench-" + std::to_string(getpid());
    const std::string input = stem + ".mp4";
    // The server reads MP4; the clip's stamps continue across the copies.
    const bool made = halvo::bench::loopClip(
        {"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30", "-f", "lavfi", "-i", "sine=f=440:r=48000", "-t", "10",
         "-vf", "noise=alls=20:allf=t+u", "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "8M", "-g", "30", "-bf",
         "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2", "-f", "mp4"},
        stem + "-clip.mp4", input, 0, seconds / 10 - 1);
    if (!made) {
        std::printf("could not make %s with ffmpeg\n", input.c_str());
        halvo::bench::printFinalRatio(0);
        removeAll(stem);
        return 1;
    }
    halvo::test::GstRtspPeer peer;
    if (!peer.start(input, "h264,aac", "digest", kUser, kPassword, stem + "-gst.log", "/dl/s1")) {
        std::printf("gst-rtsp-server did not start\n");
        halvo::bench::printFinalRatio(0);
        removeAll(stem);
        return 1;
    }
    gUrl = peer.url(std::string(kUser) + ":" + kPassword);
    if (!startKind()) {
        std::printf("the transfer facade did not start\n");
        halvo::bench::printFinalRatio(0);
        removeAll(stem);
        return 1;
    }

    const long sourceFrames = videoPackets(input);
    const std::string target = stem + "-ours.mp4";
    const std::string anchorOut = stem + "-ffmpeg.mp4";
    double ours = -1, anchor = -1;
    const bool ran = downloadBoth(target, anchorOut, seconds, &ours, &anchor);
    const long ourFrames = videoPackets(target), anchorFrames = videoPackets(anchorOut);
    const bool framesOk =
        sourceFrames > 0 && std::labs(ourFrames - sourceFrames) <= 1 && std::labs(anchorFrames - sourceFrames) <= 1;
    TransferManager::instance().stop();
    peer.stop();
    unlink((stem + "-gst.log").c_str());
    removeAll(stem);
    std::printf("%lld s of 1080p30 H.264 + AAC over RTSP (%ld pictures) to MP4, codecs kept: CPU ours %.2f s "
                "(%ld pictures), ffmpeg -rtsp_transport tcp -c copy %.2f s (%ld pictures)%s\n",
                static_cast<long long>(seconds), sourceFrames, ours, ourFrames, anchor, anchorFrames,
                framesOk ? "" : " (WRONG PICTURE COUNT)");
    const bool measured = ran && ours > 0 && anchor > 0 && framesOk;
    halvo::bench::printFinalRatio(measured ? ours / anchor : 0);
    return measured ? 0 : 1;
}
