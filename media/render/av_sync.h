#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "media/player/play_params.h"
#include "media/render/statistics_cb.h"

namespace kmedia::render {

// Milliseconds of the monotonic clock.
int64_t monotonicMs();

// Decides, frame by frame, when one program's video is shown and when its
// audio plays: against the audio clock (the default), the video's own PTS
// clock, another program's shown video, or, for audio, against the shown
// video. Measures the played frame rate, finds abnormal playing and long
// stalls, and reports them through the render manager's StatisticsCB.
//
// Times are milliseconds of one monotonic clock (injectable for tests); PTS
// values are 64-bit counts of each stream's clock units; -1 means none.
//
// Threads: the video render thread calls syncVideo, setVideoClockRate,
// setLastVideoPTS, tick and nextTickDelay; the audio render thread calls
// syncAudio and setAudioClockRate; the audio output reports the audio clock;
// the setters come from the engine and GUI threads through the render
// manager. Every scalar is an atomic read and written whole, with no order
// between fields: a decision may see values from before and after a
// concurrent report. Only the frame-rate history is locked.
class AVSync {
public:
    enum SyncMode : int32_t { SyncToAudio = 1, SyncToOwnClock = 2, SyncToProgram = 3, SyncToVideo = 4 };
    using Clock = std::function<int64_t()>;

    explicit AVSync(int64_t program, Clock clock = monotonicMs);
    ~AVSync();
    AVSync(const AVSync&) = delete;
    AVSync& operator=(const AVSync&) = delete;

    // No value: the frame is late (dropped when a newer one is queued).
    // A value: milliseconds to wait before showing it, 0 to show it now.
    std::optional<int64_t> syncVideo(int64_t pts);
    // 0 play now; positive: wait; mode 4: zero or negative is how far the
    // audio lags the shown video; -1 in modes 2 and 3.
    int64_t syncAudio(int64_t pts);
    void tick();
    int64_t nextTickDelay() const;

    void setAudioPTS(int64_t pts, int32_t remaining);
    void setAudioStartTime(int64_t ms) { audioStartTime_ = ms; }
    void setAudioLatencyMs(int32_t ms) { audioLatencyMs_ = ms; }
    void setLastVideoPTS(int64_t pts, int32_t remaining);
    // A picture at `pts` reached the screen now: how far it lies from the
    // sound heard at this moment goes into the play's offset figures.
    void noteShown(int64_t pts);
    // -1 (and no change) for a rate of 0 or less.
    int32_t setAudioClockRate(int32_t rate);
    int32_t setVideoClockRate(int32_t rate);

    void setSyncMode(int32_t mode) { syncMode_ = mode; }
    void setMaster(std::shared_ptr<AVSync> master) { std::atomic_store(&master_, std::move(master)); }
    void setSpeed(float speed) { speed_ = speed; }
    void setPendingPTS(bool isAudio, int64_t pts) { (isAudio ? pendingAudioPTS_ : pendingVideoPTS_) = pts; }
    void setStreamEnd(bool isAudio) { (isAudio ? audioStreamEnded_ : videoStreamEnded_) = true; }
    void setVideoOverflow(bool on);
    void setAudioOverflow(bool on);
    void setPlayRateRule(const player::PlayRateRule& rule);
    void enableStatistics(bool on) { statisticsEnabled_ = on; }
    void setStatisticsCB(const StatisticsCB* cb) { statisticsCB_ = cb; }

    // How far the pictures shown while the audio clock ran lay from the
    // sound heard as each was shown, over the whole play (kept across
    // resets). Offsets in milliseconds, the median to 10 ms; -1 for none.
    struct ShownOffsets {
        int64_t pictures = 0;
        int64_t medianMs = -1;
        int64_t worstMs = -1;
    };
    ShownOffsets shownOffsets() const;

    void reset(bool clearOverflow);
    void resetStatistics();
    void reportAbnormalRatio();

    int64_t program() const { return program_; }
    int32_t syncMode() const { return syncMode_; }
    int64_t audioPTS() const { return audioPTS_; }
    int64_t lastVideoPTS() const { return lastVideoPTS_; }
    int64_t audioStartTime() const { return audioStartTime_; }
    int32_t audioLatencyMs() const { return audioLatencyMs_; }
    int32_t audioClockRate() const { return audioClockRate_; }
    int32_t videoClockRate() const { return videoClockRate_; }
    int32_t estimatedFrameRate() const { return estimatedFrameRate_; }
    int32_t measuredFrameRate() const { return measuredFrameRate_; }
    // Pictures shown with a new PTS per second over the last tick interval,
    // measured whether or not statistics are on.
    int32_t displayedFrameRate() const { return displayedFrameRate_; }
    bool audioRenderFinished() const { return audioRenderFinished_; }
    bool videoRenderFinished() const { return videoRenderFinished_; }
    bool videoOverflow() const { return videoOverflow_; }
    bool audioOverflow() const { return audioOverflow_; }
    size_t historySize() const;

private:
    void onVideoFrameTaken(int64_t pts, int64_t now);
    std::optional<int64_t> renderOrDrop(int64_t pts, int64_t target, int64_t rate, int64_t now);
    std::optional<int64_t> waitOrRender(int64_t pts, int64_t target, int64_t rate, int64_t now);
    std::optional<int64_t> syncToAudioClock(int64_t pts, int64_t now);
    std::optional<int64_t> syncToOwnClock(int64_t pts, int64_t now);
    // Call with historyMutex_ held.
    bool isPlayAbnormal(int64_t sum, int32_t seconds) const;
    void reportStatus(int32_t code);

    const int64_t program_;
    const Clock clock_;

    std::atomic<int32_t> syncMode_{SyncToAudio};
    std::atomic<int32_t> audioClockRate_{90000};
    std::atomic<int32_t> videoClockRate_{90000};
    std::atomic<int64_t> audioPTS_{-1};
    std::atomic<int64_t> audioPTSTime_{-1};
    std::atomic<int64_t> pendingAudioPTS_{-1};
    std::atomic<int64_t> audioStartTime_{-1};
    std::atomic<int32_t> audioLatencyMs_{0};
    std::atomic<int64_t> lastVideoPTS_{-1};
    std::atomic<int64_t> pendingVideoPTS_{-1};
    std::atomic<int64_t> lastTakenVideoPTS_{-1};
    std::atomic<int64_t> ownClockBaseTime_{-1};
    std::atomic<int64_t> ownClockBasePTS_{-1};
    std::atomic<float> speed_{1.0f};
    std::atomic<bool> audioOverflow_{false};
    std::atomic<bool> videoOverflow_{false};
    std::atomic<int64_t> overflowDropTime_{-1};
    std::atomic<bool> videoAheadLogged_{false};
    std::atomic<bool> audioStreamEnded_{false};
    std::atomic<bool> videoStreamEnded_{false};
    std::atomic<bool> audioRenderFinished_{false};
    std::atomic<bool> videoRenderFinished_{false};
    // Replaced and read with the atomic shared_ptr functions.
    std::shared_ptr<AVSync> master_;
    std::atomic<int32_t> estimatedFrameRate_{0};
    std::atomic<int32_t> ruleIntervalMs_{2000};
    std::atomic<int32_t> ruleBeginSeconds_{-1};
    std::atomic<int32_t> ruleEndSeconds_{-1};
    std::atomic<int32_t> rulePercent_{50};
    std::atomic<bool> statisticsEnabled_{false};
    std::atomic<int32_t> framesThisSecond_{0};
    std::atomic<int32_t> measuredFrameRate_{0};
    std::atomic<int32_t> shownThisTick_{0};  // pictures shown with a new PTS since the last tick
    std::atomic<int32_t> displayedFrameRate_{0};
    std::atomic<int64_t> statisticsStartTime_{-1};
    std::atomic<int64_t> lastTickTime_{-1};
    std::atomic<int64_t> lastFrameRateReportTime_{-1};
    std::atomic<int64_t> abnormalTimeMs_{0};
    std::atomic<const StatisticsCB*> statisticsCB_{nullptr};  // not owned
    std::atomic<int64_t> lastVideoFrameTime_{-1};

    // Guards frameRateHistory_, abnormalReported_ and the shown offsets.
    mutable std::mutex historyMutex_;
    // Counts of shown pictures by offset from the sound in 10 ms steps; the
    // last counts those a second or more away.
    std::array<int64_t, 101> shownOffsetCounts_{};
    int64_t worstShownOffsetMs_ = -1;
    std::deque<int32_t> frameRateHistory_;  // oldest first, at most 10
    bool abnormalReported_ = false;
};

}  // namespace kmedia::render
