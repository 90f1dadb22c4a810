#include "platform/audio_in/audio_input.h"

#include <poll.h>
#include <pulse/pulseaudio.h>
#include <sys/eventfd.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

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

// The connection's main loop, run by the one thread that uses the object.
// The library's own loop writes to its wake-up pipe whenever an event is
// enabled or changed, and reads it back at the next pass, in case another
// thread waits in its poll: for a record stream that is four writes and two
// reads for every packet. Here only wakeup() comes from another thread, so
// only it writes, to an eventfd that every pass polls beside the
// connection's descriptors. A pass is one poll, then the due callbacks. The
// library hands a loop that is not its own wall-clock times.
struct AudioInput::Loop {
    Loop() {
        api.userdata = this;
        api.io_new = ioNew;
        api.io_enable = [](pa_io_event* e, pa_io_event_flags_t events) { io(e)->events = events; };
        api.io_free = [](pa_io_event* e) { markDead(io(e)); };
        api.io_set_destroy = [](pa_io_event* e, pa_io_event_destroy_cb_t cb) { io(e)->destroy = cb; };
        api.time_new = timeNew;
        api.time_restart = [](pa_time_event* e, const struct timeval* tv) { setTime(timer(e), tv); };
        api.time_free = [](pa_time_event* e) { markDead(timer(e)); };
        api.time_set_destroy = [](pa_time_event* e, pa_time_event_destroy_cb_t cb) { timer(e)->destroy = cb; };
        api.defer_new = deferNew;
        api.defer_enable = [](pa_defer_event* e, int on) { deferred(e)->enabled = on != 0; };
        api.defer_free = [](pa_defer_event* e) { markDead(deferred(e)); };
        api.defer_set_destroy = [](pa_defer_event* e, pa_defer_event_destroy_cb_t cb) { deferred(e)->destroy = cb; };
        api.quit = [](pa_mainloop_api*, int) {};
    }
    // The connection's objects, which free their events, go first.
    ~Loop() {
        for (auto& e : ios) markDead(e.get());
        for (auto& e : timers) markDead(e.get());
        for (auto& e : defers) markDead(e.get());
        reap();
        if (wakeFd >= 0) ::close(wakeFd);
    }
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    bool usable() const { return wakeFd >= 0; }

    // From any thread: ends the current or the next pass's poll.
    void wake() const {
        const uint64_t one = 1;
        while (::write(wakeFd, &one, sizeof(one)) < 0 && errno == EINTR) {
        }
    }

    // One pass, waiting at most `maxWaitUs` (0: none) for the first event
    // or the next timer; false when poll failed.
    bool iterate(int64_t maxWaitUs) {
        reap();
        int64_t waitUs = std::max<int64_t>(maxWaitUs, 0);
        for (const auto& d : defers)
            if (d->enabled && !d->dead) waitUs = 0;
        const uint64_t now = wallMicros();
        if (waitUs > 0) {
            for (const auto& t : timers) {
                if (!t->enabled || t->dead) continue;
                waitUs = std::min<int64_t>(waitUs, t->when > now ? static_cast<int64_t>(t->when - now) : 0);
            }
        }
        pollfds.clear();
        polled.clear();
        pollfds.push_back(pollfd{wakeFd, POLLIN, 0});
        for (const auto& e : ios) {
            if (e->dead) continue;
            pollfds.push_back(pollfd{e->fd, pollEvents(e->events), 0});
            polled.push_back(e.get());
        }
        struct timespec wait;
        wait.tv_sec = static_cast<time_t>(waitUs / 1000000);
        wait.tv_nsec = static_cast<long>(waitUs % 1000000 * 1000);
        const int r = ::ppoll(pollfds.data(), pollfds.size(), &wait, nullptr);
        if (r < 0) return errno == EINTR;
        if (pollfds[0].revents) {
            uint64_t count = 0;
            while (::read(wakeFd, &count, sizeof(count)) < 0 && errno == EINTR) {
            }
        }
        // Each list is walked by index up to its size at the start: a
        // callback may add events, which wait for the next pass, and may
        // free any, which are only marked until then.
        int ran = 0;
        for (size_t i = 0, n = defers.size(); i < n; ++i) {
            DeferEvent* d = defers[i].get();
            if (!d->enabled || d->dead) continue;
            d->cb(&api, reinterpret_cast<pa_defer_event*>(d), d->userdata);
            ++ran;
        }
        // As the library's own loop does: a pass that ran deferred work
        // leaves the descriptors to the next one, whose poll sees them anew
        // (that work may have read or written them meanwhile).
        if (ran > 0) return true;
        const uint64_t after = wallMicros();
        for (size_t i = 0, n = timers.size(); i < n; ++i) {
            TimeEvent* t = timers[i].get();
            if (!t->enabled || t->dead || t->when > after) continue;
            t->enabled = false;
            struct timeval tv;
            tv.tv_sec = static_cast<time_t>(t->when / 1000000);
            tv.tv_usec = static_cast<suseconds_t>(t->when % 1000000);
            t->cb(&api, reinterpret_cast<pa_time_event*>(t), &tv, t->userdata);
        }
        for (size_t i = 0; r > 0 && i < polled.size(); ++i) {
            IoEvent* e = polled[i];
            const short revents = pollfds[i + 1].revents;
            if (e->dead || !revents) continue;
            e->cb(&api, reinterpret_cast<pa_io_event*>(e), e->fd, ioFlags(revents), e->userdata);
        }
        return true;
    }

    template <typename Destroy>
    struct Event {
        bool dead = false;
        void* userdata = nullptr;
        Destroy destroy = nullptr;
        Loop* loop = nullptr;
    };
    struct IoEvent : Event<pa_io_event_destroy_cb_t> {
        int fd = -1;
        pa_io_event_flags_t events = PA_IO_EVENT_NULL;
        pa_io_event_cb_t cb = nullptr;
    };
    struct TimeEvent : Event<pa_time_event_destroy_cb_t> {
        bool enabled = false;
        uint64_t when = 0;  // wall-clock microseconds
        pa_time_event_cb_t cb = nullptr;
    };
    struct DeferEvent : Event<pa_defer_event_destroy_cb_t> {
        bool enabled = true;
        pa_defer_event_cb_t cb = nullptr;
    };

    static IoEvent* io(pa_io_event* e) { return reinterpret_cast<IoEvent*>(e); }
    static TimeEvent* timer(pa_time_event* e) { return reinterpret_cast<TimeEvent*>(e); }
    static DeferEvent* deferred(pa_defer_event* e) { return reinterpret_cast<DeferEvent*>(e); }
    static Loop* of(pa_mainloop_api* a) { return static_cast<Loop*>(a->userdata); }

    template <typename E>
    static void markDead(E* e) {
        e->dead = true;
        e->loop->reapPending = true;
    }
    static void setTime(TimeEvent* t, const struct timeval* tv) {
        t->enabled = tv != nullptr;
        if (tv) t->when = static_cast<uint64_t>(tv->tv_sec) * 1000000 + static_cast<uint64_t>(tv->tv_usec);
    }
    static uint64_t wallMicros() {
        struct timeval tv;
        gettimeofday(&tv, nullptr);
        return static_cast<uint64_t>(tv.tv_sec) * 1000000 + static_cast<uint64_t>(tv.tv_usec);
    }
    static short pollEvents(pa_io_event_flags_t f) {
        return static_cast<short>(((f & PA_IO_EVENT_INPUT) ? POLLIN : 0) | ((f & PA_IO_EVENT_OUTPUT) ? POLLOUT : 0));
    }
    static pa_io_event_flags_t ioFlags(short revents) {
        return static_cast<pa_io_event_flags_t>(((revents & POLLIN) ? PA_IO_EVENT_INPUT : 0) |
                                                ((revents & POLLOUT) ? PA_IO_EVENT_OUTPUT : 0) |
                                                ((revents & POLLHUP) ? PA_IO_EVENT_HANGUP : 0) |
                                                ((revents & (POLLERR | POLLNVAL)) ? PA_IO_EVENT_ERROR : 0));
    }

    static pa_io_event* ioNew(pa_mainloop_api* a, int fd, pa_io_event_flags_t events, pa_io_event_cb_t cb,
                              void* userdata) {
        auto e = std::make_unique<IoEvent>();
        e->loop = of(a);
        e->fd = fd;
        e->events = events;
        e->cb = cb;
        e->userdata = userdata;
        auto* raw = e.get();
        of(a)->ios.push_back(std::move(e));
        return reinterpret_cast<pa_io_event*>(raw);
    }
    static pa_time_event* timeNew(pa_mainloop_api* a, const struct timeval* tv, pa_time_event_cb_t cb,
                                  void* userdata) {
        auto e = std::make_unique<TimeEvent>();
        e->loop = of(a);
        setTime(e.get(), tv);
        e->cb = cb;
        e->userdata = userdata;
        auto* raw = e.get();
        of(a)->timers.push_back(std::move(e));
        return reinterpret_cast<pa_time_event*>(raw);
    }
    static pa_defer_event* deferNew(pa_mainloop_api* a, pa_defer_event_cb_t cb, void* userdata) {
        auto e = std::make_unique<DeferEvent>();
        e->loop = of(a);
        e->cb = cb;
        e->userdata = userdata;
        auto* raw = e.get();
        of(a)->defers.push_back(std::move(e));
        return reinterpret_cast<pa_defer_event*>(raw);
    }

    // Frees the events marked dead, running their destroy callbacks; a
    // destroy callback may free further events.
    void reap() {
        while (reapPending) {
            reapPending = false;
            reapList(ios, static_cast<pa_io_event*>(nullptr));
            reapList(timers, static_cast<pa_time_event*>(nullptr));
            reapList(defers, static_cast<pa_defer_event*>(nullptr));
        }
    }
    template <typename E, typename Opaque>
    void reapList(std::vector<std::unique_ptr<E>>& list, Opaque*) {
        std::vector<std::unique_ptr<E>> dead;
        auto keep = std::stable_partition(list.begin(), list.end(), [](const auto& e) { return !e->dead; });
        for (auto it = keep; it != list.end(); ++it) dead.push_back(std::move(*it));
        list.erase(keep, list.end());
        for (auto& e : dead)
            if (e->destroy) e->destroy(&api, reinterpret_cast<Opaque*>(e.get()), e->userdata);
    }

    pa_mainloop_api api{};
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::vector<std::unique_ptr<IoEvent>> ios;
    std::vector<std::unique_ptr<TimeEvent>> timers;
    std::vector<std::unique_ptr<DeferEvent>> defers;
    bool reapPending = false;
    std::vector<pollfd> pollfds;  // the wake-up descriptor, then those of `polled`
    std::vector<IoEvent*> polled;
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
    if (!input->loop_->usable()) return nullptr;
    input->context_ = pa_context_new(&input->loop_->api, clientName.c_str());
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
        if (!loop_->iterate(left)) return false;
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
        // The loop's wake-up descriptor ends the poll early for wakeup().
        if (!loop_->iterate(left)) return Wait::Failed;
    }
}

void AudioInput::pump() { loop_->iterate(0); }

void AudioInput::wakeup() {
    woken_.store(true);
    loop_->wake();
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
