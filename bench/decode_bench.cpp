// Decoding 60 s of 1080p25 H.264 (made at run time with ffmpeg) without
// rendering: TSDemux into the program's queue and the decode stage with its
// FFmpeg decoder on the media pool, against `ffmpeg -threads 0 -i f.ts -f
// null -`. Compared by CPU time (every thread of each side), the fastest of
// three runs each; the goal is at most 1.1x.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/bench_ratio.h"
#include "bench/support/cpu_seconds.h"
#include "bench/support/file_feed.h"
#include "bench/support/quiet_tool.h"
#include "media/demux/ts_demux.h"
#include "media/player/decode.h"
#include "util/container/es_buffer_queue.h"
#include "util/container/ref_count_mem_pool.h"
#include "util/container/system_buffer.h"
#include "util/log/log.h"

// Makes a temporary transport stream, then three times in turn decodes it in this process and has
// an ffmpeg child decode it, keeping the least CPU time of each side. decodeFile is one loop in
// which the result of each parse picks the next action: attach the queue, refill the input or run
// a decode step. The end comes in two stages, the demuxer drained first and the decoder after it,
// until the listener hears that decoding has finished. The ratio counts only if the picture count
// is exact.
extern char** environ;

namespace {

using halvo::bench::cpuSeconds;

constexpr int32_t kRingBytes = 4 << 20;
constexpr size_t kReadBytes = 1 << 20;

// `finished` is what ends the loop in decodeFile, and `pictures` becomes its result.
struct Counter : kmedia::player::Decode::StatusListener {
    void onFrameDecoded(int32_t, int32_t, int, kmedia::Frame*) override { ++pictures; }
    void onDecodeFinished(int32_t, int32_t, int) override { finished = true; }
    int64_t pictures = 0;
    bool finished = false;
};

// Demultiplexes and decodes the whole file as a live program would; answers
// the pictures decoded, -1 on failure.
int64_t decodeFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    auto input = std::make_shared<kutil::container::SystemBuffer>();
    input->allocate(kRingBytes);
    kmedia::demux::TSDemux demux;
    demux.setKeyFrameDetection(true);
    demux.setSplitMode(1);
    demux.setInput(input);
    auto pool = std::make_shared<kutil::RefCountMemPool>(32u << 20, true, 0);
    auto video = std::make_shared<kutil::container::ESBufferQueue>(128, pool, true);
    auto output = std::make_shared<kmedia::FrameQueue>(8);
    std::shared_ptr<kutil::threads::Semaphore> wake(kutil::threads::Semaphore::create());
    Counter counter;
    kmedia::player::Decode decode(&counter, false);
    kmedia::player::MediaInfo info;
    info.videoCodec = 100;
    decode.applyMediaInfo(info);
    decode.setWakeEvent(wake);
    decode.setInputQueue(false, video);
    decode.setOutputQueue(false, output);
    // One decode round. Pictures are thrown away at once, so the output queue of 8 has room again.
    // The idle check is made with the wake mutex held, so a signal sent under that mutex can't
    // fall between check and wait; the 5 ms limit bounds the pause in any case.
    auto step = [&] {
        decode.process();
        while (output->front()) output->pop();
        std::unique_lock<std::mutex> lock(wake->mutex);
        if (decode.isIdle()) wake->cond.wait_for(lock, std::chrono::milliseconds(5));
    };
    bool ended = false;
    bool draining = false;
    while (!counter.finished) {
        const int r = draining ? kmedia::demux::TSDemux::kQueueFull : demux.parse();
        if (r == kmedia::demux::TSDemux::kTablesChanged) {
            for (const auto& change : demux.changes()) {
                const int32_t index = demux.entryIndexOf(change.programNumber);
                if (index >= 0) demux.attachQueues(video.get(), nullptr, index);
            }
        } else if (r == kmedia::demux::TSDemux::kNeedData) {
            // The end of the file takes two turns: a failed refill sets `ended`, and the next
            // kNeedData puts the demuxer into draining, after which parsing goes on to flush what
            // it still holds.
            if (ended) {
                demux.setDraining();
                continue;
            }
            if (!halvo::bench::refillFromFile(fd, input.get(), kReadBytes)) ended = true;
        } else if (r == kmedia::demux::TSDemux::kQueueFull) {
            // kBroken counts as the end of the stream only while the demuxer drains and its input
            // is empty; otherwise the loop just parses on.
            step();
        } else if (r == kmedia::demux::TSDemux::kBroken && demux.isDraining() && input->readableSize() == 0) {
            if (!draining) {
                draining = true;
                // A zero here leaves the loop at once, without waiting for `finished`.
                if (decode.requestDrain() == 0) break;
            }
        }
        // Decoding starts once more than 8 entries wait, well before the queue's 128 are used up.
        if (r == kmedia::demux::TSDemux::kVideoFrame && video->size() > 8) decode.process();
    }
    close(fd);
    return counter.pictures;
}

}  // namespace

int main() {
    kutil::Log::setLevel(kutil::Log::Error);
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = tmp && *tmp ? tmp : "/tmp";
    struct statvfs fs;
    // The product is taken in double, so a large file system can't overflow it. The stream itself
    // needs far less: 6 Mbit/s for 60 s is about 45 MB.
    if (statvfs(dir.c_str(), &fs) != 0 || double(fs.f_bavail) * fs.f_frsize < double(512u << 20)) {
        std::printf("skipped: less than 512 MiB free in %s\n", dir.c_str());
        halvo::bench::printFinalRatio(0);
        return 0;
    }
    const std::string file = dir + "/halvo-decode-bench-" + std::to_string(getpid()) + ".ts";
    if (!halvo::bench::runQuietly({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25", "-t", "60", "-vf",
              "noise=alls=12:allf=t+u", "-c:v", "libx264", "-preset", "veryfast", "-b:v", "6M", "-g", "50", "-f",
              "mpegts", file})) {
        unlink(file.c_str());
        std::printf("could not make %s with ffmpeg\n", file.c_str());
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    // Starts above any real time, so the first run always replaces it.
    double ours = 1e9;
    double anchor = 1e9;
    int64_t pictures = 0;
    for (int i = 0; i < 3; ++i) {
        const double before = cpuSeconds(RUSAGE_SELF);
        pictures = decodeFile(file);
        ours = std::min(ours, cpuSeconds(RUSAGE_SELF) - before);
        // RUSAGE_CHILDREN covers only children already waited for. The ffmpeg that made the file
        // is in this starting value, so the difference leaves its encoding out.
        const double childBefore = cpuSeconds(RUSAGE_CHILDREN);
        // A failed run pins the minimum at zero or below, which later runs can't raise, and the
        // final ratio is then 0.
        if (!halvo::bench::runQuietly({"ffmpeg", "-threads", "0", "-v", "error", "-i", file, "-f", "null", "-"})) anchor = 0;
        anchor = std::min(anchor, cpuSeconds(RUSAGE_CHILDREN) - childBefore);
    }
    unlink(file.c_str());
    std::printf("decode of 60 s 1080p25 H.264: %lld pictures; CPU ours %.2f s, ffmpeg %.2f s\n",
                static_cast<long long>(pictures), ours, anchor);
    // 25 pictures a second for 60 s make 1500. With 11 s against 10 s the ratio is 1.1.
    halvo::bench::printFinalRatio(pictures == 1500 && anchor > 0 ? ours / anchor : 0);
    return pictures == 1500 ? 0 : 1;
}
