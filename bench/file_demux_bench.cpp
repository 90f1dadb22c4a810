// Playing large files through the MP4 and MP3 stream demuxers into drained
// queues, fed as the file source feeds them (refills, moves on seek
// requests, marks the end), against ffmpeg reading the same file and
// copying every packet to a null output. The files are made at run time
// with ffmpeg (an MP4 of about 1 GiB, an MP3 of one hour) and read once
// before timing, so both sides read them from the page cache.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/bench_ratio.h"
#include "bench/support/looped_ts.h"
#include "bench/support/file_feed.h"
#include "bench/support/quiet_tool.h"
#include "media/player/mp3_stream_demux.h"
#include "media/player/mp4_stream_demux.h"
#include "util/container/es_buffer_queue.h"
#include "util/container/ref_count_mem_pool.h"
#include "util/container/system_buffer.h"
#include "util/log/log.h"

// Times two in-house demuxers and an ffmpeg stream copy on the same two generated files, then
// turns the timings into ratios and an exit code. main stores the file paths in globals, because
// the benchmark functions receive nothing but the benchmark state. Each demuxer iteration goes
// through play(), which alternates demux steps, queue draining and file refills until the demuxer
// ends or fails. Source carries the demuxer's callbacks back to that loop as two fields, done and
// seekTo. The files must exist before the benchmarks run and stay until their sizes have been
// printed.
extern char** environ;

namespace {

constexpr int64_t kMp4Bytes = int64_t(1) << 30;
constexpr int32_t kRingBytes = 4 << 20;
constexpr int32_t kReadBytes = 1 << 20;

std::string gMp4;
std::string gMp3;
// Overwritten by each MP4 iteration, so the summary shows the last run's count, or -1 if that run
// failed.
int64_t gFrames = 0;

// The file source's side of a demux: attaches the queues when the program
// is described, remembers seek requests and the end.
class Source : public kmedia::player::Demux::StatusListener {
public:
    explicit Source(kmedia::player::Demux* demux) : demux_(demux) {}
    // Assigned rather than latched: a later status other than 2 or -1 would set it back to false.
    void onDemuxStatus(int32_t, int32_t status, int32_t) override { done = status == 2 || status == -1; }
    void onDemuxMediaInfo(int32_t stream, int32_t, const kmedia::player::MediaInfo*) override {
        demux_->setOutput(stream, video, audio);
    }
    // Only notes the offset; play() moves the file once process() has returned. A second request
    // before then replaces the first.
    void onDemuxSeekRequest(int64_t offset) override { seekTo = offset; }
    void onDemuxEvent(int32_t, int32_t) override {}

    // Must stay declared above the queues: members are initialised in declaration order, and both
    // queues take this pool.
    std::shared_ptr<kutil::RefCountMemPool> pool = std::make_shared<kutil::RefCountMemPool>(32u << 20, true, 0);
    std::shared_ptr<kutil::container::ESBufferQueue> video =
        std::make_shared<kutil::container::ESBufferQueue>(1024, pool, true);
    std::shared_ptr<kutil::container::ESBufferQueue> audio =
        std::make_shared<kutil::container::ESBufferQueue>(1024, pool, true);
    // -1 means no request is pending; 0 is a real request, for the start of the file.
    int64_t seekTo = -1;
    bool done = false;

private:
    kmedia::player::Demux* demux_;
};

// Plays the file through the demux; the media frames taken, -1 on failure.
int64_t play(kmedia::player::Demux* demux, const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    auto input = std::make_shared<kutil::container::SystemBuffer>();
    input->allocate(kRingBytes);
    Source source(demux);
    demux->setListener(&source);
    demux->setInput(input);
    int64_t frames = 0;
    bool ended = false;
    int r = kmedia::player::Demux::kIdle;
    while (!source.done) {
        r = demux->process();
        // Draining comes before the end check below, so frames queued by the final process() call
        // are still counted.
        for (auto* q : {source.video.get(), source.audio.get()}) {
            while (q->size() > 0) {
                if (q->front()->value.frameType() == 0) ++frames;
                q->dropFront();
            }
        }
        if (r == kmedia::player::Demux::kEnded || r == kmedia::player::Demux::kFailed) break;
        // The buffered bytes belong to the old position and are dropped before the file moves.
        // Clearing ended lets refills resume even if the end had already been marked, as when a
        // demuxer reads to the end and then asks for an earlier offset.
        if (source.seekTo >= 0) {
            input->reset();
            lseek(fd, source.seekTo, SEEK_SET);
            source.seekTo = -1;
            ended = false;
            continue;
        }
        // Input is added only when the demuxer reports idle; after other results it is stepped
        // again on what it already has.
        if (r != kmedia::player::Demux::kIdle) continue;
        // A refill that returns false marks the end once; ended then blocks further reads until a
        // seek.
        if (!ended && !halvo::bench::refillFromFile(fd, input.get(), kReadBytes)) {
            ended = true;
            demux->markInputEnd();
        }
    }
    close(fd);
    // Success rests on the last process() result, not on source.done.
    return r == kmedia::player::Demux::kEnded ? frames : -1;
}

void BM_MP4StreamDemux(benchmark::State& state) {
    for (auto _ : state) {
        kmedia::player::MP4StreamDemux demux;
        gFrames = play(&demux, gMp4);
        if (gFrames <= 0) state.SkipWithError("demux failed");
    }
}

void BM_MP3StreamDemux(benchmark::State& state) {
    for (auto _ : state) {
        kmedia::player::MP3StreamDemux demux;
        demux.setFileSize(halvo::bench::fileSize(gMp3));
        if (play(&demux, gMp3) <= 0) state.SkipWithError("demux failed");
    }
}

void ffmpegCopy(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        if (!halvo::bench::runQuietly({"ffmpeg", "-v", "error", "-i", path, "-map", "0", "-c", "copy", "-f", "null", "-"})) {
            state.SkipWithError("ffmpeg failed");
        }
    }
}
void BM_FfmpegCopyMp4(benchmark::State& state) { ffmpegCopy(state, gMp4); }
void BM_FfmpegCopyMp3(benchmark::State& state) { ffmpegCopy(state, gMp3); }

// main looks these benchmarks up by name as strings in printRatios, so a rename has to be made in
// both places.
HALVO_ONE_PASS_BENCH(BM_MP4StreamDemux);
HALVO_ONE_PASS_BENCH(BM_FfmpegCopyMp4);
HALVO_ONE_PASS_BENCH(BM_MP3StreamDemux);
HALVO_ONE_PASS_BENCH(BM_FfmpegCopyMp3);

}  // namespace

int main(int argc, char** argv) {
    kutil::Log::setLevel(kutil::Log::Error);
    const std::string dir = halvo::bench::scratchFolderWithRoom(kMp4Bytes);
    if (dir.empty()) return 0;
    const std::string stem = dir + "/halvo-file-demux-bench-" + std::to_string(getpid());
    gMp4 = stem + ".mp4";
    gMp3 = stem + ".mp3";
    // The second clip is skipped if the first fails. The MP3 clip lasts 60 s, so one hour takes 60
    // plays: the first and 59 repeats.
    const bool made =
        halvo::bench::loopClip({"-f", "lavfi", "-i", "testsrc2=s=1280x720:r=25", "-f", "lavfi", "-i", "sine=f=440:r=48000", "-t",
                  "10", "-vf", "noise=alls=20:allf=t+u", "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "8M", "-g",
                  "25", "-bf", "0", "-c:a", "aac"},
                 stem + "-clip.mp4", gMp4, kMp4Bytes, -1) &&
        halvo::bench::loopClip({"-f", "lavfi", "-i", "sine=f=440:r=44100", "-t", "60", "-ac", "2", "-c:a", "libmp3lame", "-b:a",
                  "128k", "-write_xing", "0"},
                 stem + "-clip.mp3", gMp3, 0, 59);
    if (!made) {
        unlink(gMp4.c_str());
        unlink(gMp3.c_str());
        std::printf("could not make the files with ffmpeg\n");
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    halvo::bench::readOnce(gMp4);
    halvo::bench::readOnce(gMp3);
    halvo::bench::RatioReporter reporter;
    const bool ran = halvo::bench::runBenchmarks(argc, argv, reporter);
    // Sizes are read from the files, so this precedes the unlinks. The shift rounds down: 57600000
    // bytes prints as 54 MiB.
    std::printf("MP4: %lld MiB, %lld frames; MP3: %lld MiB\n", static_cast<long long>(halvo::bench::fileSize(gMp4) >> 20),
                static_cast<long long>(gFrames), static_cast<long long>(halvo::bench::fileSize(gMp3) >> 20));
    // Removed before ran is checked, so a failed run leaves neither file behind.
    unlink(gMp4.c_str());
    unlink(gMp3.c_str());
    if (!ran) return 1;
    return halvo::bench::printRatios(reporter, {{"MP4 of about 1 GiB", "BM_MP4StreamDemux", "BM_FfmpegCopyMp4"},
                                                {"MP3 of one hour", "BM_MP3StreamDemux", "BM_FfmpegCopyMp3"}}) > 0
               ? 0
               : 1;
}
