// Demultiplexing a large MPEG-TS file (H.264 and AAC, made at run time with
// ffmpeg) with TSDemux into elementary-stream queues, against ffmpeg
// reading the same file and copying every packet to a null output. The file
// is read once before timing, so both read it from the page cache.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/bench_ratio.h"
#include "bench/support/file_feed.h"
#include "bench/support/looped_ts.h"
#include "bench/support/quiet_tool.h"
#include "media/demux/ts_demux.h"
#include "util/container/es_buffer_queue.h"
#include "util/container/ref_count_mem_pool.h"
#include "util/container/system_buffer.h"

extern char** environ;

namespace {

constexpr int64_t kTargetBytes = int64_t(512) << 20;
constexpr int32_t kRingBytes = 4 << 20;
constexpr size_t kReadBytes = 1 << 20;

std::string gFile;
int64_t gFileBytes = 0;
int64_t gPictures = 0;

// Reads the file into the demultiplexer's ring and takes every frame as a
// decoder would: answers the pictures seen, -1 on failure.
int64_t demuxFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    auto input = std::make_shared<kutil::container::SystemBuffer>();
    input->allocate(kRingBytes);
    kmedia::demux::TSDemux demux;
    demux.setKeyFrameDetection(true);
    demux.setSplitMode(1);
    demux.setInput(input);
    auto pool = std::make_shared<kutil::RefCountMemPool>(16u << 20, true, 0);
    kutil::container::ESBufferQueue video(1024, pool, true);
    kutil::container::ESBufferQueue audio(1024, pool, true);
    int64_t pictures = 0;
    bool ended = false;
    while (true) {
        const int r = demux.parse();
        if (r == kmedia::demux::TSDemux::kTablesChanged) {
            for (const auto& change : demux.changes()) {
                const int32_t index = demux.entryIndexOf(change.programNumber);
                if (index >= 0) demux.attachQueues(&video, &audio, index);
            }
        } else if (r == kmedia::demux::TSDemux::kVideoFrame || r == kmedia::demux::TSDemux::kAudioFrame) {
            kutil::container::ESBufferQueue& q = r == kmedia::demux::TSDemux::kVideoFrame ? video : audio;
            while (q.size() > 0) {
                if (r == kmedia::demux::TSDemux::kVideoFrame && q.front()->value.frameType() == 0) ++pictures;
                q.dropFront();
            }
        } else if (r == kmedia::demux::TSDemux::kNeedData) {
            if (ended) {
                demux.setDraining();
                continue;
            }
            if (!halvo::bench::refillFromFile(fd, input.get(), kReadBytes)) ended = true;
        } else if (r == kmedia::demux::TSDemux::kBroken && demux.isDraining() && input->readableSize() == 0) {
            break;
        }
    }
    close(fd);
    return pictures;
}

void BM_TSDemux(benchmark::State& state) {
    for (auto _ : state) {
        gPictures = demuxFile(gFile);
        if (gPictures <= 0) state.SkipWithError("demux failed");
    }
    state.SetBytesProcessed(state.iterations() * gFileBytes);
}

void BM_FfmpegCopy(benchmark::State& state) {
    for (auto _ : state) {
        if (!halvo::bench::runQuietly({"ffmpeg", "-v", "error", "-i", gFile, "-map", "0", "-c", "copy", "-f", "null", "-"})) {
            state.SkipWithError("ffmpeg failed");
        }
    }
    state.SetBytesProcessed(state.iterations() * gFileBytes);
}

HALVO_ONE_PASS_BENCH(BM_TSDemux);
HALVO_ONE_PASS_BENCH(BM_FfmpegCopy);

}  // namespace

int main(int argc, char** argv) {
    return halvo::bench::runOnLoopedTs(
        argc, argv, "halvo-ts-bench", kTargetBytes, gFile, gFileBytes,
        [] {
            std::printf("file: %lld MiB, %lld pictures\n", static_cast<long long>(gFileBytes >> 20),
                        static_cast<long long>(gPictures));
        },
        {{"demux of a large TS", "BM_TSDemux", "BM_FfmpegCopy"}});
}
