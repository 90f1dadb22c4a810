// Time from a business player's Start to its first shown picture: the
// file-backed variant starting a 1080p25 H.264 + AAC transport stream in
// device playback (null render, the clock-paced null sound device),
// against `ffmpeg -v error -i t.ts -frames:v 1 -f null -`, which opens the
// same file and decodes its first picture. Median of 20 runs each.
// Goal: at most 1.0x.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/bench_ratio.h"
#include "bench/support/first_picture.h"
#include "bench/support/media_bench.h"
#include "tests/business/media/biz_player_support.h"
#include "tests/media/player/player_play_support.h"
#include "tests/support/temp_dir.h"
#include "util/log/log.h"

namespace {

using halvo::test::biz::TestBizPlayer;
using kbusiness::media::BizMediaPlayer;

constexpr int kRuns = 20;

// Milliseconds from Start until the first picture is shown; -1 when it
// did not come within 30 s.
double firstPictureOurs(const std::string& clip, int64_t handle) {
    auto player = std::make_shared<TestBizPlayer>(true);
    player->SetFlags(BizMediaPlayer::kDevicePlayback);
    player->file = clip;
    const kbusiness::media::DeviceMediaID item{"bench", 0, handle, handle, false};
    const double ms = halvo::bench::startToFirstPicture(*player, item, nullptr);
    player->Stop({item}, 0);
    halvo::test::biz::finish(player);
    return ms;
}

double firstPictureFfmpeg(const std::string& clip) {
    return halvo::bench::msToExit({"ffmpeg", "-nostdin", "-v", "error", "-i", clip, "-frames:v", "1", "-f", "null", "-"});
}

}  // namespace

int main() {
    halvo::bench::quietMediaEngine();
    halvo::test::TempDir dir;
    const std::string clip = halvo::bench::benchClip(dir, "1920x1080", 4);
    if (clip.empty()) return 1;
    std::vector<double> ours, anchor;
    for (int i = 0; i < kRuns; ++i) {
        // Interleaved, so that load on the machine falls on both alike.
        ours.push_back(firstPictureOurs(clip, 3000 + i));
        anchor.push_back(firstPictureFfmpeg(clip));
        if (ours.back() < 0 || anchor.back() < 0) {
            std::printf("run %d did not show a picture\n", i);
            halvo::bench::printFinalRatio(0);
            return 1;
        }
    }
    const double oursMs = halvo::bench::medianOf(ours), anchorMs = halvo::bench::medianOf(anchor);
    std::printf("Start to first picture of 1080p25 TS, median of %d: ours %.1f ms, ffmpeg -frames:v 1 %.1f ms\n",
                kRuns, oursMs, anchorMs);
    halvo::bench::printFinalRatio(oursMs / anchorMs);
    return 0;
}
