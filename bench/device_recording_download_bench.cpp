// The CPU cost of a device recording download that keeps the device's
// codecs: ten minutes of 1080p30 H.264 + AAC (a 10 s clip made at run time
// with ffmpeg, looped) fed from its transport stream, as the device's
// stream, through the transfer facade into MP4 (the resumable road, the
// recorder's direct file route), against `ffmpeg -i t.ts -c copy -f mp4`
// on the same file. Both are timed by user + system CPU seconds (this
// process's for ours, the waited-for child's for ffmpeg), fastest of three.
// Each MP4 must hold the source's pictures (ffprobe's packet count, ±1).
// HALVO_DEVICE_DOWNLOAD_BENCH_SECONDS sets the length (default 600).
// Goal: at most 1.0.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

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
#include "media/player/data_source_file.h"
#include "tests/business/transfer/fixed_id_road.h"
#include "tests/support/child_process.h"

namespace {

using namespace kbusiness::transfer;

constexpr const char* kKind = "transfer.benchDeviceRecording";
constexpr int kRuns = 3;

int64_t lengthSeconds() {
    const char* s = std::getenv("HALVO_DEVICE_DOWNLOAD_BENCH_SECONDS");
    const int64_t n = s ? std::atoll(s) : 600;
    return n >= 10 ? n : 600;
}

std::string gInput;

class BenchParams : public GetDownloadParamsDelegate {
public:
    explicit BenchParams(DeviceMediaParams params) : params_(std::move(params)) {}
    std::string key() const override { return params_.filePath; }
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
                                                                      return std::make_shared<kmedia::player::DataSourceFile>(
                                                                          "file://" + gInput, -1);
                                                                  });
                                                              process->delegate = d;
                                                              return process;
                                                          },
                                                          1)}});
}

// One download into `target`: the CPU seconds it took, or -1 when it did
// not end well within half an hour.
double downloadOnce(const std::string& target, int64_t seconds) {
    const int64_t start = 1'700'000'000'000LL;
    dev_video_downloader::DownloadDevVideoParams item;
    item.media.filePath = target;
    item.media.channel = 1;
    item.media.auxText = "BENCH";
    item.media.privateLogin = true;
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
    std::unique_lock<std::mutex> lock(mutex);
    const bool finished = ended.wait_for(lock, std::chrono::minutes(30), [&] { return done; });
    const double spent = halvo::bench::cpuSeconds(RUSAGE_SELF) - before;
    return finished && code == 0 ? spent : -1;
}

double ffmpegOnce(const std::string& out) {
    const double before = halvo::bench::cpuSeconds(RUSAGE_CHILDREN);
    const bool ok = halvo::bench::runQuietly(
        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", gInput, "-c", "copy", "-f", "mp4", out});
    return ok ? halvo::bench::cpuSeconds(RUSAGE_CHILDREN) - before : -1;
}

long videoPackets(const std::string& path) {
    const auto r = halvo::test::runCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets",
                                            "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", path});
    return r.exitCode == 0 ? std::strtol(r.out.c_str(), nullptr, 10) : -1;
}

}  // namespace

int main() {
    halvo::bench::quietMediaEngine();
    const int64_t seconds = lengthSeconds();
    // 8 Mbit/s of pictures and the sound, with room for two copies.
    const int64_t inputBytes = seconds * 1'050'000;
    const std::string dir = halvo::bench::scratchFolderWithRoom(3 * inputBytes);
    if (dir.empty()) return 0;
    const std::string stem = dir + "/device-recording-bench-" + std::to_string(getpid());
    gInput = stem + ".ts";
    const bool made = halvo::bench::loopClip(
        {"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30", "-f", "lavfi", "-i", "sine=f=440:r=48000", "-t", "10",
         "-vf", "noise=alls=20:allf=t+u", "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "8M", "-g", "30", "-bf",
         "0", "-c:a", "aac", "-f", "mpegts"},
        stem + "-clip.ts", gInput, 0, seconds / 10 - 1);
    if (!made) {
        std::printf("could not make %s with ffmpeg\n", gInput.c_str());
        halvo::bench::printFinalRatio(0);
        unlink(gInput.c_str());
        return 1;
    }
    halvo::bench::readOnce(gInput);
    if (!startKind()) {
        std::printf("the transfer facade did not start\n");
        halvo::bench::printFinalRatio(0);
        unlink(gInput.c_str());
        return 1;
    }

    const long sourceFrames = videoPackets(gInput);
    double ours = -1, anchor = -1;
    bool framesOk = sourceFrames > 0;
    for (int run = 0; run < kRuns; ++run) {
        const std::string target = stem + "-ours.mp4";
        const std::string anchorOut = stem + "-ffmpeg.mp4";
        const double o = downloadOnce(target, seconds);
        const double a = ffmpegOnce(anchorOut);
        if (run == 0) {
            framesOk = framesOk && std::labs(videoPackets(target) - sourceFrames) <= 1 &&
                       std::labs(videoPackets(anchorOut) - sourceFrames) <= 1;
        }
        unlink(target.c_str());
        unlink(anchorOut.c_str());
        if (o > 0) ours = ours < 0 ? o : std::min(ours, o);
        if (a > 0) anchor = anchor < 0 ? a : std::min(anchor, a);
    }
    TransferManager::instance().stop();
    unlink(gInput.c_str());
    std::printf("%lld s of 1080p30 H.264 + AAC (%ld pictures) to MP4, codecs kept: CPU ours %.2f s, "
                "ffmpeg -c copy %.2f s%s\n",
                static_cast<long long>(seconds), sourceFrames, ours, anchor, framesOk ? "" : " (WRONG PICTURE COUNT)");
    const bool measured = ours > 0 && anchor > 0 && framesOk;
    halvo::bench::printFinalRatio(measured ? ours / anchor : 0);
    return measured ? 0 : 1;
}
