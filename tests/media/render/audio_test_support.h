#pragma once

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "media/common/frame_queue.h"
#include "media/render/render_callbacks.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace halvo::test::audio {

// Fills a slot with one packed 16-bit frame of a sine (the same on every
// channel) that continues the phase of the frames before it, as a decoder
// does before it pushes; the PTS counts samples (clock rate = sample rate).
// False when no frame could be made.
inline bool fillTone(kmedia::FrameQueue::Slot* slot, int rate, int channels, int samples, int64_t firstSample,
                     double freq = 1000, double amplitude = 0.5, int bits = 16) {
    if (!slot) return false;
    AVFrame* av = slot->avFrame();
    av_frame_unref(av);
    av->format = bits == 8 ? AV_SAMPLE_FMT_U8 : bits == 32 ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16;
    av->sample_rate = rate;
    av->nb_samples = samples;
    av_channel_layout_default(&av->ch_layout, channels);
    if (av_frame_get_buffer(av, 0) < 0) return false;
    for (int i = 0; i < samples; ++i) {
        const double v = amplitude * std::sin(2 * M_PI * freq * static_cast<double>(firstSample + i) / rate);
        for (int c = 0; c < channels; ++c) {
            const size_t k = static_cast<size_t>(i) * channels + c;
            if (bits == 8) av->data[0][k] = static_cast<uint8_t>(128 + std::lround(v * 127));
            else if (bits == 32) reinterpret_cast<int32_t*>(av->data[0])[k] = static_cast<int32_t>(std::lround(v * 2147483647.0));
            else reinterpret_cast<int16_t*>(av->data[0])[k] = static_cast<int16_t>(std::lround(v * 32767));
        }
    }
    av->pts = firstSample;
    slot->clockRate = rate;
    slot->mark = 0;
    return true;
}

// Pushes one frame of the sine into the queue; false when full.
inline bool pushTone(kmedia::FrameQueue& queue, int rate, int channels, int samples, int64_t firstSample,
                     double freq = 1000, double amplitude = 0.5, int bits = 16) {
    if (!fillTone(queue.writeSlot(), rate, channels, samples, firstSample, freq, amplitude, bits)) return false;
    queue.push();
    queue.notifyReadable();
    return true;
}

// What the audio side reported, with waits on it that have deadlines.
struct AudioEvents {
    std::mutex mutex;
    std::condition_variable changed;
    int flushed = 0;
    int finished = 0;
    int frames = 0;
    int silences = 0;
    std::vector<int64_t> framePts;
    std::vector<int64_t> frameTimes;
    std::vector<int> frameSamples;  // per channel
    std::vector<int16_t> played;    // the 16-bit samples handed over, in order
    std::vector<kmedia::player::AudioFrameInfo> silenceInfos;

    kmedia::render::AudioRenderCB callbacks() {
        kmedia::render::AudioRenderCB cb;
        cb.onFlushed = [this](int64_t) { note([&] { ++flushed; }); };
        cb.onFinished = [this](int64_t) { note([&] { ++finished; }); };
        cb.onAudioFrame = [this](int64_t, const kmedia::Frame* f) {
            note([&] {
                ++frames;
                framePts.push_back(f->avFrame()->pts);
                frameTimes.push_back(f->time);
                frameSamples.push_back(f->avFrame()->nb_samples);
                const AVFrame* av = f->avFrame();
                if (av->format == AV_SAMPLE_FMT_S16 && av->data[0]) {
                    const auto* samples = reinterpret_cast<const int16_t*>(av->data[0]);
                    played.insert(played.end(), samples, samples + av->nb_samples * av->ch_layout.nb_channels);
                }
            });
        };
        cb.onSilence = [this](int64_t, const kmedia::player::AudioFrameInfo* i) {
            note([&] {
                ++silences;
                silenceInfos.push_back(*i);
            });
        };
        return cb;
    }

    // Notifies under the mutex: a waiter that sees the change may end the
    // test and destroy this object as soon as it has the mutex back.
    void note(const std::function<void()>& change) {
        std::lock_guard<std::mutex> lock(mutex);
        change();
        changed.notify_all();
    }

    // True once the predicate holds (tested under the mutex), false at the deadline.
    bool waitFor(const std::function<bool()>& predicate, int seconds = 20) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(seconds), predicate);
    }
};

// Points the sound output at a server that does not exist, so the null
// device is chosen, for the life of the object.
struct NoSoundServer {
    NoSoundServer() { ::setenv("PULSE_SERVER", "unix:/nonexistent/halvo-no-server", 1); }
    ~NoSoundServer() { ::unsetenv("PULSE_SERVER"); }
};

}  // namespace halvo::test::audio
