#include "platform/audio_out/audio_output.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include "platform/threads/native_thread.h"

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

// Plays on the null device while no sound server answers and keeps asking
// for one on a thread of its own, so that the sound comes once the server
// is up (a login session's server often starts after the program) while
// the audio clock never waits on a connect. The switch happens at a write,
// after the null device has played out what it holds: the clock runs on
// without a jump.
class ReconnectingOutput final : public AudioOutput {
public:
    using Opener = std::function<pa_simple*()>;

    ReconnectingOutput(const PcmFormat& format, int bufferMs, Opener open, std::chrono::milliseconds every)
        : AudioOutput(format), null_(format, bufferMs), open_(std::move(open)), every_(every) {
        thread_ = std::thread([this] { retry(); });
    }
    ~ReconnectingOutput() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
        if (pending_) pa_simple_free(pending_);
    }

    bool write(const void* data, size_t bytes) override {
        if (!pulse_) takeServer();
        AudioOutput& target = pulse_ ? static_cast<AudioOutput&>(*pulse_) : null_;
        if (!target.write(data, bytes)) return false;
        written_ += bytes;
        return true;
    }
    uint64_t playedBytes() override {
        return pulse_ ? std::min<uint64_t>(base_ + pulse_->playedBytes(), written_) : null_.playedBytes();
    }
    bool drain() override { return pulse_ ? pulse_->drain() : null_.drain(); }
    const char* kind() const override { return pulse_ ? pulse_->kind() : null_.kind(); }

private:
    void takeServer() {
        pa_simple* s = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            std::swap(s, pending_);
        }
        if (!s) return;
        null_.drain();
        base_ = null_.writtenBytes();
        pulse_ = std::make_unique<PulseOutput>(format_, s);
    }
    void retry() {
        nameCurrentThread("AudioOutReconnect");
        std::unique_lock<std::mutex> lock(mutex_);
        while (!wake_.wait_for(lock, every_, [this] { return stopping_; })) {
            lock.unlock();
            pa_simple* s = open_();
            lock.lock();
            if (!s) continue;
            if (stopping_) {
                pa_simple_free(s);
                return;
            }
            pending_ = s;
            return;
        }
    }

    NullOutput null_;
    std::unique_ptr<PulseOutput> pulse_;  // the writer's own, once taken
    uint64_t base_ = 0;                   // bytes the null device played before the switch
    const Opener open_;
    const std::chrono::milliseconds every_;
    std::mutex mutex_;  // guards stopping_ and pending_
    std::condition_variable wake_;
    bool stopping_ = false;
    pa_simple* pending_ = nullptr;  // connected by the thread, not yet taken by a write
    std::thread thread_;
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
    return openAudioOutput(format, streamName, bufferMs, kReconnectInterval);
}

std::unique_ptr<AudioOutput> openAudioOutput(const PcmFormat& format, const std::string& streamName,
                                             int bufferMs, std::chrono::milliseconds retryEvery) {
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
    const std::string name = streamName.empty() ? "audio" : streamName;
    auto open = [spec, attr, name] {
        int err = 0;
        return pa_simple_new(nullptr, "HalvoClient", PA_STREAM_PLAYBACK, nullptr, name.c_str(), &spec, nullptr,
                             &attr, &err);
    };
    if (pa_simple* s = open()) return std::make_unique<PulseOutput>(format, s);
    if (retryEvery.count() <= 0) return std::make_unique<NullOutput>(format, bufferMs);
    return std::make_unique<ReconnectingOutput>(format, bufferMs, open, retryEvery);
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
