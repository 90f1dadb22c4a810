/*
 * Paces one program's video and audio against a chosen clock and measures how well they play.
 * syncVideo picks the clock by mode, brings its position into the frame's own PTS units and
 * answers wait, show or drop; syncAudio holds sound back only where it follows the video. Reports
 * through setAudioPTS and setLastVideoPTS move those clocks, and reset forgets them so that the
 * next frame starts afresh. Frames that are shown or dropped as late pass through
 * onVideoFrameTaken, whose counts and times tick turns into frame rates, stall reports and
 * abnormal-play reports about once a second.
 */
#include "media/render/av_sync.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "util/log/log.h"
#include "util/time/stamp_arithmetic.h"

namespace kmedia::render {

namespace {
const char* const kTag = "AVSync";
constexpr int64_t kAheadLimitSeconds = 4;       // further ahead: the video runs on its own clock
constexpr int64_t kGapResetSeconds = 10;        // a larger PTS jump restarts the own clock
constexpr int64_t kOverflowDropIntervalMs = 500;
constexpr int64_t kTickIntervalMs = 1000;
constexpr int64_t kStallMs = 30000;
constexpr int64_t kNoDeadlineMs = 2147483647;
// History entries are ticks, each more than a second after the last, so these lengths cover a
// little over ten and eight seconds.
constexpr size_t kHistoryLength = 10;
constexpr size_t kShortHistoryLength = 8;
constexpr int32_t kStatusAbnormal10 = 0;
constexpr int32_t kStatusAbnormal8 = 1;
constexpr int32_t kStatusStall = 2;

using kutil::time::saturatingAdd;
using kutil::time::scale;

// |a - b| exactly: the two stamps may lie at opposite ends of the range.
__int128 stampDistance(int64_t a, int64_t b) {
    const __int128 d = static_cast<__int128>(a) - b;
    return d < 0 ? -d : d;
}
}  // namespace

int64_t monotonicMs() {
    // steady_clock does not move when the wall clock is set, so the differences taken between two
    // stamps here never turn negative.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

AVSync::AVSync(int64_t program, Clock clock) : program_(program), clock_(std::move(clock)) {}

AVSync::~AVSync() = default;

int32_t AVSync::setAudioClockRate(int32_t rate) {
    // The rates are divisors in the PTS conversions, so a value of 0 or less must never be stored.
    if (rate <= 0) return -1;
    audioClockRate_ = rate;
    return 0;
}

int32_t AVSync::setVideoClockRate(int32_t rate) {
    if (rate <= 0) return -1;
    videoClockRate_ = rate;
    return 0;
}

void AVSync::setAudioPTS(int64_t pts, int32_t remaining) {
    // A repeated PTS keeps the time of its first report. The audio clock is that PTS plus the time
    // since, so a fresh stamp here would hold the clock back by the time already played.
    if (pts == audioPTS_) return;
    audioPTS_ = pts;
    audioPTSTime_ = clock_();
    if (audioStreamEnded_ && remaining == 0) audioRenderFinished_ = true;
}

void AVSync::setLastVideoPTS(int64_t pts, int32_t remaining) {
    // A picture shown again (a repaint, a repeated PTS) is no new frame.
    if (lastVideoPTS_.exchange(pts) != pts) ++shownThisTick_;
    // Once set, this stops syncAudio in SyncToVideo mode from holding sound back for a picture
    // that will not advance any more.
    if (videoStreamEnded_ && remaining == 0) videoRenderFinished_ = true;
}

void AVSync::noteShown(int64_t pts) {
    const int64_t audioPts = audioPTS_;
    const int64_t rate = videoClockRate_;
    const int64_t audioRate = audioClockRate_;
    // Offsets mean something only while sound leads the video, and both rates divide below.
    if (syncMode_ != SyncToAudio || audioPts < 0 || pts < 0 || rate <= 0 || audioRate <= 0) return;
    // The sound heard now, as syncVideo reckons it.
    const int64_t heardMs = saturatingAdd(clock_() - audioPTSTime_, scale(audioPts, 1000, audioRate));
    const int64_t offset = std::llabs(scale(pts, 1000, rate) - heardMs);
    // An offset of 37 ms goes to slot 3; one of 1500 ms would be slot 150 and is held to the last
    // slot, 100.
    const size_t slot = std::min<size_t>(static_cast<size_t>(offset / 10), shownOffsetCounts_.size() - 1);
    std::lock_guard<std::mutex> lock(historyMutex_);
    ++shownOffsetCounts_[slot];
    worstShownOffsetMs_ = std::max(worstShownOffsetMs_, offset);
}

AVSync::ShownOffsets AVSync::shownOffsets() const {
    ShownOffsets out;
    std::lock_guard<std::mutex> lock(historyMutex_);
    for (int64_t count : shownOffsetCounts_) out.pictures += count;
    if (out.pictures == 0) return out;
    out.worstMs = worstShownOffsetMs_;
    int64_t below = 0;
    for (size_t slot = 0; slot < shownOffsetCounts_.size(); ++slot) {
        below += shownOffsetCounts_[slot];
        // With offsets of 4, 12 and 37 ms the slots are 0, 1 and 3. After slot 1 two of three
        // pictures are counted, 2 * 2 >= 3, and the median reads 20 ms.
        if (2 * below >= out.pictures) {
            // The upper edge of the step the middle picture fell in, but no
            // further than the worst seen.
            out.medianMs = std::min(static_cast<int64_t>(slot + 1) * 10, out.worstMs);
            break;
        }
    }
    return out;
}

void AVSync::setVideoOverflow(bool on) {
    // Turning overflow on or off changes how frames are paced, so the old clock bases are dropped.
    // The flag itself survives, since reset gets false.
    if (on != videoOverflow_) reset(false);
    videoOverflow_ = on;
    // Must follow reset, which sets this time to -1. Starting from now, the first overflow drop
    // comes only after more than 500 ms.
    overflowDropTime_ = clock_();
}

void AVSync::setAudioOverflow(bool on) {
    if (on != audioOverflow_) reset(false);
    audioOverflow_ = on;
}

void AVSync::setPlayRateRule(const player::PlayRateRule& rule) {
    ruleIntervalMs_ = rule.intervalMs;
    ruleBeginSeconds_ = rule.beginSeconds;
    ruleEndSeconds_ = rule.endSeconds;
    rulePercent_ = rule.percent;
}

// Returns the clocks to "none" but keeps the estimated frame rate, the statistics, the pending
// stamps and the stream-end flags. With audioPTS_ at -1, audio-paced video runs on its own clock
// until sound is reported again. Clearing lastVideoFrameTime_ also stops the stall timer until
// another frame is taken.
void AVSync::reset(bool clearOverflow) {
    audioPTS_ = -1;
    audioStartTime_ = -1;
    lastVideoPTS_ = -1;
    lastTakenVideoPTS_ = -1;
    ownClockBaseTime_ = -1;
    ownClockBasePTS_ = -1;
    overflowDropTime_ = -1;
    lastVideoFrameTime_ = -1;
    if (clearOverflow) {
        audioOverflow_ = false;
        videoOverflow_ = false;
    }
    // The mutex is not recursive, so reset must not be called with historyMutex_ already held.
    std::lock_guard<std::mutex> lock(historyMutex_);
    frameRateHistory_.clear();
}

void AVSync::resetStatistics() {
    statisticsStartTime_ = -1;
    // With -1 here the next tick only marks the start of an interval and measures nothing.
    lastTickTime_ = -1;
    lastFrameRateReportTime_ = -1;
    // At 0 no frame is judged late; two frames taken with a usable PTS step bring the estimate
    // back.
    estimatedFrameRate_ = 0;
    framesThisSecond_ = 0;
    measuredFrameRate_ = 0;
    shownThisTick_ = 0;
    displayedFrameRate_ = 0;
    abnormalTimeMs_ = 0;
}

void AVSync::reportAbnormalRatio() {
    // Loaded once, so that the null check and the call use the same pointer even if
    // setStatisticsCB runs in between.
    const StatisticsCB* cb = statisticsCB_;
    if (!cb || !cb->onAbnormalRatio) return;
    const int64_t span = clock_() - statisticsStartTime_;
    // Statistics that never ticked cover no time: nothing was abnormal.
    const double ratio = span > 0 ? static_cast<double>(abnormalTimeMs_) / static_cast<double>(span) : 0.0;
    cb->onAbnormalRatio(program_, ratio);
}

size_t AVSync::historySize() const {
    std::lock_guard<std::mutex> lock(historyMutex_);
    return frameRateHistory_.size();
}

void AVSync::onVideoFrameTaken(int64_t pts, int64_t now) {
    if (statisticsEnabled_) ++framesThisSecond_;
    const int64_t last = lastTakenVideoPTS_;
    const int64_t rate = videoClockRate_;
    if (last != -1) {
        const __int128 d = static_cast<__int128>(pts) - last;
        // Steps of 3600 at a rate of 90000 give 25 frames a second. A step backwards, a repeat or
        // a jump of more than a second says nothing about the rate, and the old estimate stays.
        if (d > 0 && d <= rate) estimatedFrameRate_ = static_cast<int32_t>(rate / static_cast<int64_t>(d));
    }
    lastTakenVideoPTS_ = pts;
    lastVideoFrameTime_ = now;
}

std::optional<int64_t> AVSync::renderOrDrop(int64_t pts, int64_t target, int64_t rate, int64_t now) {
    const int32_t fps = estimatedFrameRate_;
    // Late means more than two frame intervals behind: at 90000 and 25 fps, 7200 units or 80 ms.
    // It is worked out before onVideoFrameTaken, which may change the estimate.
    const bool late = fps > 0 && static_cast<__int128>(target) - pts > (2 * rate) / fps;
    onVideoFrameTaken(pts, now);
    if (late) return std::nullopt;
    return 0;
}

std::optional<int64_t> AVSync::waitOrRender(int64_t pts, int64_t target, int64_t rate, int64_t now) {
    if (videoOverflow_) {
        const int32_t fps = estimatedFrameRate_;
        const int64_t interval = fps > 0 ? 1000 / fps : 40;
        // In overflow a frame that is still early is shown anyway once a frame interval has passed
        // since the last one, 40 ms at 25 fps or when the rate is unknown. This empties the queue
        // without a burst.
        if (now - lastVideoFrameTime_ >= interval) {
            onVideoFrameTaken(pts, now);
            return 0;
        }
    }
    // A frame 2700 units ahead at a rate of 90000 waits 30 ms. It is not counted as taken yet,
    // because it will be asked about again.
    const int64_t wait = scale(static_cast<__int128>(pts) - target, 1000, rate);
    // Less than a millisecond ahead is "show now": the frame is shown, so it
    // counts as taken. A render thread that slept until a frame's deadline
    // meets it here, a fraction of a millisecond early; uncounted, every
    // frame shown on time would leave the measured rate near 0 and a smooth
    // stream reported as abnormal.
    if (wait == 0) onVideoFrameTaken(pts, now);
    return wait;
}

std::optional<int64_t> AVSync::syncVideo(int64_t pts) {
    if (pts == -1) return std::nullopt;
    const int64_t pending = pendingVideoPTS_;
    if (pending != -1 && pending == pts) {
        kutil::Log::print(kutil::Log::Debug, kTag,
                          "[%p]Reset avsync recv video pending pts(cause singal from esbuffer), VideoPendingPTS: %lld",
                          static_cast<void*>(this), static_cast<long long>(pending));
        // The marked PTS begins a new stretch of stream, so clock positions from before it no
        // longer apply. On its own clock, outside overflow, this frame becomes the new base and is
        // shown at once.
        reset(false);
    }
    const int64_t now = clock_();
    switch (syncMode_.load()) {
        case SyncToAudio:
            return syncToAudioClock(pts, now);
        case SyncToOwnClock:
            return syncToOwnClock(pts, now);
        case SyncToProgram: {
            // The local shared_ptr keeps the master alive through the calculation even if
            // setMaster replaces it meanwhile.
            const std::shared_ptr<AVSync> master = std::atomic_load(&master_);
            if (!master) return syncToAudioClock(pts, now);
            const int64_t rate = videoClockRate_;
            const int64_t masterRate = master->videoClockRate_;
            // The master's shown PTS is converted to this stream's units and moved 10 ms on, 900
            // units at 90000.
            const int64_t target = saturatingAdd(scale(master->lastVideoPTS_, rate, masterRate), rate * 10 / 1000);
            if (pts > target) return waitOrRender(pts, target, rate, now);
            return renderOrDrop(pts, target, rate, now);
        }
        case SyncToVideo:
            // In this mode video never waits; overflow only drops one frame each time more than
            // 500 ms have passed since the last drop.
            if (videoOverflow_ && now - overflowDropTime_ > kOverflowDropIntervalMs) {
                overflowDropTime_ = now;
                onVideoFrameTaken(pts, now);
                return std::nullopt;
            }
            onVideoFrameTaken(pts, now);
            return 0;
        default:
            return std::nullopt;
    }
}

std::optional<int64_t> AVSync::syncToAudioClock(int64_t pts, int64_t now) {
    const int64_t audioPts = audioPTS_;
    if (audioPts < 0) return syncToOwnClock(pts, now);
    // While audio leads, the own clock's base is thrown away, so a later switch starts at the
    // frame that causes it. Once the flag is set, the base must last from frame to frame or the
    // own clock would never advance.
    if (!videoAheadLogged_) ownClockBaseTime_ = -1;
    const int64_t rate = videoClockRate_;
    const int64_t audioRate = audioClockRate_;
    // The audio position now, in video units, with a 10 ms lead. Sound at 90000 reported 40 ms
    // ago, both rates 90000, gives 4500 + 90000 = 94500; a frame at 97200 then waits 30 ms.
    const int64_t audioClock =
        saturatingAdd(scale(now - audioPTSTime_ + 10, rate, 1000), scale(audioPts, rate, audioRate));
    if (pts <= audioClock) {
        videoAheadLogged_ = false;
        return renderOrDrop(pts, audioClock, rate, now);
    }
    if (pts <= saturatingAdd(audioClock, kAheadLimitSeconds * rate)) {
        videoAheadLogged_ = false;
        if (audioRenderFinished_) {
            kutil::Log::print(kutil::Log::Debug, kTag, "[%p]Audio render finish, just reset av sync",
                              static_cast<void*>(this));
            // Sound has ended and its clock would only be extrapolated. The reset removes
            // audioPTS_, so the frames that follow go straight to the own clock.
            reset(false);
            return syncToOwnClock(pts, now);
        }
        return waitOrRender(pts, audioClock, rate, now);
    }
    if (!videoAheadLogged_) {
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p]Video pts large too much: Audio: %lld, Video: %lld",
                          static_cast<void*>(this), static_cast<long long>(audioPts / audioRate),
                          static_cast<long long>(lastVideoPTS_ / rate));
        videoAheadLogged_ = true;
    }
    return syncToOwnClock(pts, now);
}

std::optional<int64_t> AVSync::syncToOwnClock(int64_t pts, int64_t now) {
    if (videoOverflow_) {
        if (now - overflowDropTime_ > kOverflowDropIntervalMs) {
            overflowDropTime_ = now;
            onVideoFrameTaken(pts, now);
            return std::nullopt;
        }
        onVideoFrameTaken(pts, now);
        return 0;
    }
    const int64_t rate = videoClockRate_;
    const int64_t lastTaken = lastTakenVideoPTS_;
    // The jump counts in either direction. Without a new base, a leap forward would make the
    // render thread wait out the whole gap.
    if (lastTaken != -1 && stampDistance(pts, lastTaken) > kGapResetSeconds * rate) {
        kutil::Log::print(kutil::Log::Debug, kTag,
                          "[%p]Reset av sync cause 10 second gap between two video frame, lastReadyVideoPTS: %lld, "
                          "videoPTS: %lld",
                          static_cast<void*>(this), static_cast<long long>(lastTaken), static_cast<long long>(pts));
        reset(false);
    }
    if (ownClockBaseTime_ == -1) {
        ownClockBaseTime_ = now;
        ownClockBasePTS_ = pts;
    }
    // In double: a float holds whole milliseconds only up to 2^24 (4.7 h), and a preview left
    // running for days on one base would be paced in steps of 32 ms and more, then dropped as late.
    const double speed = speed_;
    double scaled = static_cast<double>(now - ownClockBaseTime_) * speed;
    if (scaled < 0) scaled = -scaled;
    const int64_t elapsed = static_cast<int64_t>(scaled);
    // Both sides are now milliseconds of stream time since the base. At speed 2, 20 ms after the
    // base, elapsed is 40; a frame 100 ms past the base waits (100 - 40) / 2 = 30 ms.
    const int64_t ptsElapsed = scale(stampDistance(pts, ownClockBasePTS_), 1000, rate);
    if (elapsed < ptsElapsed) {
        // A wait past the int64 range is a wait without end, not a negative one.
        const double wait = static_cast<double>(ptsElapsed - elapsed) / speed;
        // A speed of 0 arrives here as infinity, which must not reach the integer cast below.
        if (wait >= 9.2e18) return INT64_MAX;
        const int64_t waitMs = static_cast<int64_t>(wait);
        // Less than a millisecond ahead is "show now", and a shown frame is
        // taken. Faster than 1x the render thread, woken after the whole
        // milliseconds it was told, finds most frames so: uncounted, they
        // would halve the estimated rate and the measured one.
        if (waitMs == 0) onVideoFrameTaken(pts, now);
        return waitMs;
    }
    const int32_t fps = estimatedFrameRate_;
    const bool late = fps > 0 && elapsed - ptsElapsed > 2000 / fps;
    onVideoFrameTaken(pts, now);
    if (late) return std::nullopt;
    return 0;
}

int64_t AVSync::syncAudio(int64_t pts) {
    const int64_t pending = pendingAudioPTS_;
    const int64_t audioRate = audioClockRate_;
    // Audio packets need not start exactly on the marked PTS, so any stamp from it up to one
    // second later sets off the reset.
    if (pending != -1 && pending <= pts && pts <= saturatingAdd(pending, audioRate)) {
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p]Reset avsync recv audio pending pts(cause singal from esbuffer), %lld",
                          static_cast<void*>(this), static_cast<long long>(pending));
        reset(false);
    }
    switch (syncMode_.load()) {
        case SyncToAudio:
            return 0;
        case SyncToVideo: {
            const int64_t shown = lastVideoPTS_;
            if (shown < 0 || videoRenderFinished_) return 0;
            // With audio at 48000 and video at 90000, a shown PTS of 90000 gives 48000 + 480 =
            // 48480. Sound at 49440 is then told to wait 20 ms.
            const int64_t target = saturatingAdd(scale(shown, audioRate, videoClockRate_), audioRate * 10 / 1000);
            return scale(static_cast<__int128>(pts) - target, 1000, audioRate);
        }
        default:
            return -1;
    }
}

void AVSync::reportStatus(int32_t code) {
    // tick sends the abnormal codes with historyMutex_ held, so an onStatus callback must not call
    // reset, historySize, noteShown or shownOffsets on this object.
    const StatisticsCB* cb = statisticsCB_;
    if (cb && cb->onStatus) cb->onStatus(program_, code);
}

bool AVSync::isPlayAbnormal(int64_t sum, int32_t seconds) const {
    const int32_t average = static_cast<int32_t>(static_cast<float>(sum) / static_cast<float>(seconds) + 0.5f);
    const int32_t fps = estimatedFrameRate_;
    // At 25 fps, speed 1 and 50 percent the limit is 12.5. A sum of 96 over 8 averages 12 and is
    // abnormal; 100 rounds to 13 and is not. An unknown rate of 0 is never abnormal.
    const bool abnormal = static_cast<float>(fps) * speed_ * static_cast<float>(rulePercent_.load()) / 100 >
                          static_cast<float>(average);
    if (abnormal) {
        kutil::Log::print(kutil::Log::Debug, kTag,
                          "[%p]Play status is abnormal: FPSSum: %d, Duration: %d, EvaluateFrameRate: %d\n ",
                          static_cast<const void*>(this), static_cast<int>(sum), seconds, fps);
    }
    return abnormal;
}

void AVSync::tick() {
    const int64_t now = clock_();
    if (lastTickTime_ == -1) lastTickTime_ = now;
    if (now - lastTickTime_ <= kTickIntervalMs) return;
    const int64_t elapsed = now - lastTickTime_;
    lastTickTime_ = now;
    // Divided by the real interval, since ticks come late: 26 pictures in 1040 ms are 25 a second.
    displayedFrameRate_ = static_cast<int32_t>(static_cast<float>(shownThisTick_.exchange(0)) * 1000 /
                                                   static_cast<float>(elapsed) +
                                               0.5f);

    const int64_t lastFrame = lastVideoFrameTime_;
    if (lastFrame > 0 && now - lastFrame > kStallMs) {
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p]report long time no play!!", static_cast<void*>(this));
        reportStatus(kStatusStall);
        // Clearing the time gives one report per stall; the next frame taken arms it again.
        lastVideoFrameTime_ = -1;
    }
    if (!statisticsEnabled_) return;
    if (statisticsStartTime_ == -1) statisticsStartTime_ = now;

    const int32_t measured = static_cast<int32_t>(static_cast<float>(framesThisSecond_.load()) * 1000 /
                                                      static_cast<float>(elapsed) +
                                                  0.5f);
    measuredFrameRate_ = measured;
    const float threshold = static_cast<float>(estimatedFrameRate_.load()) * speed_ *
                            static_cast<float>(rulePercent_.load()) / 100;
    if (threshold > static_cast<float>(measured)) abnormalTimeMs_ += elapsed;

    {
        std::lock_guard<std::mutex> lock(historyMutex_);
        // Zeros before the first measured frame stay out, so a slow start does not count as
        // abnormal play. Later zeros are kept.
        if (measured != 0 || !frameRateHistory_.empty()) {
            if (frameRateHistory_.size() == kHistoryLength) frameRateHistory_.pop_front();
            frameRateHistory_.push_back(measured);
        }
        if (frameRateHistory_.size() >= kShortHistoryLength) {
            int64_t sum8 = 0;
            int64_t sumAll = 0;
            for (size_t i = 0; i < frameRateHistory_.size(); ++i) {
                sumAll += frameRateHistory_[i];
                if (i >= frameRateHistory_.size() - kShortHistoryLength) sum8 += frameRateHistory_[i];
            }
            // The flag is not cleared by either reset, so the eight-entry code goes out at most
            // once per object, while the ten-entry code repeats on each measured tick that finds
            // the average too low.
            if (!abnormalReported_ && isPlayAbnormal(sum8, static_cast<int32_t>(kShortHistoryLength))) {
                reportStatus(kStatusAbnormal8);
                abnormalReported_ = true;
            }
            if (frameRateHistory_.size() == kHistoryLength &&
                isPlayAbnormal(sumAll, static_cast<int32_t>(kHistoryLength))) {
                reportStatus(kStatusAbnormal10);
            }
        }
    }
    framesThisSecond_ = 0;
    // The first measured tick only starts the report interval, so onFrameRate waits for
    // ruleIntervalMs_ from here.
    if (lastFrameRateReportTime_ == -1) lastFrameRateReportTime_ = now;

    const int64_t seconds = (now - statisticsStartTime_) / 1000;
    const int32_t endSeconds = ruleEndSeconds_;
    const int32_t beginSeconds = ruleBeginSeconds_;
    // -1 leaves that end of the reporting window open. Outside the window only the report is
    // skipped; the measuring above has already been done.
    if (endSeconds != -1 && seconds > endSeconds) return;
    if (beginSeconds != -1 && seconds < beginSeconds) return;
    if (now - lastFrameRateReportTime_ < ruleIntervalMs_) return;
    lastFrameRateReportTime_ = now;
    const StatisticsCB* cb = statisticsCB_;
    if (cb && cb->onFrameRate) cb->onFrameRate(program_, measured);
}

int64_t AVSync::nextTickDelay() const {
    const int64_t now = clock_();
    if (statisticsEnabled_) {
        const int64_t delay = lastTickTime_ + kTickIntervalMs - now;
        return delay > 0 ? delay : kTickIntervalMs;
    }
    const int64_t lastFrame = lastVideoFrameTime_;
    if (lastFrame > 0) {
        // With statistics off, the remaining deadline is the stall check, counted from the last
        // frame taken.
        const int64_t delay = lastFrame + kStallMs - now;
        return delay > 0 ? delay : kStallMs;
    }
    return kNoDeadlineMs;
}

}  // namespace kmedia::render
