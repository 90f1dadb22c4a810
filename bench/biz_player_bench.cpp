// Time from a business player's Start to its first shown picture: the
// file-backed variant starting a 1080p25 H.264 + AAC transport stream in
// device playback (null render, the clock-paced null sound device),
// against `ffmpeg -v error -i t.ts -frames:v 1 -f null -`, which opens the
// same file and decodes its first picture. Median of 20 runs each.
// Goal: at most 1.0x.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "bench/support/bench_ratio.h"
#include "bench/support/media_bench.h"
#include "bench/support/quiet_tool.h"
#include "tests/business/media/biz_player_support.h"
#include "tests/media/player/player_play_support.h"
#include "tests/support/temp_dir.h"
#include "util/log/log.h"

namespace {

using Clock = std::chrono::steady_clock;
using halvo::test::biz::TestBizPlayer;
using kbusiness::media::BizMediaPlayer;

constexpr int kRuns = 20;

// Milliseconds from Start until the source reports its first picture
// shown (source state 4); -1 when it did not come within 30 s.
double firstPictureOurs(const std::string& clip, int64_t handle) {
    auto player = std::make_shared<TestBizPlayer>(true);
    player->SetFlags(BizMediaPlayer::kDevicePlayback);
    player->file = clip;
    std::mutex mutex;
    std::condition_variable shown;
    bool done = false;
    Clock::time_point at;
    player->SetStatusCallback(
        [&](int32_t bit, bool, const kbusiness::media::DeviceMediaID&, BizMediaPlayer* p, void*) {
            if (bit != BizMediaPlayer::kBitSourceState) return;
            const int32_t dataID = p->FindDataId({"bench", 0, handle, handle, false});
            if (p->getSourceState(dataID) != 4) return;
            std::lock_guard<std::mutex> lock(mutex);
            if (!done) at = Clock::now();
            done = true;
            shown.notify_all();
        },
        nullptr);
    kbusiness::media::DeviceMediaID item{"bench", 0, handle, handle, false};
    const Clock::time_point start = Clock::now();
    if (player->Start({item}, nullptr) != 0) return -1;
    bool ok;
    {
        std::unique_lock<std::mutex> lock(mutex);
        ok = shown.wait_for(lock, std::chrono::seconds(30), [&] { return done; });
    }
    player->ClearStatusCallback();
    player->Stop({item}, 0);
    halvo::test::biz::finish(player);
    return ok ? std::chrono::duration<double, std::milli>(at - start).count() : -1;
}

double firstPictureFfmpeg(const std::string& clip) {
    const Clock::time_point start = Clock::now();
    const pid_t pid =
        halvo::bench::startQuietly({"ffmpeg", "-nostdin", "-v", "error", "-i", clip, "-frames:v", "1", "-f", "null", "-"});
    if (!halvo::bench::waitQuietly(pid)) return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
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
