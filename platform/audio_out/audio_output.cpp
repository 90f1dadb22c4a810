#include "platform/audio_out/audio_output.h"

#include <pulse/pulseaudio.h>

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

// A playback stream on libpulse's threaded mainloop. A write waits until the
// server has room for the whole piece (or a full buffer of it) and hands it
// over in one go, so each piece costs one wake-up of the writer and one of
// the mainloop, not one per small request of the server.
class PulseOutput final : public AudioOutput {
public:
    explicit PulseOutput(const PcmFormat& format) : AudioOutput(format) {}
    ~PulseOutput() override { close(); }

    bool open(const std::string& name, const pa_sample_spec& spec, const pa_buffer_attr& attr) {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return false;
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "HalvoClient");
        if (!context_) return false;
        pa_context_set_state_callback(context_, &PulseOutput::wake, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) return false;
        pa_threaded_mainloop_lock(loop_);
        if (pa_threaded_mainloop_start(loop_) < 0) {
            pa_threaded_mainloop_unlock(loop_);
            return false;
        }
        started_ = true;
        const bool ok = connectLocked(name, spec, attr);
        pa_threaded_mainloop_unlock(loop_);
        return ok;
    }

    bool write(const void* data, size_t bytes) override {
        if (bytes == 0) return true;
        const auto* p = static_cast<const uint8_t*>(data);
        pa_threaded_mainloop_lock(loop_);
        bool ok = true;
        while (bytes > 0) {
            const size_t want = std::min(bytes, bufferBytes_);
            size_t room = 0;
            while ((room = pa_stream_writable_size(stream_)) < want) {
                if (room == static_cast<size_t>(-1) || !streamGood()) break;
                pa_threaded_mainloop_wait(loop_);
            }
            if (room == static_cast<size_t>(-1) || !streamGood()) {
                ok = false;
                break;
            }
            const size_t n = std::min(room, bytes);
            if (pa_stream_write(stream_, p, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                ok = false;
                break;
            }
            p += n;
            bytes -= n;
            written_ += n;
        }
        pa_threaded_mainloop_unlock(loop_);
        return ok;
    }

    uint64_t playedBytes() override {
        pa_threaded_mainloop_lock(loop_);
        pa_usec_t latency = 0;
        int negative = 0;
        int r;
        // Until the first timing report the stream cannot tell; wait for it.
        while ((r = pa_stream_get_latency(stream_, &latency, &negative)) < 0 &&
               pa_context_errno(context_) == PA_ERR_NODATA && streamGood())
            pa_threaded_mainloop_wait(loop_);
        pa_threaded_mainloop_unlock(loop_);
        if (r < 0) return 0;
        if (negative) latency = 0;
        const uint64_t queued = latency * format_.sampleRate / 1000000 * format_.bytesPerFrame();
        return queued >= written_ ? 0 : written_ - queued;
    }

    bool drain() override {
        pa_threaded_mainloop_lock(loop_);
        drained_ = 0;
        pa_operation* op = pa_stream_drain(stream_, &PulseOutput::onDrained, this);
        bool ok = op != nullptr;
        if (op) {
            while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && streamGood()) pa_threaded_mainloop_wait(loop_);
            ok = drained_ > 0;
            pa_operation_unref(op);
        }
        pa_threaded_mainloop_unlock(loop_);
        return ok;
    }

    const char* kind() const override { return "pulse"; }

private:
    static void wake(pa_context*, void* self) { pa_threaded_mainloop_signal(static_cast<PulseOutput*>(self)->loop_, 0); }
    static void wakeStream(pa_stream*, void* self) {
        pa_threaded_mainloop_signal(static_cast<PulseOutput*>(self)->loop_, 0);
    }
    static void wakeRequest(pa_stream*, size_t, void* self) {
        pa_threaded_mainloop_signal(static_cast<PulseOutput*>(self)->loop_, 0);
    }
    static void onDrained(pa_stream*, int success, void* self) {
        auto* out = static_cast<PulseOutput*>(self);
        out->drained_ = success ? 1 : -1;
        pa_threaded_mainloop_signal(out->loop_, 0);
    }

    bool connectLocked(const std::string& name, const pa_sample_spec& spec, const pa_buffer_attr& attr) {
        for (;;) {
            const pa_context_state_t st = pa_context_get_state(context_);
            if (st == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(st)) return false;
            pa_threaded_mainloop_wait(loop_);
        }
        stream_ = pa_stream_new(context_, name.c_str(), &spec, nullptr);
        if (!stream_) return false;
        pa_stream_set_state_callback(stream_, &PulseOutput::wakeStream, this);
        pa_stream_set_write_callback(stream_, &PulseOutput::wakeRequest, this);
        pa_stream_set_latency_update_callback(stream_, &PulseOutput::wakeStream, this);
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_ADJUST_LATENCY |
                                                          PA_STREAM_AUTO_TIMING_UPDATE);
        if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) return false;
        for (;;) {
            const pa_stream_state_t st = pa_stream_get_state(stream_);
            if (st == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(st)) return false;
            pa_threaded_mainloop_wait(loop_);
        }
        // The server may have granted another buffer than asked for.
        const pa_buffer_attr* got = pa_stream_get_buffer_attr(stream_);
        bufferBytes_ = got && got->tlength > 0 ? got->tlength : attr.tlength;
        return true;
    }

    bool streamGood() const {
        return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) &&
               pa_stream_get_state(stream_) == PA_STREAM_READY;
    }

    void close() {
        if (loop_ && started_) pa_threaded_mainloop_lock(loop_);
        if (stream_) {
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_set_latency_update_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
        }
        if (loop_ && started_) {
            pa_threaded_mainloop_unlock(loop_);
            pa_threaded_mainloop_stop(loop_);
        }
        if (context_) pa_context_unref(context_);
        context_ = nullptr;
        if (loop_) pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    bool started_ = false;
    size_t bufferBytes_ = 1;
    int drained_ = 0;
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
    auto out = std::make_unique<PulseOutput>(format);
    if (out->open(streamName.empty() ? "audio" : streamName, spec, attr)) return out;
    out.reset();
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
