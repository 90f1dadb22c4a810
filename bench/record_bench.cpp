// Sixteen recordings at once of a 60 s 1080p25 H.264 + AAC transport stream
// (made at run time with ffmpeg) through players that play it for an output
// only, into MP4 files and into TS files, against sixteen ffmpeg processes
// copying the same file into the same containers. Compared by CPU seconds:
// this process for ours, the waited-for children for ffmpeg. The input is
// read once before timing, so both read it from the page cache.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/support/bench_ratio.h"
#include "bench/support/cpu_seconds.h"
#include "bench/support/looped_ts.h"
#include "bench/support/quiet_tool.h"
#include "media/player/player.h"
#include "util/log/log.h"

namespace {

using kmedia::player::Player;

constexpr int kRecordings = 16;
constexpr int kRounds = 2;
constexpr int64_t kInputBytes = int64_t(58) << 20;  // about 60 s at 8 Mbit/s

// Ends of the recordings, as the players report them.
class Ends {
public:
    void attach(Player& player) {
        player.setStatusCallback(
            [this, p = &player](Player::StatusType type, const kmedia::player::MediaID& key, void*) {
                if (type != kmedia::player::kMediaStatus) return;
                const auto status = p->getStatus(key.dataID);
                if (status.status != 0) return;
                std::lock_guard<std::mutex> lock(mutex_);
                ++ended_;
                if (status.reason != 1) ++failed_;
                changed_.notify_all();
            },
            nullptr);
    }
    // All `count` ended normally within ten minutes.
    bool waitAll(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        const bool all = changed_.wait_for(lock, std::chrono::minutes(10), [&] { return ended_ >= count; });
        return all && failed_ == 0;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int ended_ = 0;
    int failed_ = 0;
};

bool recordAll(const std::string& input, const std::string& dir, const char* extension) {
    Ends ends;
    std::vector<std::shared_ptr<Player>> players;
    for (int i = 0; i < kRecordings; ++i) {
        auto player = std::make_shared<Player>(true);
        ends.attach(*player);
        player->setDataSourceUri("file://" + input, -1, kmedia::player::kModeDecodeOnly, 1);
        player->recordToUri("file://" + dir + "/ours-" + std::to_string(i) + extension, -1, 1);
        players.push_back(player);
    }
    for (auto& player : players) Player::launch(player);
    const bool ok = ends.waitAll(kRecordings);
    for (auto& player : players) {
        Player::stopThreadOf(player);
        Player::joinThread(player);
    }
    return ok;
}

bool ffmpegAll(const std::string& input, const std::string& dir, const char* extension, const char* format) {
    std::vector<pid_t> children;
    for (int i = 0; i < kRecordings; ++i) {
        std::vector<std::string> args{"ffmpeg", "-v", "error", "-y", "-i", input, "-c", "copy"};
        if (format) args.insert(args.end(), {"-f", format});
        args.push_back(dir + "/ffmpeg-" + std::to_string(i) + extension);
        children.push_back(halvo::bench::startQuietly(args));
    }
    bool ok = true;
    for (pid_t pid : children) ok = halvo::bench::waitQuietly(pid) && ok;
    return ok;
}

void removeOutputs(const std::string& dir, const char* extension) {
    for (int i = 0; i < kRecordings; ++i) {
        unlink((dir + "/ours-" + std::to_string(i) + extension).c_str());
        unlink((dir + "/ffmpeg-" + std::to_string(i) + extension).c_str());
    }
}

// The fastest of the rounds on each side; 0 for a side that failed.
double compare(const std::string& input, const std::string& dir, const char* extension, const char* format,
               const char* label) {
    double ours = 1e9;
    double anchor = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        const double before = halvo::bench::cpuSeconds(RUSAGE_SELF);
        if (!recordAll(input, dir, extension)) ours = 0;
        ours = std::min(ours, halvo::bench::cpuSeconds(RUSAGE_SELF) - before);
        const double childBefore = halvo::bench::cpuSeconds(RUSAGE_CHILDREN);
        if (!ffmpegAll(input, dir, extension, format)) anchor = 0;
        anchor = std::min(anchor, halvo::bench::cpuSeconds(RUSAGE_CHILDREN) - childBefore);
        removeOutputs(dir, extension);
    }
    const double ratio = ours > 0 && anchor > 0 ? ours / anchor : 0;
    std::printf("%d recordings into %s: CPU ours %.2f s, ffmpeg %.2f s; ratio ours/anchor: %.3f\n", kRecordings, label,
                ours, anchor, ratio);
    return ratio;
}

}  // namespace

int main() {
    kutil::Log::setLevel(kutil::Log::Error);
    bool failed = false;
    const std::string input = halvo::bench::prepareLoopedTs("halvo-record-bench", kInputBytes, &failed, "1920x1080");
    if (input.empty()) return failed ? 1 : 0;
    const std::string dir = input.substr(0, input.find_last_of('/'));
    const double mp4 = compare(input, dir, ".mp4", nullptr, "MP4");
    const double ts = compare(input, dir, ".ts", "mpegts", "TS");
    unlink(input.c_str());
    // The last line carries the worse of the two.
    halvo::bench::printFinalRatio(mp4 > 0 && ts > 0 ? std::max(mp4, ts) : 0);
    return mp4 > 0 && ts > 0 ? 0 : 1;
}
