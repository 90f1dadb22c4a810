// A platform recording downloaded through its RTSP URL: a 10 s 720p25
// H.264 clip (made at run time with ffmpeg) served by gst-rtsp-server with
// Digest authentication. Ours: the simulated platform gives the URL, the
// transfer kind makes the platform's delegate, which reads the stream into
// MP4 until the server's goodbye. Anchor: `ffmpeg -rtsp_transport tcp -i
// URL -c copy out.mp4` from the same server. Both timed by wall clock from
// the start to the written file (the stream comes at the server's pace),
// fastest of three, run in turn; a run whose file falls short of the clip
// by more than 0.2 s does not count. Goal: at most 1.1.


#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/support/bench_ratio.h"
#include "bench/support/platform_walk.h"
#include "bench/support/quiet_tool.h"
#include "business/halvo/halvo_get_download_params_delegate.h"
#include "business/halvo/halvo_get_download_url_delegate.h"
#include "business/transfer/business_transfer_registration.h"
#include "business/transfer/dev_media_process_factory.h"
#include "business/transfer/halvo_download_dev_video_delegate.h"
#include "tests/support/child_process.h"
#include "tests/support/free_port.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"
#include "util/log/log.h"

namespace {

using Clock = std::chrono::steady_clock;
using kbusiness::HalvoBusiness::playback::HalvoPlaybackID;
using kbusiness::HalvoBusiness::playback::RecordSegment;
using namespace kbusiness::HalvoBusiness::transfer;
using namespace kbusiness::transfer;

constexpr int kRuns = 3;
constexpr double kClipSeconds = 10.0;
constexpr double kShortBy = 0.2;
constexpr const char* kPattern = "*.dl-bench.halvo.test";
constexpr const char* kCookie = "SIMSESSION=dl-bench-cookie";
constexpr const char* kUser = "benchuser";
constexpr const char* kPassword = "benchpass";

// rtsp://user:password@127.0.0.1:port/dl/, the platform's URL base.
std::string urlBase(int port) {
    return std::string("rtsp://") + kUser + ":" + kPassword + "@127.0.0.1:" + std::to_string(port) + "/dl/";
}

// gst-rtsp-server on `port` serving `clip` at /dl/<session>, for one run of
// each side.
class RtspServer {
public:
    RtspServer(int port, const std::string& clip, const std::string& session, const std::string& log)
        : port_(port) {
        ok_ = server_.start({"/usr/bin/python3", halvo::test::sourceDir() + "/tests/peers/gst_rtsp_server.py",
                             "--port", std::to_string(port_), "--path", "/dl/" + session, "--media", clip, "--codecs",
                             "h264,none", "--auth", "digest", "--user", kUser, "--password", kPassword},
                            log) &&
              halvo::test::waitForTcpPort(port_, 20000);
    }
    ~RtspServer() { server_.stop(); }
    bool ok() const { return ok_; }

private:
    const int port_;
    halvo::test::ChildProcess server_;
    bool ok_ = false;
};

// One download of ours into `target`: its seconds, or -1 when it did not
// end well within five minutes.
double oursOnce(TransferManager& manager, const std::shared_ptr<knet::gateway::ServiceGateway>& gateway,
                const std::string& target) {
    const HalvoPlaybackID source{"CAMA", "NVR1", 1};
    DeviceMediaParams p;
    p.useStreamUrl = true;
    p.channel = 1;
    p.startTime = 90500;
    p.targetPath = target;
    auto request = std::make_shared<DownloadDevVideoRequest>();
    request->paramsDelegate = std::make_shared<HalvoGetDownloadParamsDelegate>(p, source);
    request->urlDelegate = std::make_shared<HalvoGetDownloadUrlDelegate>(source, 2, RecordSegment{0, 0, {0}, 0}, gateway);
    request->endTime = 120999;
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    int code = -1;
    TransferCallbacks callbacks;
    callbacks.finish = [&](uint32_t, knet::gateway::Error e1, knet::gateway::Error, const std::string&) {
        std::lock_guard<std::mutex> lock(mutex);
        code = e1.code;
        done = true;
        ended.notify_all();
    };
    const auto start = Clock::now();
    manager.submit(kDevVideoDownloaderKind, request, callbacks);
    std::unique_lock<std::mutex> lock(mutex);
    const bool finished = ended.wait_for(lock, std::chrono::minutes(5), [&] { return done; });
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return finished && code == 0 ? seconds : -1;
}

double ffmpegOnce(const std::string& url, const std::string& out) {
    const auto start = Clock::now();
    const bool ok = halvo::bench::runQuietly(
        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-rtsp_transport", "tcp", "-i", url, "-c", "copy", out});
    return ok ? std::chrono::duration<double>(Clock::now() - start).count() : -1;
}

double durationOf(const std::string& path) {
    const auto r = halvo::test::runCommand(
        {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", path});
    return r.exitCode == 0 ? std::atof(r.out.c_str()) : -1;
}

}  // namespace

int main() {
    kutil::Log::setLevel(kutil::Log::Error);
    halvo::test::TempDir dir;
    const std::string clip = dir.file("clip.mp4");
    if (!halvo::bench::runQuietly({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc2=s=1280x720:r=25", "-t", "10", "-c:v", "libx264", "-g", "25", "-pix_fmt",
                                   "yuv420p", clip})) {
        std::printf("could not make the clip with ffmpeg\n");
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    const int port = halvo::test::freePort();
    halvo::bench::PlatformWalk platform("Halvo Download Bench Root", kPattern, "api.dl-bench.halvo.test",
                                        halvo::bench::writeBusinessScenario(dir, {{"download_url_base", urlBase(port)}}),
                                        kCookie);
    auto gateway = platform.gateway();
    TransferManager manager;
    if (!gateway ||
        !manager.start({makeDevMediaRegistration(kDevVideoDownloaderKind, makeHalvoDevVideoDelegateFactory(),
                                                 kDevVideoDownloadLimit)})) {
        std::printf("the simulated platform or the transfer kind did not start\n");
        halvo::bench::printFinalRatio(0);
        return 1;
    }

    double ours = -1, anchor = -1;
    for (int run = 0; run < kRuns; ++run) {
        // The platform names its sessions s1, s2, ...: one per download.
        const std::string session = "s" + std::to_string(run + 1);
        RtspServer server(port, clip, session, dir.file("rtsp-" + session + ".log"));
        if (!server.ok()) break;
        // Each side downloads into a file of its own name, so neither finds
        // the other's.
        const std::string oursOut = dir.file("ours-" + session + ".mp4");
        const std::string anchorOut = dir.file("ffmpeg-" + session + ".mp4");
        double o = oursOnce(manager, gateway, oursOut);
        double a = ffmpegOnce(urlBase(port) + session, anchorOut);
        const double oFile = durationOf(oursOut);
        const double aFile = durationOf(anchorOut);
        std::printf("run %d: ours %.2f s (file %.2f s), ffmpeg %.2f s (file %.2f s)\n", run + 1, o, oFile, a, aFile);
        // A run counts only when its file holds the clip, within a few
        // frames of the source's length.
        if (oFile < kClipSeconds - kShortBy) o = -1;
        if (aFile < kClipSeconds - kShortBy) a = -1;
        if (o > 0) ours = ours < 0 ? o : std::min(ours, o);
        if (a > 0) anchor = anchor < 0 ? a : std::min(anchor, a);
    }
    manager.stop();
    std::printf("10 s of 720p25 H.264 over RTSP (Digest) to MP4, fastest whole run: ours %.2f s, "
                "ffmpeg -c copy %.2f s (goal: ratio <= 1.1)\n",
                ours, anchor);
    const bool measured = ours > 0 && anchor > 0;
    halvo::bench::printFinalRatio(measured ? ours / anchor : 0);
    return measured ? 0 : 1;
}
