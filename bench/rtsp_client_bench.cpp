// CPU cost of receiving RTSP, made at run time:
//
// 1. One RTSP session of 60 s of 20 Mb/s H.264 + AAC from gst-rtsp-server
//    (RTP interleaved on TCP, paced in real time), received by our client
//    into elementary-stream queues, against
//    `ffmpeg -rtsp_transport tcp -i rtsp://... -c copy -f null -` receiving
//    the same stream at the same time. Compared by CPU seconds (this
//    process, which does nothing else meanwhile, against the child's).
//    Goal: at most 1.0x.
// 2. 64 sessions of the RTSP simulator at once on one driving thread: every
//    picture arrives, no loss marker.
//
// The last line is the ratio of the first.

#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/bench_ratio.h"
#include "bench/support/cpu_seconds.h"
#include "bench/support/quiet_tool.h"
#include "tests/media/transport/rtsp_peer.h"
#include "tests/support/simulator.h"
#include "util/log/log.h"

namespace {

using halvo::bench::cpuSeconds;
using halvo::test::RtspDriver;

constexpr int kSeconds = 60;
constexpr int kSessions = 64;
constexpr int kSessionFrames = 250;

size_t lossMarkers(const std::vector<halvo::test::QueuedFrame>& frames) {
    size_t n = 0;
    for (const auto& f : frames) n += f.header.frameType() == 2 && f.header.hasFlag22() ? 1 : 0;
    return n;
}

// Both receive the whole stream at once; returns false when a side failed.
bool receiveBoth(const std::string& url, double* ours, double* anchor, size_t* frames) {
    const pid_t ffmpeg = halvo::bench::startQuietly({"ffmpeg", "-v", "error", "-rtsp_transport", "tcp", "-i", url,
                                                     "-t", std::to_string(kSeconds), "-c", "copy", "-f", "null", "-"});
    if (ffmpeg < 0) return false;
    const double before = cpuSeconds(RUSAGE_SELF);
    {
        RtspDriver d(url);
        d.client->start();
        // The frames are counted and dropped as they come, as a decoder would take them.
        size_t count = 0;
        d.runUntil(
            [&] {
                count += d.mediaFrames(d.videoFrames);
                d.videoFrames.clear();
                d.audioFrames.clear();
                return count >= static_cast<size_t>(25 * kSeconds - 1) || d.stopped;
            },
            (kSeconds + 60) * 1000);
        *frames = count;
        d.client->stop();
        d.runUntil([&] { return d.stopped; }, 15000);
    }
    *ours = cpuSeconds(RUSAGE_SELF) - before;
    int status = 0;
    rusage child{};
    if (wait4(ffmpeg, &status, 0, &child) != ffmpeg) return false;
    *anchor = halvo::bench::usageSeconds(child);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// kSessions clients on one thread against the simulator; pictures received
// and loss markers over all sessions.
void manySessions(size_t* received, size_t* lost) {
    halvo::test::TempDir dir;
    halvo::test::Simulator sim(halvo::test::Simulator::Kind::Rtsp);
    std::ofstream(dir.file("s.json")) << "{\"frames\": [{\"count\": " << kSessionFrames
                                      << ", \"utc_ms\": 1700000000000}], \"frame_bytes\": 2000}";
    *received = *lost = 0;
    if (!sim.start({"--scenario", dir.file("s.json")})) return;
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(sim.port("rtsp")) + "/live";
    auto wake = std::shared_ptr<kutil::threads::Semaphore>(kutil::threads::Semaphore::create());
    std::vector<std::unique_ptr<RtspDriver>> drivers;
    std::vector<size_t> counts(kSessions, 0);
    for (int i = 0; i < kSessions; ++i) {
        drivers.push_back(std::make_unique<RtspDriver>(url));
        drivers.back()->wake = wake;
        drivers.back()->client->setWakeEvent(wake);
        drivers.back()->client->start();
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kSessionFrames / 25 + 60);
    while (std::chrono::steady_clock::now() < end) {
        bool done = true;
        for (int i = 0; i < kSessions; ++i) {
            RtspDriver& d = *drivers[static_cast<size_t>(i)];
            d.client->process();
            d.collect();
            counts[static_cast<size_t>(i)] += d.mediaFrames(d.videoFrames);
            *lost += lossMarkers(d.videoFrames);
            d.videoFrames.clear();
            d.audioFrames.clear();
            done = done && counts[static_cast<size_t>(i)] >= kSessionFrames - 1;
        }
        if (done) break;
        std::unique_lock<std::mutex> lock(wake->mutex);
        wake->cond.wait_for(lock, std::chrono::milliseconds(20));
    }
    for (size_t c : counts) *received += c;
}

}  // namespace

int main() {
    kutil::Log::setLevel(kutil::Log::Error);
    halvo::test::TempDir dir;
    const std::string media = dir.file("av.mp4");
    if (!halvo::test::makeRtspMedia(media, "libx264", kSeconds, 1280, 720, "20M")) {
        std::printf("could not make the media\n");
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    halvo::test::GstRtspPeer peer;
    if (!peer.start(media, "h264,aac", "none", "", "", dir.file("gst.log"))) {
        std::printf("gst-rtsp-server did not start\n");
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    double ours = 0, anchor = 0;
    size_t frames = 0;
    if (!receiveBoth(peer.url(), &ours, &anchor, &frames) || ours <= 0 || anchor <= 0) {
        std::printf("a side did not run (ours %.2f s, ffmpeg %.2f s)\n", ours, anchor);
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    size_t received = 0, lost = 0;
    manySessions(&received, &lost);
    std::printf("%d sessions of %d pictures: %zu of %zu pictures received, %zu loss markers\n", kSessions,
                kSessionFrames, received, static_cast<size_t>(kSessions) * (kSessionFrames - 1), lost);
    std::printf("%d s of 20 Mb/s H.264+AAC over RTSP: ours %.2f s CPU (%zu pictures), ffmpeg -c copy %.2f s; "
                "ratio ours/anchor: %.3f\n",
                kSeconds, ours, frames, anchor, ours / anchor);
    halvo::bench::printFinalRatio(ours / anchor);
    return 0;
}
