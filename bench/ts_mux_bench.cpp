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
#include "media/codec/avi_mux.h"
#include "media/codec/media_codec_type.h"
#include "media/codec/ts_mux.h"
#include "media/demux/ts_demux.h"
#include "util/container/es_buffer_queue.h"
#include "util/container/ref_count_mem_pool.h"
#include "util/container/system_buffer.h"
#include "util/log/log.h"

extern char** environ;

namespace {

using kutil::container::ESBufferQueue;
using kutil::container::SystemBuffer;

constexpr int64_t kTargetBytes = int64_t(1) << 30;
constexpr int32_t kRingBytes = 4 << 20;
constexpr int32_t kOutputBytes = 4 << 20;
constexpr size_t kReadBytes = 1 << 20;
// Frames a queue may hold before the writer is run even though the other
// queue is empty (the demultiplexer stops at 118).
constexpr int kPumpFrames = 100;

std::string gFile;
int64_t gFileBytes = 0;

void drainTo(int fd, SystemBuffer& output) {
    while (output.readableSize() > 0) {
        const int32_t n = output.contiguousReadable(0);
        if (write(fd, output.dataAt(0), static_cast<size_t>(n)) != n) return;
        output.consume(n);
    }
}

// Runs the writer step until it has nothing more to do: true from `step`
// means "call again".
using WriterStep = std::function<bool(ESBufferQueue& video, ESBufferQueue& audio)>;

// Demultiplexes the file into two queues and hands them to the writer as
// a recording does; false when the input could not be read.
bool remuxFile(const std::string& path, const WriterStep& step) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    auto input = std::make_shared<SystemBuffer>();
    input->allocate(kRingBytes);
    kmedia::demux::TSDemux demux;
    demux.setKeyFrameDetection(true);
    demux.setSplitMode(1);
    demux.setInput(input);
    auto pool = std::make_shared<kutil::RefCountMemPool>(16u << 20, true, 0);
    ESBufferQueue video(1024, pool, true);
    ESBufferQueue audio(1024, pool, true);
    video.setClockRate(90000);
    audio.setClockRate(90000);
    bool ended = false;
    auto pump = [&](bool all) {
        while ((video.size() > 0 && audio.size() > 0) || video.size() >= kPumpFrames || audio.size() >= kPumpFrames ||
               (all && (video.size() > 0 || audio.size() > 0))) {
            if (!step(video, audio)) break;
        }
    };
    while (true) {
        const int r = demux.parse();
        if (r == kmedia::demux::TSDemux::kTablesChanged) {
            for (const auto& change : demux.changes()) {
                const int32_t index = demux.entryIndexOf(change.programNumber);
                if (index >= 0) demux.attachQueues(&video, &audio, index);
            }
        } else if (r == kmedia::demux::TSDemux::kQueueFull) {
            pump(false);
        } else if (r == kmedia::demux::TSDemux::kNeedData) {
            pump(false);
            if (ended) {
                demux.setDraining();
                continue;
            }
            if (!halvo::bench::refillFromFile(fd, input.get(), kReadBytes)) ended = true;
        } else if (r == kmedia::demux::TSDemux::kBroken && demux.isDraining() && input->readableSize() == 0) {
            break;
        }
    }
    pump(true);
    close(fd);
    return true;
}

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
    kutil::Log::setLevel(kutil::Log::Error);
    bool failed = false;
    gFile = halvo::bench::prepareLoopedTs("halvo-ts-mux-bench", kTargetBytes, &failed);
    if (gFile.empty()) return failed ? 1 : 0;
    gFileBytes = halvo::bench::fileSize(gFile);
    halvo::bench::RatioReporter reporter;
    const bool ran = halvo::bench::runBenchmarks(argc, argv, reporter);
    unlink(gFile.c_str());
    if (!ran) return 1;
    std::printf("file: %lld MiB\n", static_cast<long long>(gFileBytes >> 20));
    return halvo::bench::printRatios(reporter, {{"remux into TS", "BM_TSMuxRemux", "BM_FfmpegCopyTs"},
                                                {"remux into AVI", "BM_AVIMuxRemux", "BM_FfmpegCopyAvi"}}) > 0
               ? 0
               : 1;
}
