#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "media/common/frame_queue.h"
#include "media/player/audio_record.h"
#include "media/player/data_out_program.h"
#include "media/player/data_source_audio.h"
#include "tests/support/pulse_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/thread_names.h"
#include "util/threads/semaphore.h"

// Shared by the capture tests: a private sound server with a microphone, a
// stand-in for the engine that drives a capture source and empties its
// queue, and the checks on what was captured.
namespace halvo::test::capture {

using kmedia::player::DataSource;
using kmedia::player::MediaInfo;

// The server most capture tests need: "t" a float stereo sink at 48 kHz (the
// default), "s16" a 16-bit one, and "mic" the default source, which hears a
// sine (1 kHz unless told) played into the sink "room". A remapped monitor
// is no monitor to the client, and unlike the server's sine source (which
// delivers in fixed 2 s bursts) it follows the latency the client asks for,
// as a sound card does.
inline PulseLayout captureLayout(int32_t sineFrequency = 1000) {
    PulseLayout layout;
    layout.sinkFormat = "float32le";
    layout.modules = {"module-null-sink sink_name=s16 format=s16le rate=48000 channels=2",
                      "module-null-sink sink_name=room rate=16000 channels=1",
                      "module-sine sink=room frequency=" + std::to_string(sineFrequency),
                      "module-remap-source source_name=mic master=room.monitor channels=1"};
    layout.defaultSink = "t";
    layout.defaultSource = "mic";
    return layout;
}

// Points the sound clients of this process at `address` while it lives.
class PulseClientEnv {
public:
    explicit PulseClientEnv(const std::string& address) { ::setenv("PULSE_SERVER", address.c_str(), 1); }
    ~PulseClientEnv() { ::unsetenv("PULSE_SERVER"); }
};

// A server address where nothing listens.
inline std::string nowhere(const TempDir& dir) { return "unix:" + dir.file("no-server"); }

struct SourceReport {
    int32_t programId, status, error;
};

// Records what a source tells its engine (engine thread only).
struct CaptureListener : DataSource::StatusListener {
    std::vector<SourceReport> statuses;
    std::vector<MediaInfo> media;
    void onSourceStopped(int32_t) override { statuses.push_back({0, 0, 0}); }
    void onSourceStatus(int32_t, int32_t p, int32_t s, int32_t e) override { statuses.push_back({p, s, e}); }
    void onMediaChanged(int32_t, int32_t, int32_t, const MediaInfo* info) override {
        if (info) media.push_back(*info);
    }
    void onSourceReservedA(int32_t, int32_t) override {}
    void onSourceNotify(int32_t, int64_t) override {}
    bool finishedWith(int32_t error) const {
        return std::any_of(statuses.begin(), statuses.end(),
                           [error](const SourceReport& r) { return r.status == -1 && r.error == error; });
    }
};

// One frame as it left the queue.
struct CapturedFrame {
    std::vector<uint8_t> bytes;
    int64_t time = 0;
    int32_t timeScale = 0;
    int32_t format = 0;
    int nbSamples = 0;
    int sampleRate = 0;
    int channels = 0;
};

inline int64_t wallClockUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The engine's part: hands the source a queue made as the capture set-up
// makes it and a wake event, runs its messages and takes its frames.
class EngineStandIn {
public:
    explicit EngineStandIn(kmedia::player::DataSourceAudio& source)
        : source_(source), wake_(kutil::threads::Semaphore::create()) {
        queue = kmedia::player::DataOutProgram().rawAudioQueue();
        source_.setWakeEvent(wake_);
        source_.setFrameQueues(nullptr, queue);
        source_.setStatusListener(&listener);
    }

    // Runs the source and (when `drain`) empties its queue into `frames`
    // until `done` holds; false when `seconds` pass first.
    bool runUntil(const std::function<bool()>& done, int seconds, bool drain = true) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            source_.process();
            if (drain) takeFrames();
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            // The wake event carries no count: a bounded wait keeps a lost
            // signal from stalling the loop.
            std::unique_lock<std::mutex> lock(wake_->mutex);
            wake_->cond.wait_for(lock, std::chrono::milliseconds(20));
        }
    }
    bool runUntilFrames(size_t count, int seconds) {
        return runUntil([this, count] { return frames.size() >= count; }, seconds);
    }

    void takeFrames() {
        while (kmedia::FrameQueue::Slot* slot = queue->front()) {
            CapturedFrame f;
            const AVFrame* av = slot->avFrame();
            f.bytes.assign(av->data[0], av->data[0] + slot->lineSize(0));
            f.time = slot->time;
            f.timeScale = slot->timeScale;
            f.format = slot->format;
            f.nbSamples = av->nb_samples;
            f.sampleRate = av->sample_rate;
            f.channels = av->ch_layout.nb_channels;
            frames.push_back(std::move(f));
            queue->pop();
        }
    }

    std::shared_ptr<kmedia::FrameQueue> queue;
    CaptureListener listener;
    std::vector<CapturedFrame> frames;

private:
    kmedia::player::DataSourceAudio& source_;
    std::shared_ptr<kutil::threads::Semaphore> wake_;
};

// Collects what a recorder delivers, from its capture thread.
class CollectingCallback : public kmedia::player::AudioRecord::Callback {
public:
    void onData(const uint8_t* data, int32_t length, int64_t time, int32_t) override {
        std::lock_guard<std::mutex> lock(mutex_);
        blocks_.emplace_back(data, data + length);
        untimed_ = untimed_ && time == -1;
        cond_.notify_all();
    }
    void onError(int32_t code) override {
        std::lock_guard<std::mutex> lock(mutex_);
        errors_.push_back(code);
        cond_.notify_all();
    }
    bool waitBlocks(size_t count, int seconds) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, std::chrono::seconds(seconds), [&] { return blocks_.size() >= count; });
    }
    bool waitErrors(size_t count, int seconds) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, std::chrono::seconds(seconds), [&] { return errors_.size() >= count; });
    }
    std::vector<std::vector<uint8_t>> blocks() {
        std::lock_guard<std::mutex> lock(mutex_);
        return blocks_;
    }
    std::vector<int32_t> errors() {
        std::lock_guard<std::mutex> lock(mutex_);
        return errors_;
    }
    bool allUntimed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return untimed_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<std::vector<uint8_t>> blocks_;
    std::vector<int32_t> errors_;
    bool untimed_ = true;
};

// The candidate frequency with the most power in the samples.
inline double peakFrequency(const std::vector<double>& samples, int sampleRate, const std::vector<double>& candidates) {
    double best = -1, bestPower = -1;
    for (double f : candidates) {
        const double p = goertzelPower(samples, sampleRate, f);
        if (p > bestPower) {
            bestPower = p;
            best = f;
        }
    }
    return best;
}

}  // namespace halvo::test::capture
