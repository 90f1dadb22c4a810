// Remuxing a large MPEG-TS file (H.264 and AAC, made at run time with
// ffmpeg): TSDemux into elementary-stream queues, then TSMux or AVIMux into
// an output ring drained to /dev/null, against ffmpeg copying every stream
// into the same container on /dev/null. The file is read once before
// timing, so both read it from the page cache.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/bench_ratio.h"
#include "bench/support/file_feed.h"
#include "bench/support/looped_ts.h"
#include "bench/support/quiet_tool.h"
#include "bench/support/ts_remux.h"
#include "media/codec/avi_mux.h"
#include "media/codec/media_codec_type.h"
#include "media/codec/ts_mux.h"
#include "media/demux/ts_demux.h"
#include "util/container/es_buffer_queue.h"
#include "util/container/ref_count_mem_pool.h"
#include "util/container/system_buffer.h"

extern char** environ;

namespace {

using halvo::bench::drainTo;
using halvo::bench::remuxFile;
using kutil::container::ESBufferQueue;
using kutil::container::SystemBuffer;

constexpr int64_t kTargetBytes = int64_t(1) << 30;
constexpr int32_t kOutputBytes = 4 << 20;

std::string gFile;
int64_t gFileBytes = 0;

void BM_TSMuxRemux(benchmark::State& state) {
    for (auto _ : state) {
        const int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
        SystemBuffer output;
        output.allocate(kOutputBytes);
        kmedia::mux::TSMux mux;
        mux.setStreamType(0, kmedia::mux::TSMux::kVideo, 0x1B);
        mux.configureAudio(0, kmedia::demux::CSAudioInfo{kmedia::kCodecAac, 48000, 1, 16});
        mux.setOutput(&output);
        bool queuesSet = false;
        const bool ok = remuxFile(gFile, [&](ESBufferQueue& video, ESBufferQueue& audio) {
            if (!queuesSet) {
                mux.setQueues(0, &video, &audio);
                queuesSet = true;
            }
            const int r = mux.writeNext();
            if (r == kmedia::mux::TSMux::kVideoDone) video.dropFront();
            if (r == kmedia::mux::TSMux::kAudioDone) audio.dropFront();
            if (r == kmedia::mux::TSMux::kOutputFull) drainTo(out, output);
            return r >= 0 || r == kmedia::mux::TSMux::kOutputFull || r == kmedia::mux::TSMux::kUnknownCodec;
        });
        drainTo(out, output);
        close(out);
        if (!ok) state.SkipWithError("remux failed");
    }
    state.SetBytesProcessed(state.iterations() * gFileBytes);
}

void BM_AVIMuxRemux(benchmark::State& state) {
    for (auto _ : state) {
        const int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
        SystemBuffer output;
        output.allocate(kOutputBytes);
        kmedia::mux::AVIMux mux(0, kmedia::mux::AVIMux::kAudioVideo);
        mux.setVideoCodec(kmedia::kCodecH264);
        mux.setAudioCodec(kmedia::kCodecAac);
        mux.setOutput(&output);
        mux.open();
        bool queuesSet = false;
        const bool ok = remuxFile(gFile, [&](ESBufferQueue& video, ESBufferQueue& audio) {
            if (!queuesSet) {
                mux.setQueues(&video, &audio);
                queuesSet = true;
            }
            const int r = mux.writeNext();
            if (r == kmedia::mux::AVIMux::kVideoDone) video.dropFront();
            if (r == kmedia::mux::AVIMux::kAudioDone) audio.dropFront();
            if (r == kmedia::mux::AVIMux::kOutputFull) drainTo(out, output);
            return r >= 0 || r == kmedia::mux::AVIMux::kOutputFull || r == kmedia::mux::AVIMux::kDropped;
        });
        drainTo(out, output);
        if (mux.writeIndex() != 0) {
            output.allocate(16 * mux.entryCount() + 40);
            mux.writeIndex();
        }
        drainTo(out, output);
        kutil::container::ByteBuffer* header = nullptr;
        if (mux.finishHeader(&header)) benchmark::DoNotOptimize(header->data());
        close(out);
        if (!ok) state.SkipWithError("remux failed");
    }
    state.SetBytesProcessed(state.iterations() * gFileBytes);
}

void runFfmpegCopy(benchmark::State& state, const char* format) {
    for (auto _ : state) {
        if (!halvo::bench::runQuietly({"ffmpeg", "-v", "error", "-i", gFile, "-map", "0", "-c", "copy", "-f", format,
                                       "-y", "/dev/null"})) {
            state.SkipWithError("ffmpeg failed");
        }
    }
    state.SetBytesProcessed(state.iterations() * gFileBytes);
}

void BM_FfmpegCopyTs(benchmark::State& state) { runFfmpegCopy(state, "mpegts"); }
void BM_FfmpegCopyAvi(benchmark::State& state) { runFfmpegCopy(state, "avi"); }

HALVO_ONE_PASS_BENCH(BM_TSMuxRemux);
HALVO_ONE_PASS_BENCH(BM_FfmpegCopyTs);
HALVO_ONE_PASS_BENCH(BM_AVIMuxRemux);
HALVO_ONE_PASS_BENCH(BM_FfmpegCopyAvi);

}  // namespace

int main(int argc, char** argv) {
    return halvo::bench::runOnLoopedTs(
        argc, argv, "halvo-ts-mux-bench", kTargetBytes, gFile, gFileBytes,
        [] { std::printf("file: %lld MiB\n", static_cast<long long>(gFileBytes >> 20)); },
        {{"remux into TS", "BM_TSMuxRemux", "BM_FfmpegCopyTs"},
         {"remux into AVI", "BM_AVIMuxRemux", "BM_FfmpegCopyAvi"}});
}
