#include "platform/audio_in/audio_input.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

pa_sample_format_t pulseFormat(CaptureSpec::Type type) {
    switch (type) {
    case CaptureSpec::Unsigned8: return PA_SAMPLE_U8;
    case CaptureSpec::Signed16: return PA_SAMPLE_S16LE;
    case CaptureSpec::Signed24: return PA_SAMPLE_S24LE;
    case CaptureSpec::Signed32: return PA_SAMPLE_S32LE;
    case CaptureSpec::Float32: return PA_SAMPLE_FLOAT32LE;
    case CaptureSpec::Other: break;
    }
    return PA_SAMPLE_INVALID;
}

CaptureSpec specOf(const pa_sample_spec& ss) {
    CaptureSpec spec;
    spec.sampleRate = static_cast<int>(ss.rate);
    spec.channels = ss.channels;
    spec.bitsPerSample = static_cast<int>(pa_sample_size(&ss) * 8);
    switch (ss.format) {
    case PA_SAMPLE_U8: spec.type = CaptureSpec::Unsigned8; break;
    case PA_SAMPLE_S16LE: spec.type = CaptureSpec::Signed16; break;
    case PA_SAMPLE_S24LE: spec.type = CaptureSpec::Signed24; break;
    case PA_SAMPLE_S32LE: spec.type = CaptureSpec::Signed32; break;
    case PA_SAMPLE_FLOAT32LE: spec.type = CaptureSpec::Float32; break;
    default: spec.type = CaptureSpec::Other; break;
    }
    return spec;
}

bool streamReady(pa_stream* s) { return s && pa_stream_get_state(s) == PA_STREAM_READY; }

}  // namespace

CaptureSpec::Type CaptureSpec::integerType(int bitsPerSample) {
    switch (bitsPerSample) {
    case 8: return Unsigned8;
    case 16: return Signed16;
    case 24: return Signed24;
    case 32: return Signed32;
    default: return Other;
    }
}

struct AudioInput::Loop {
    pa_mainloop* mainloop = pa_mainloop_new();
    ~Loop() {
        if (mainloop) pa_mainloop_free(mainloop);
    }
};

AudioInput::AudioInput() : loop_(std::make_unique<Loop>()) {}

AudioInput::~AudioInput() {
    closeRecord();
    if (context_) {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
}

std::unique_ptr<AudioInput> AudioInput::connect(const std::string& clientName, int timeoutMs) {
    std::unique_ptr<AudioInput> input(new AudioInput());
    if (!input->loop_->mainloop) return nullptr;
    input->context_ = pa_context_new(pa_mainloop_get_api(input->loop_->mainloop), clientName.c_str());
    if (!input->context_) return nullptr;
    if (pa_context_connect(input->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return nullptr;
    pa_context* context = input->context_;
    const bool settled = input->runUntil(
        [context] {
            const pa_context_state_t state = pa_context_get_state(context);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        },
        timeoutMs);
    if (!settled || pa_context_get_state(context) != PA_CONTEXT_READY) return nullptr;
    return input;
}

// Iterates the main loop until `done` holds, the connection fails or the
// deadline passes; true when `done` held.
bool AudioInput::runUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (context_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return false;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        if (pa_mainloop_prepare(loop_->mainloop, static_cast<int>(left)) < 0) return false;
        if (pa_mainloop_poll(loop_->mainloop) < 0) return false;
        if (pa_mainloop_dispatch(loop_->mainloop) < 0) return false;
    }
    return true;
}

namespace {

constexpr int kQueryTimeoutMs = 3000;

struct DeviceQuery {
    AudioDevice* out;
    bool done = false;
    bool found = false;
};

template <typename Info>
void fillCommon(DeviceQuery* q, const Info* info) {
    q->out->name = info->name ? info->name : "";
    q->out->spec = specOf(info->sample_spec);
    q->found = true;
}

void onSource(pa_context*, const pa_source_info* info, int eol, void* user) {
    auto* q = static_cast<DeviceQuery*>(user);
    if (eol) {
        q->done = true;
        return;
    }
    fillCommon(q, info);
    q->out->monitor = info->monitor_of_sink != PA_INVALID_INDEX;
}

void onSink(pa_context*, const pa_sink_info* info, int eol, void* user) {
    auto* q = static_cast<DeviceQuery*>(user);
    if (eol) {
        q->done = true;
        return;
    }
    fillCommon(q, info);
    q->out->monitorSource = info->monitor_source_name ? info->monitor_source_name : "";
}

struct ServerQuery {
    bool done = false;
    std::string defaultSource;
    std::string defaultSink;
};

void onServer(pa_context*, const pa_server_info* info, void* user) {
    auto* q = static_cast<ServerQuery*>(user);
    if (info) {
        q->defaultSource = info->default_source_name ? info->default_source_name : "";
        q->defaultSink = info->default_sink_name ? info->default_sink_name : "";
    }
    q->done = true;
}

}  // namespace

bool AudioInput::queryDevice(bool sink, const std::string& name, AudioDevice* out) {
    if (name.empty()) return false;
    AudioDevice device;
    DeviceQuery q{&device};
    pa_operation* op = sink ? pa_context_get_sink_info_by_name(context_, name.c_str(), onSink, &q)
                            : pa_context_get_source_info_by_name(context_, name.c_str(), onSource, &q);
    if (!op) return false;
    const bool done = runUntil([&q] { return q.done; }, kQueryTimeoutMs);
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    if (!done || !q.found) return false;
    *out = device;
    return true;
}

bool AudioInput::defaultSource(AudioDevice* out) {
    ServerQuery q;
    pa_operation* op = pa_context_get_server_info(context_, onServer, &q);
    if (!op) return false;
    const bool done = runUntil([&q] { return q.done; }, kQueryTimeoutMs);
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    return done && queryDevice(false, q.defaultSource, out);
}

bool AudioInput::defaultSink(AudioDevice* out) {
    ServerQuery q;
    pa_operation* op = pa_context_get_server_info(context_, onServer, &q);
    if (!op) return false;
    const bool done = runUntil([&q] { return q.done; }, kQueryTimeoutMs);
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    return done && queryDevice(true, q.defaultSink, out);
}

bool AudioInput::openRecord(const std::string& device, const CaptureSpec& spec, uint32_t fragmentBytes,
                            uint32_t bufferBytes, bool corked, std::string* error) {
    closeRecord();
    pa_sample_spec ss{};
    ss.format = pulseFormat(spec.type);
    ss.rate = static_cast<uint32_t>(spec.sampleRate);
    ss.channels = static_cast<uint8_t>(spec.channels);
    if (spec.channels <= 0 || spec.channels > static_cast<int>(PA_CHANNELS_MAX) || !pa_sample_spec_valid(&ss)) {
        if (error) *error = "invalid sample format";
        return false;
    }
    pa_channel_map map;
    if (!pa_channel_map_init_auto(&map, ss.channels, PA_CHANNEL_MAP_DEFAULT)) {
        if (error) *error = "no channel map";
        return false;
    }
    stream_ = pa_stream_new(context_, "capture", &ss, &map);
    if (!stream_) {
        if (error) *error = pa_strerror(pa_context_errno(context_));
        return false;
    }
    pa_stream_set_overflow_callback(
        stream_, [](pa_stream*, void* user) { static_cast<AudioInput*>(user)->overflow_ = true; }, this);
    pa_buffer_attr attr{};
    attr.maxlength = bufferBytes;
    attr.fragsize = fragmentBytes;
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | (corked ? PA_STREAM_START_CORKED : 0));
    if (pa_stream_connect_record(stream_, device.empty() ? nullptr : device.c_str(), &attr, flags) < 0) {
        if (error) *error = pa_strerror(pa_context_errno(context_));
        closeRecord();
        return false;
    }
    pa_stream* s = stream_;
    const bool settled = runUntil(
        [s] {
            const pa_stream_state_t state = pa_stream_get_state(s);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        },
        kQueryTimeoutMs);
    if (!settled || !streamReady(stream_)) {
        if (error) *error = pa_strerror(pa_context_errno(context_));
        closeRecord();
        return false;
    }
    return true;
}

bool AudioInput::setCorked(bool corked) {
    if (!streamReady(stream_)) return false;
    bool done = false;
    int success = 0;
    struct Result {
        bool* done;
        int* success;
    } result{&done, &success};
    pa_operation* op = pa_stream_cork(
        stream_, corked ? 1 : 0,
        [](pa_stream*, int ok, void* user) {
            auto* r = static_cast<Result*>(user);
            *r->success = ok;
            *r->done = true;
        },
        &result);
    if (!op) return false;
    const bool finished = runUntil([&done] { return done; }, kQueryTimeoutMs);
    if (!finished) pa_operation_cancel(op);
    pa_operation_unref(op);
    return finished && success;
}

void AudioInput::closeRecord() {
    if (!stream_) return;
    pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    fragment_ = nullptr;
    fragmentBytes_ = fragmentUsed_ = 0;
    peeked_ = false;
    overflow_ = false;
}

bool AudioInput::alive() const {
    if (!context_ || pa_context_get_state(context_) != PA_CONTEXT_READY) return false;
    return !stream_ || streamReady(stream_);
}

AudioInput::Wait AudioInput::wait(size_t readyBytes, int timeoutMs) {
    const bool failedBefore = !alive();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (woken_.exchange(false)) return Wait::Woken;
        if (!failedBefore && !alive()) return Wait::Failed;
        const int64_t ready = readableBytes();
        if (ready >= 0 && static_cast<size_t>(ready) >= readyBytes) return Wait::Ready;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
        if (left <= 0) return Wait::Timeout;
        // The loop's own wake-up pipe ends the poll early for wakeup().
        if (pa_mainloop_prepare(loop_->mainloop, static_cast<int>(left)) < 0 ||
            pa_mainloop_poll(loop_->mainloop) < 0 || pa_mainloop_dispatch(loop_->mainloop) < 0)
            return Wait::Failed;
    }
}

void AudioInput::pump() {
    if (pa_mainloop_prepare(loop_->mainloop, 0) >= 0 && pa_mainloop_poll(loop_->mainloop) >= 0)
        pa_mainloop_dispatch(loop_->mainloop);
}

void AudioInput::wakeup() {
    woken_.store(true);
    pa_mainloop_wakeup(loop_->mainloop);
}

int64_t AudioInput::readableBytes() const {
    if (!streamReady(stream_)) return -1;
    const size_t n = pa_stream_readable_size(stream_);
    if (n == static_cast<size_t>(-1)) return -1;
    // The part of the current fragment already taken is still counted.
    return static_cast<int64_t>(n) - static_cast<int64_t>(fragmentUsed_);
}

bool AudioInput::peek(const void** data, size_t* bytes) {
    if (!streamReady(stream_)) return false;
    if (pa_stream_peek(stream_, data, bytes) < 0) return false;
    peeked_ = *bytes > 0;
    return true;
}

bool AudioInput::drop() {
    if (!peeked_) return true;
    peeked_ = false;
    return streamReady(stream_) && pa_stream_drop(stream_) == 0;
}

const uint8_t* AudioInput::readBlock(size_t bytes) {
    const int64_t ready = readableBytes();
    if (ready < 0 || static_cast<size_t>(ready) < bytes || bytes == 0) return nullptr;
    staging_.resize(bytes);
    size_t filled = 0;
    while (filled < bytes) {
        if (fragmentUsed_ == fragmentBytes_ && fragmentBytes_ > 0) {
            if (!drop()) return nullptr;
            fragment_ = nullptr;
            fragmentBytes_ = fragmentUsed_ = 0;
        }
        if (fragmentBytes_ == 0) {
            const void* data = nullptr;
            size_t n = 0;
            if (!peek(&data, &n) || n == 0) return nullptr;
            fragment_ = static_cast<const uint8_t*>(data);
            fragmentBytes_ = n;
        }
        const size_t take = std::min(bytes - filled, fragmentBytes_ - fragmentUsed_);
        // A whole block inside one fragment is handed out where it lies.
        if (filled == 0 && take == bytes && fragment_) {
            const uint8_t* block = fragment_ + fragmentUsed_;
            fragmentUsed_ += take;
            return block;
        }
        if (fragment_) {
            std::memcpy(staging_.data() + filled, fragment_ + fragmentUsed_, take);
        } else {
            std::memset(staging_.data() + filled, 0, take);
        }
        fragmentUsed_ += take;
        filled += take;
    }
    return staging_.data();
}

bool AudioInput::takeOverflow() {
    const bool was = overflow_;
    overflow_ = false;
    return was;
}

}  // namespace platform
