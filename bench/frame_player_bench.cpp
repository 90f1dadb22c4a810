// Extracting every picture of a 10 s 720p25 H.264 transport-stream clip
// (made at run time with ffmpeg) with FramePlayer::decodeFile, against
// `ffmpeg -v error -i clip.ts -f null -` on the same file. Compared by wall
// time, the fastest of three runs each; the goal is at most 1.2x. The file
// is read once before timing, so both read it from the page cache.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/bench_ratio.h"
#include "bench/support/quiet_tool.h"
#include "bench/support/scratch_file.h"
#include "media/player/frame_player.h"
#include "util/log/log.h"

extern char** environ;

namespace {

constexpr int64_t kClipBytesAtMost = int64_t(64) << 20;

std::string gClip;
size_t gPictures = 0;

bool makeClip() {
    return halvo::bench::runQuietly({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1280x720:r=25",
                                     "-t", "10", "-vf", "noise=alls=10:allf=t+u", "-c:v", "libx264", "-preset",
                                     "veryfast", "-b:v", "4M", "-g", "50", "-bf", "2", "-f", "mpegts", gClip});
}

void BM_FramePlayerDecodeFile(benchmark::State& state) {
    for (auto _ : state) {
        // A fresh player each time: the same path twice in a row is refused.
        kmedia::player::FramePlayer player;
        std::vector<kmedia::Frame*> frames;
        if (!player.decodeFile(gClip, &frames, kmedia::player::FramePlayer::kFormatTransportStream)) {
            state.SkipWithError("decodeFile failed");
        }
        gPictures = frames.size();
    }
}

void BM_FfmpegNullOutput(benchmark::State& state) {
    for (auto _ : state) {
        if (!halvo::bench::runQuietly({"ffmpeg", "-v", "error", "-i", gClip, "-f", "null", "-"})) {
            state.SkipWithError("ffmpeg failed");
        }
    }
}

HALVO_ONE_PASS_BENCH(BM_FramePlayerDecodeFile);
HALVO_ONE_PASS_BENCH(BM_FfmpegNullOutput);

}  // namespace

int main(int argc, char** argv) {
    kutil::Log::setLevel(kutil::Log::Error);
    const std::string dir = halvo::bench::scratchFolderWithRoom(kClipBytesAtMost);
    if (dir.empty()) return 0;
    gClip = dir + "/halvo-frame-player-bench-" + std::to_string(getpid()) + ".ts";
    if (!makeClip()) {
        unlink(gClip.c_str());
        std::printf("could not make %s with ffmpeg\n", gClip.c_str());
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    halvo::bench::readOnce(gClip);
    halvo::bench::RatioReporter reporter;
    const bool ran = halvo::bench::runBenchmarks(argc, argv, reporter);
    const long long bytes = static_cast<long long>(halvo::bench::fileSize(gClip));
    unlink(gClip.c_str());
    if (!ran) return 1;
    std::printf("clip: %lld KiB, %zu pictures\n", bytes >> 10, gPictures);
    return halvo::bench::printRatios(reporter, {{"extraction of a 10 s 720p25 H.264 clip", "BM_FramePlayerDecodeFile",
                                                 "BM_FfmpegNullOutput"}}) > 0
               ? 0
               : 1;
}
