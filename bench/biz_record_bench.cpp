// The CPU cost of a play window's recording: a 60 s 1080p25 H.264 + AAC
// transport stream (made at run time with ffmpeg) played at real speed in
// device playback by the file-backed business player (null render, the
// clock-paced null sound device), once as it is and once with
// StartRecord(type 1) into MP4 from the start; the difference of this
// process's CPU seconds is the recording's cost. The anchor is
// `ffmpeg -re -i t.ts -c copy -f mp4 out.mp4` on the same file, by its CPU
// seconds as a waited-for child. The MP4 must hold the source's pictures
// (ffprobe's packet count, ±1). Goal: at most 1.2x.

#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "bench/support/bench_ratio.h"
#include "bench/support/cpu_seconds.h"
#include "bench/support/looped_ts.h"
#include "bench/support/media_bench.h"
#include "bench/support/quiet_tool.h"
#include "business/media/media_file_paths.h"
#include "tests/business/media/biz_player_support.h"
#include "tests/support/child_process.h"
#include "util/log/log.h"

namespace {

using halvo::test::biz::TestBizPlayer;
using kbusiness::media::BizMediaPlayer;
using kbusiness::media::DevMediaFileInfo;
using kbusiness::media::DeviceMediaID;

constexpr int64_t kInputBytes = int64_t(96) << 20;  // six copies of the 10 s clip: 60 s

// Plays the file to its end at real speed, recording it when asked;
// answers the CPU seconds spent and the recording's path ("" without one),
// or -1 when the play or the recording did not finish within five minutes.
double playOnce(const std::string& input, bool record, std::string* recorded) {
    auto player = std::make_shared<TestBizPlayer>(true);
    player->SetFlags(BizMediaPlayer::kDevicePlayback);
    player->file = input;
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    DevMediaFileInfo result;
    bool haveResult = false;
    player->SetStatusCallback(
        [&](int32_t bit, bool, const DeviceMediaID& id, BizMediaPlayer* p, void*) {
            if (bit != BizMediaPlayer::kBitInstanceStatus) return;
            if (p->getStatus(p->FindDataId(id)).status != 0) return;
            std::lock_guard<std::mutex> lock(mutex);
            ended = true;
            changed.notify_all();
        },
        nullptr);
    player->SetFinishCallback([&](const DevMediaFileInfo& info) {
        std::lock_guard<std::mutex> lock(mutex);
        result = info;
        haveResult = true;
        changed.notify_all();
    });
    const DeviceMediaID item{"bench", 0, 4000, 4000, false};
    const double before = halvo::bench::cpuSeconds(RUSAGE_SELF);
    if (player->Start({item}, nullptr) != 0) return -1;
    if (record && !player->StartRecord(item, 1)) return -1;
    bool ok;
    {
        std::unique_lock<std::mutex> lock(mutex);
        ok = changed.wait_for(lock, std::chrono::minutes(5), [&] { return ended && (!record || haveResult); });
    }
    const double spent = halvo::bench::cpuSeconds(RUSAGE_SELF) - before;
    player->ClearStatusCallback();
    player->ClearFinishCallback();
    player->Stop({item}, 0);
    halvo::test::biz::finish(player);
    if (!ok || (record && (result.errorCode != 0 || result.files.empty()))) {
        std::printf("the %s did not end well: ended %d, result %d (code %d)\n", record ? "recording" : "play",
                    int(ended), int(haveResult), result.errorCode);
        return -1;
    }
    if (record) *recorded = result.files.front().path;
    return spent;
}

// Video packets of the first video stream, as ffprobe counts them.
long videoPackets(const std::string& path) {
    const auto r = halvo::test::runCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets",
                                            "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", path});
    return r.exitCode == 0 ? std::strtol(r.out.c_str(), nullptr, 10) : -1;
}

}  // namespace

int main() {
    halvo::bench::quietMediaEngine();
    bool failed = false;
    const std::string input = halvo::bench::prepareLoopedTs("halvo-biz-record-bench", kInputBytes, &failed, "1920x1080");
    if (input.empty()) return failed ? 1 : 0;
    const std::string dir = input.substr(0, input.find_last_of('/'));
    const std::string root = dir + "/biz-record-" + std::to_string(getpid());
    kbusiness::media::AssignMediaRoot(root);

    std::string recorded;
    const double plain = playOnce(input, false, nullptr);
    const double withRecord = playOnce(input, true, &recorded);
    const std::string anchorOut = dir + "/biz-record-ffmpeg-" + std::to_string(getpid()) + ".mp4";
    const double childBefore = halvo::bench::cpuSeconds(RUSAGE_CHILDREN);
    const bool anchorOk = halvo::bench::waitQuietly(halvo::bench::startQuietly(
        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-re", "-i", input, "-c", "copy", "-f", "mp4", anchorOut}));
    const double anchor = halvo::bench::cpuSeconds(RUSAGE_CHILDREN) - childBefore;

    const long sourceFrames = videoPackets(input);
    const long recordedFrames = recorded.empty() ? -1 : videoPackets(recorded);
    const bool framesOk = sourceFrames > 0 && std::labs(recordedFrames - sourceFrames) <= 1;
    std::printf("1080p25 TS of %ld pictures at real speed: CPU %.2f s played, %.2f s played and recorded "
                "(%ld pictures in the MP4%s); ffmpeg -re -c copy to MP4 %.2f s\n",
                sourceFrames, plain, withRecord, recordedFrames, framesOk ? "" : ", WRONG COUNT", anchor);
    unlink(input.c_str());
    unlink(anchorOut.c_str());
    if (!recorded.empty()) unlink(recorded.c_str());
    const double cost = withRecord - plain;
    const bool measured = plain > 0 && withRecord > 0 && anchorOk && anchor > 0;
    std::printf("recording's CPU cost: ours %.2f s, ffmpeg %.2f s\n", cost, anchor);
    // A cost lost in the noise of the play still counts as a ratio above 0;
    // a recording without every picture measured less than the work.
    halvo::bench::printFinalRatio(measured && framesOk ? std::max(cost, 0.01) / anchor : 0);
    return measured && framesOk ? 0 : 1;
}
