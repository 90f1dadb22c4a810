// CPU cost of playing files with players, made at run time:
//
// 1. 16 players on the media master thread each play a 30 s 720p25 H.264 +
//    AAC transport stream in real time into null renders (no display, the
//    clock-paced null sound device), against 16 concurrent
//    `ffmpeg -re -v error -i t.ts -f null -`. Compared by CPU seconds (this
//    process, which does nothing else meanwhile, against the children's).
//    Goal: at most 1.0x.
// 2. Decode-only play: one player playing the clip into a null render,
//    against `ffmpeg -i t.ts -f null -` decoding it as fast as it can; both
//    decode every picture and sample once. Goal: at most 1.3x.
//
// The last line is the geometric mean of the two ratios; with
// --decode-only only measure 2 runs and the last line is its ratio.

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/bench_ratio.h"
#include "bench/support/cpu_seconds.h"
#include "bench/support/media_bench.h"
#include "media/player/media_master_thread.h"
#include "media/player/player.h"
#include "tests/media/player/player_play_support.h"
#include "tests/support/temp_dir.h"
#include "util/log/log.h"

namespace {

using halvo::bench::cpuSeconds;
using halvo::test::player::StatusRecorder;
using kmedia::player::MediaMasterThread;
using kmedia::player::Player;

constexpr int kPlayers = 16;
constexpr int kClipSeconds = 30;

// CPU seconds this process spent while `count` players played the clip to
// its end; -1 when one did not end.
double playOurs(const std::string& clip, int count) {
    std::vector<std::shared_ptr<Player>> players;
    std::vector<std::unique_ptr<StatusRecorder>> events;
    const double before = cpuSeconds(RUSAGE_SELF);
    for (int i = 0; i < count; ++i) {
        auto player = std::make_shared<Player>(false);
        events.push_back(std::make_unique<StatusRecorder>());
        events.back()->attach(*player);
        // No X server is reachable: each render takes its frames without drawing.
        player->setRenderBindings(1, {{-1, 1000 + i}});
        player->setDataSourceUri("file://" + clip, -1, 1, 1);
        player->play(kmedia::player::PlayParams(), 1);
        player->notifyFinished(1, 1, 0);
        if (!MediaMasterThread::instance()->startPlayer(player)) return -1;
        players.push_back(player);
    }
    for (auto& e : events) {
        if (!e->waitMedia(0, std::chrono::seconds(kClipSeconds * 4))) return -1;
    }
    MediaMasterThread::destroy();
    players.clear();
    return cpuSeconds(RUSAGE_SELF) - before;
}

}  // namespace

int main(int argc, char** argv) {
    const bool decodeOnly = argc > 1 && std::strcmp(argv[1], "--decode-only") == 0;
    halvo::bench::quietMediaEngine();
    halvo::test::TempDir dir;
    const std::string clip = halvo::bench::benchClip(dir, "1280x720", kClipSeconds);
    if (clip.empty()) return 1;
    const double single = playOurs(clip, 1);
    const double singleAnchor = halvo::bench::ffmpegNullPlayCpu(clip, 1, false);
    if (single < 0 || singleAnchor <= 0) {
        std::printf("a side did not run\n");
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    const double singleRatio = single / singleAnchor;
    std::printf("decode-only play: ours %.2f s CPU, ffmpeg -f null %.2f s; ratio ours/anchor: %.3f\n", single,
                singleAnchor, singleRatio);
    if (decodeOnly) {
        halvo::bench::printFinalRatio(singleRatio);
        return 0;
    }
    const double live = playOurs(clip, kPlayers);
    const double liveAnchor = halvo::bench::ffmpegNullPlayCpu(clip, kPlayers, true);
    if (live < 0 || liveAnchor <= 0) {
        std::printf("a side did not run\n");
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    const double liveRatio = live / liveAnchor;
    std::printf("%d players of %d s 720p25: ours %.2f s CPU, %d x ffmpeg -re %.2f s; ratio ours/anchor: %.3f\n",
                kPlayers, kClipSeconds, live, kPlayers, liveAnchor, liveRatio);
    halvo::bench::printFinalRatio(std::sqrt(liveRatio * singleRatio));
    return 0;
}
