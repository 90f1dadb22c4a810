#include "platform/audio_out/audio_output.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace platform {

bool PcmFormat::valid() const {
    return sampleRate > 0 && sampleRate <= 768000 && channels > 0 && channels <= 32 &&
           (bitsPerSample == 8 || bitsPerSample == 16 || bitsPerSample == 32);
}

uint32_t PcmFormat::bytesFor(int ms) const {
    if (!valid() || ms <= 0) return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(sampleRate) * ms / 1000) * bytesPerFrame();
}

namespace {

using Clock = std::chrono::steady_clock;

// Consumes bytes at the format's rate from the first write on; a write
// returns once the queued bytes fit in the buffer again.
class NullOutput final : public AudioOutput {
public:
    NullOutput(const PcmFormat& format, int bufferMs)
        : AudioOutput(format), bufferBytes_(std::max<uint32_t>(format.bytesFor(bufferMs), 1)) {}

    bool write(const void*, size_t bytes) override {
        if (!started_) {
            started_ = true;
            start_ = Clock::now();
        }
        written_ += bytes;
        while (written_ - playedBytes() > bufferBytes_) {
            const uint64_t excess = written_ - playedBytes() - bufferBytes_;
            std::this_thread::sleep_for(durationOf(excess));
        }
        return true;
    }

    uint64_t playedBytes() override {
        if (!started_) return 0;
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_).count();
        const uint64_t frames = static_cast<uint64_t>(us) * format_.sampleRate / 1000000;
        return std::min<uint64_t>(frames * format_.bytesPerFrame(), written_);
    }

    bool drain() override {
        while (playedBytes() < written_) std::this_thread::sleep_for(durationOf(written_ - playedBytes()));
        return true;
    }

    const char* kind() const override { return "null"; }

private:
    std::chrono::microseconds durationOf(uint64_t bytes) const {
        const uint64_t frames = bytes / format_.bytesPerFrame() + 1;
        return std::chrono::microseconds(frames * 1000000 / format_.sampleRate + 1);
    }

    uint32_t bufferBytes_;
    bool started_ = false;
    Clock::time_point start_;
};

class PulseOutput final : public AudioOutput {
public:
    PulseOutput(const PcmFormat& format, pa_simple* s) : AudioOutput(format), s_(s) {}
    ~PulseOutput() override { pa_simple_free(s_); }

    bool write(const void* data, size_t bytes) override {
        int err = 0;
        if (bytes == 0) return true;
        if (pa_simple_write(s_, data, bytes, &err) < 0) return false;
        written_ += bytes;
        return true;
    }

    uint64_t playedBytes() override {
        int err = 0;
        const pa_usec_t latency = pa_simple_get_latency(s_, &err);
        if (latency == static_cast<pa_usec_t>(-1)) return 0;
        const uint64_t queued = latency * format_.sampleRate / 1000000 * format_.bytesPerFrame();
        return queued >= written_ ? 0 : written_ - queued;
    }

    bool drain() override {
        int err = 0;
        return pa_simple_drain(s_, &err) >= 0;
    }

    const char* kind() const override { return "pulse"; }

private:
    pa_simple* s_;
};

pa_sample_format_t pulseFormat(int bits) {
    switch (bits) {
        case 8: return PA_SAMPLE_U8;
        case 16: return PA_SAMPLE_S16LE;
        default: return PA_SAMPLE_S32LE;
    }
}

template <typename T>
void scaleSigned(void* data, size_t bytes, double factor) {
    const size_t n = bytes / sizeof(T);
    const double lo = static_cast<double>(std::numeric_limits<T>::min());
    const double hi = static_cast<double>(std::numeric_limits<T>::max());
    for (size_t i = 0; i < n; ++i) {
        T v;
        std::memcpy(&v, static_cast<char*>(data) + i * sizeof(T), sizeof(T));
        const double s = std::clamp(std::nearbyint(v * factor), lo, hi);
        v = static_cast<T>(s);
        std::memcpy(static_cast<char*>(data) + i * sizeof(T), &v, sizeof(T));
    }
}

}  // namespace

std::unique_ptr<AudioOutput> openNullAudioOutput(const PcmFormat& format, int bufferMs) {
    if (!format.valid()) return nullptr;
    return std::make_unique<NullOutput>(format, bufferMs);
}

std::unique_ptr<AudioOutput> openAudioOutput(const PcmFormat& format, const std::string& streamName,
                                             int bufferMs) {
    if (!format.valid()) return nullptr;
    pa_sample_spec spec{};
    spec.format = pulseFormat(format.bitsPerSample);
    spec.rate = static_cast<uint32_t>(format.sampleRate);
    spec.channels = static_cast<uint8_t>(format.channels);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = std::max<uint32_t>(format.bytesFor(bufferMs), format.bytesPerFrame());
    attr.prebuf = static_cast<uint32_t>(-1);
    // The server asks for more only once a quarter of the buffer is free, so
    // a blocked writer wakes once per quarter and not for every few frames.
    attr.minreq = std::max<uint32_t>(attr.tlength / 4 / format.bytesPerFrame() * format.bytesPerFrame(),
                                     format.bytesPerFrame());
    attr.fragsize = static_cast<uint32_t>(-1);
    int err = 0;
    pa_simple* s = pa_simple_new(nullptr, "HalvoClient", PA_STREAM_PLAYBACK, nullptr,
                                 streamName.empty() ? "audio" : streamName.c_str(), &spec, nullptr,
                                 &attr, &err);
    if (s) return std::make_unique<PulseOutput>(format, s);
    return std::make_unique<NullOutput>(format, bufferMs);
}

void scaleSamples(void* data, size_t bytes, int bitsPerSample, double factor) {
    if (!data || factor == 1.0) return;
    if (!(factor >= 0.0)) factor = 0.0;
    switch (bitsPerSample) {
        case 8: {
            auto* p = static_cast<uint8_t*>(data);
            for (size_t i = 0; i < bytes; ++i) {
                const double s = std::clamp(std::nearbyint((p[i] - 128) * factor), -128.0, 127.0);
                p[i] = static_cast<uint8_t>(static_cast<int>(s) + 128);
            }
            break;
        }
        case 16: scaleSigned<int16_t>(data, bytes, factor); break;
        case 32: scaleSigned<int32_t>(data, bytes, factor); break;
        default: break;
    }
}

}  // namespace platform
