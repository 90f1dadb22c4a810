#pragma once

// Start-to-first-picture timing shared by the player benchmarks: ours is
// the player's Start until its source reports a picture shown, the anchor
// a tool's whole run until it exits (ffmpeg told to stop after one frame).

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/quiet_tool.h"
#include "business/media/biz_media_player.h"

namespace halvo::bench {

// Milliseconds from `player`'s Start of `item` until the source reports its
// first picture shown (source state 4); -1 when Start refused or no picture
// came within 30 s. The status callback is cleared again before it returns;
// stopping the play is the caller's.
inline double startToFirstPicture(kbusiness::media::BizMediaPlayer& player,
                                  const kbusiness::media::DeviceMediaID& item,
                                  std::shared_ptr<kbusiness::media::BizStartArgs> args) {
    using Clock = std::chrono::steady_clock;
    using kbusiness::media::BizMediaPlayer;
    std::mutex mutex;
    std::condition_variable shown;
    bool done = false;  // guarded by mutex, as is `at`
    Clock::time_point at;
    player.SetStatusCallback(
        [&](int32_t bit, bool, const kbusiness::media::DeviceMediaID&, BizMediaPlayer* p, void*) {
            if (bit != BizMediaPlayer::kBitSourceState) return;
            if (p->getSourceState(p->FindDataId(item)) != 4) return;
            std::lock_guard<std::mutex> lock(mutex);
            if (!done) at = Clock::now();
            done = true;
            shown.notify_all();
        },
        nullptr);
    const Clock::time_point start = Clock::now();
    if (player.Start({item}, std::move(args)) != 0) {
        player.ClearStatusCallback();
        return -1;
    }
    bool ok;
    {
        std::unique_lock<std::mutex> lock(mutex);
        ok = shown.wait_for(lock, std::chrono::seconds(30), [&] { return done; });
    }
    player.ClearStatusCallback();
    return ok ? std::chrono::duration<double, std::milli>(at - start).count() : -1;
}

// Milliseconds a quietly run tool took from its start to its exit; -1 when
// it could not start or did not exit with 0.
inline double msToExit(const std::vector<std::string>& args) {
    const auto start = std::chrono::steady_clock::now();
    if (!waitQuietly(startQuietly(args))) return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace halvo::bench
