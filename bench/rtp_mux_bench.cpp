// Packetising the video of a large MPEG-TS recording (1080p H.264, made at
// run time with ffmpeg) as RTP: TSDemux into elementary-stream queues, then
// RTPMux in video-only mode into an interleaved output buffer drained at
// once, against ffmpeg's RTP muxer copying the same video to /dev/null. The
// file is read once before timing, so both read it from the page cache.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench/support/bench_ratio.h"
#include "bench/support/looped_ts.h"
#include "bench/support/quiet_tool.h"
#include "bench/support/ts_remux.h"
#include "media/codec/media_codec_type.h"
#include "media/codec/rtp_mux.h"
#include "util/container/es_buffer_queue.h"
#include "util/container/system_buffer.h"
#include "util/log/log.h"

namespace {

using kmedia::mux::RTPMux;
using kutil::container::ESBufferQueue;
using kutil::container::SystemBuffer;

// 1 << 30 is 1073741824 bytes (1 GiB), passed to prepareLoopedTs as the target size; the output
// buffer's 4 << 20 is 4194304 bytes (4 MiB).
constexpr int64_t kTargetBytes = int64_t(1) << 30;
constexpr int32_t kOutputBytes = 4 << 20;

// main sets the path and size before the benchmarks run, and both read them.
std::string gFile;
int64_t gFileBytes = 0;
// Counts video frames, not RTP packets; each pass overwrites it, so main prints the last pass's
// count.
int64_t gPackets = 0;

void BM_RTPMuxVideo(benchmark::State& state) {
    for (auto _ : state) {
        SystemBuffer output;
        output.allocate(kOutputBytes);
        int64_t bytes = 0;
        // Adds the readable bytes to the pass's total, then consumes them so the space can be
        // written again.
        auto drain = [&] {
            const int32_t n = output.readableSize();
            benchmark::DoNotOptimize(output.dataAt(0));
            bytes += n;
            output.consume(n);
        };
        RTPMux mux;
        mux.configure(kmedia::kCodecNone, kmedia::kCodecH264);
        mux.setOutput(&output);
        int64_t frames = 0;
        bool queuesSet = false;
        const bool ok = halvo::bench::remuxFile(gFile, [&](ESBufferQueue& video, ESBufferQueue& audio) {
            // The queues are reachable only inside this callback, so the mux gets them on the
            // first call. Note the order: setQueues takes audio first, the callback video first.
            if (!queuesSet) {
                mux.setQueues(&audio, &video);
                queuesSet = true;
            }
            const int r = mux.writeNext();
            if (r == RTPMux::kVideoSent) {
                video.dropFront();
                ++frames;
            }
            // The frame was not dropped from the queue, so a later writeNext can take it once
            // there is room.
            if (r == RTPMux::kOutputFull) drain();
            // These three negative results are part of a normal pass; any other returns false.
            return r >= 0 || r == RTPMux::kOutputFull || r == RTPMux::kDropped || r == RTPMux::kNoFrameData;
        });
        // Collects what was written since the last full buffer; without it, output that never
        // filled would leave bytes at 0 and count as a failure.
        drain();
        gPackets = frames;
        if (!ok || frames == 0 || bytes == 0) state.SkipWithError("packetising failed");
    }
    // Both benchmarks count input file bytes, not RTP bytes, so their rates share one base.
    state.SetBytesProcessed(state.iterations() * gFileBytes);
}

void BM_FfmpegRtp(benchmark::State& state) {
    for (auto _ : state) {
        if (!halvo::bench::runQuietly(
                {"ffmpeg", "-v", "error", "-i", gFile, "-map", "0:v", "-c", "copy", "-f", "rtp", "-y", "/dev/null"})) {
            state.SkipWithError("ffmpeg failed");
        }
    }
    state.SetBytesProcessed(state.iterations() * gFileBytes);
}

HALVO_ONE_PASS_BENCH(BM_RTPMuxVideo);
HALVO_ONE_PASS_BENCH(BM_FfmpegRtp);

}  // namespace

int main(int argc, char** argv) {
    kutil::Log::setLevel(kutil::Log::Error);
    bool failed = false;
    gFile = halvo::bench::prepareLoopedTs("halvo-rtp-mux-bench", kTargetBytes, &failed, "1920x1080");
    // With no file nothing is measured, and only a reported failure gives a non-zero exit.
    if (gFile.empty()) return failed ? 1 : 0;
    gFileBytes = halvo::bench::fileSize(gFile);
    halvo::bench::RatioReporter reporter;
    const bool ran = halvo::bench::runBenchmarks(argc, argv, reporter);
    // Removed before the result is checked, so a failed run leaves no recording behind.
    unlink(gFile.c_str());
    if (!ran) return 1;
    std::printf("file: %lld MiB, %lld video frames sent\n", static_cast<long long>(gFileBytes >> 20),
                static_cast<long long>(gPackets));
    return halvo::bench::printRatios(reporter, {{"RTP packets of a large TS's video", "BM_RTPMuxVideo", "BM_FfmpegRtp"}}) > 0
               ? 0
               : 1;
}
