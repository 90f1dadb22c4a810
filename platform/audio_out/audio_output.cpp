#include "platform/audio_out/audio_output.h"

#include <poll.h>
#include <pulse/pulseaudio.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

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

// The main loop of one connection, run only by the thread that uses the
// connection. The library's own loop writes to a wake-up pipe whenever an
// event is enabled, and reads it back at the next pass, in case another
// thread waits in poll; nobody else ever does here, so this loop keeps no
// pipe: a pass is one poll() over the connection's descriptors, then the
// due callbacks. The library hands a loop that is not its own wall-clock
// times.
class PollLoop {
public:
    PollLoop() {
        api_.userdata = this;
        api_.io_new = ioNew;
        api_.io_enable = [](pa_io_event* e, pa_io_event_flags_t events) { io(e)->events = events; };
        api_.io_free = [](pa_io_event* e) { markDead(io(e)); };
        api_.io_set_destroy = [](pa_io_event* e, pa_io_event_destroy_cb_t cb) { io(e)->destroy = cb; };
        api_.time_new = timeNew;
        api_.time_restart = [](pa_time_event* e, const struct timeval* tv) { setTime(timer(e), tv); };
        api_.time_free = [](pa_time_event* e) { markDead(timer(e)); };
        api_.time_set_destroy = [](pa_time_event* e, pa_time_event_destroy_cb_t cb) { timer(e)->destroy = cb; };
        api_.defer_new = deferNew;
        api_.defer_enable = [](pa_defer_event* e, int on) { deferred(e)->enabled = on != 0; };
        api_.defer_free = [](pa_defer_event* e) { markDead(deferred(e)); };
        api_.defer_set_destroy = [](pa_defer_event* e, pa_defer_event_destroy_cb_t cb) { deferred(e)->destroy = cb; };
        api_.quit = [](pa_mainloop_api*, int) {};
    }
    // The connection's objects, which free their events, go first.
    ~PollLoop() {
        for (auto& e : ios_) markDead(e.get());
        for (auto& e : timers_) markDead(e.get());
        for (auto& e : defers_) markDead(e.get());
        reap();
    }
    PollLoop(const PollLoop&) = delete;
    PollLoop& operator=(const PollLoop&) = delete;

    pa_mainloop_api* api() { return &api_; }

    // One pass; `block` waits for the first event (or the next timer).
    // The number of callbacks run, -1 when poll failed.
    int iterate(bool block) {
        reap();
        int timeout = block ? -1 : 0;
        for (const auto& d : defers_)
            if (d->enabled && !d->dead) timeout = 0;
        const uint64_t now = wallMicros();
        if (timeout != 0) {
            for (const auto& t : timers_) {
                if (!t->enabled || t->dead) continue;
                const uint64_t left = t->when > now ? (t->when - now + 999) / 1000 : 0;
                const int ms = static_cast<int>(std::min<uint64_t>(left, 60000));
                if (timeout < 0 || ms < timeout) timeout = ms;
            }
        }
        pollfds_.clear();
        polled_.clear();
        for (const auto& e : ios_) {
            if (e->dead) continue;
            pollfds_.push_back(pollfd{e->fd, pollEvents(e->events), 0});
            polled_.push_back(e.get());
        }
        const int r = ::poll(pollfds_.data(), pollfds_.size(), timeout);
        if (r < 0 && errno != EINTR) return -1;
        int ran = 0;
        // Each list is walked by index up to its size at the start: a
        // callback may add events, which wait for the next pass, and may
        // free any, which are only marked until then.
        for (size_t i = 0, n = defers_.size(); i < n; ++i) {
            DeferEvent* d = defers_[i].get();
            if (!d->enabled || d->dead) continue;
            d->cb(&api_, reinterpret_cast<pa_defer_event*>(d), d->userdata);
            ++ran;
        }
        // As the library's own loop does: a pass that ran deferred work
        // leaves the descriptors to the next one, whose poll sees them anew
        // (that work may have read or written them meanwhile).
        if (ran > 0) return ran;
        const uint64_t after = wallMicros();
        for (size_t i = 0, n = timers_.size(); i < n; ++i) {
            TimeEvent* t = timers_[i].get();
            if (!t->enabled || t->dead || t->when > after) continue;
            t->enabled = false;
            struct timeval tv;
            tv.tv_sec = static_cast<time_t>(t->when / 1000000);
            tv.tv_usec = static_cast<suseconds_t>(t->when % 1000000);
            t->cb(&api_, reinterpret_cast<pa_time_event*>(t), &tv, t->userdata);
            ++ran;
        }
        for (size_t i = 0; r > 0 && i < polled_.size(); ++i) {
            IoEvent* e = polled_[i];
            if (e->dead || !pollfds_[i].revents) continue;
            e->cb(&api_, reinterpret_cast<pa_io_event*>(e), e->fd, ioFlags(pollfds_[i].revents), e->userdata);
            ++ran;
        }
        return ran;
    }

private:
    template <typename Destroy>
    struct Event {
        bool dead = false;
        void* userdata = nullptr;
        Destroy destroy = nullptr;
        PollLoop* loop = nullptr;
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
    static PollLoop* of(pa_mainloop_api* a) { return static_cast<PollLoop*>(a->userdata); }

    template <typename E>
    static void markDead(E* e) {
        e->dead = true;
        e->loop->reapPending_ = true;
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
        of(a)->ios_.push_back(std::move(e));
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
        of(a)->timers_.push_back(std::move(e));
        return reinterpret_cast<pa_time_event*>(raw);
    }
    static pa_defer_event* deferNew(pa_mainloop_api* a, pa_defer_event_cb_t cb, void* userdata) {
        auto e = std::make_unique<DeferEvent>();
        e->loop = of(a);
        e->cb = cb;
        e->userdata = userdata;
        auto* raw = e.get();
        of(a)->defers_.push_back(std::move(e));
        return reinterpret_cast<pa_defer_event*>(raw);
    }

    // Frees the events marked dead, running their destroy callbacks; a
    // destroy callback may free further events.
    void reap() {
        while (reapPending_) {
            reapPending_ = false;
            reapList(ios_, reinterpret_cast<pa_io_event*>(0));
            reapList(timers_, reinterpret_cast<pa_time_event*>(0));
            reapList(defers_, reinterpret_cast<pa_defer_event*>(0));
        }
    }
    template <typename E, typename Opaque>
    void reapList(std::vector<std::unique_ptr<E>>& list, Opaque*) {
        std::vector<std::unique_ptr<E>> dead;
        auto keep = std::stable_partition(list.begin(), list.end(), [](const auto& e) { return !e->dead; });
        for (auto it = keep; it != list.end(); ++it) dead.push_back(std::move(*it));
        list.erase(keep, list.end());
        for (auto& e : dead)
            if (e->destroy) e->destroy(&api_, reinterpret_cast<Opaque*>(e.get()), e->userdata);
    }

    pa_mainloop_api api_{};
    std::vector<std::unique_ptr<IoEvent>> ios_;
    std::vector<std::unique_ptr<TimeEvent>> timers_;
    std::vector<std::unique_ptr<DeferEvent>> defers_;
    bool reapPending_ = false;
    std::vector<pollfd> pollfds_;
    std::vector<IoEvent*> polled_;
};

// Everything a stream is opened with, kept for the reconnecting output.
struct StreamSetup {
    pa_sample_spec spec{};
    pa_buffer_attr attr{};
    std::string name;
};

// A playback stream on the sound server driven from the writer's own thread:
// the connection's main loop runs only inside write(), playedBytes() and
// drain(). No thread of the library's runs beside the output's, and a write
// hands its bytes to the socket itself; a blocked write sleeps in poll until
// the server asks for more, one wake-up per request. The objects may move to
// another thread between calls (the reconnecting output opens them on its
// own), never be used by two at once.
class PulseOutput final : public AudioOutput {
public:
    // Null when no server answers or the stream is refused.
    static std::unique_ptr<PulseOutput> open(const PcmFormat& format, const StreamSetup& setup) {
        std::unique_ptr<PulseOutput> out(new PulseOutput(format));
        out->context_ = pa_context_new(out->loop_.api(), "HalvoClient");
        if (!out->context_ || pa_context_connect(out->context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
            return nullptr;
        pa_context* c = out->context_;
        if (!out->runUntil([c] { return pa_context_get_state(c) == PA_CONTEXT_READY; })) return nullptr;
        out->stream_ = pa_stream_new(c, setup.name.c_str(), &setup.spec, nullptr);
        if (!out->stream_) return nullptr;
        // Interpolated timing with its automatic updates: the position reads
        // between the server's reports without asking it each time.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_ADJUST_LATENCY |
                                                          PA_STREAM_AUTO_TIMING_UPDATE);
        if (pa_stream_connect_playback(out->stream_, nullptr, &setup.attr, flags, nullptr, nullptr) < 0)
            return nullptr;
        pa_stream* s = out->stream_;
        if (!out->runUntil([s] { return pa_stream_get_state(s) == PA_STREAM_READY; })) return nullptr;
        return out;
    }

    ~PulseOutput() override {
        if (stream_) {
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
    }

    bool write(const void* data, size_t bytes) override {
        const auto* p = static_cast<const uint8_t*>(data);
        size_t left = bytes;
        while (left > 0) {
            size_t room = 0;
            if (!runUntil([&] { return (room = pa_stream_writable_size(stream_)) > 0; })) return false;
            if (room == static_cast<size_t>(-1)) return false;
            const size_t n = std::min(room, left);
            if (pa_stream_write(stream_, p, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) return false;
            p += n;
            left -= n;
        }
        // The bytes leave on the socket now, not at the next call.
        dispatchPending();
        written_ += bytes;
        return true;
    }

    uint64_t playedBytes() override {
        pa_usec_t latency = 0;
        int negative = 0;
        // Once the connection has failed there is no report to read: the
        // position stays where the listener last was.
        if (failed()) return heard_;
        // Before the server's first timing report there is nothing to read;
        // it was asked for when the stream opened.
        while (pa_stream_get_latency(stream_, &latency, &negative) < 0) {
            if (pa_context_errno(context_) != PA_ERR_NODATA || !iterate()) return heard_;
        }
        if (negative) latency = 0;
        const uint64_t queued = latency * format_.sampleRate / 1000000 * format_.bytesPerFrame();
        heard_ = std::max(heard_, queued >= written_ ? 0 : written_ - queued);
        return heard_;
    }

    // The server went away or dropped the stream; nothing written from now
    // on is played.
    bool failed() const { return !good(); }

    bool drain() override {
        struct Result {
            bool done = false;
            int success = 0;
        } result;
        pa_operation* op = pa_stream_drain(
            stream_,
            [](pa_stream*, int success, void* user) {
                auto* r = static_cast<Result*>(user);
                r->done = true;
                r->success = success;
            },
            &result);
        if (!op) return false;
        const bool settled = runUntil([&] { return result.done; });
        if (!settled) pa_operation_cancel(op);
        pa_operation_unref(op);
        if (!settled || !result.success) return false;
        // The position is read from the server's last timing report, which
        // may predate the drain: a fresh one makes it say what was played.
        bool updated = false;
        pa_operation* update = pa_stream_update_timing_info(
            stream_, [](pa_stream*, int, void* user) { *static_cast<bool*>(user) = true; }, &updated);
        if (update) {
            if (!runUntil([&] { return updated; })) pa_operation_cancel(update);
            pa_operation_unref(update);
        }
        return true;
    }

    const char* kind() const override { return "pulse"; }

private:
    explicit PulseOutput(const PcmFormat& format) : AudioOutput(format) {}

    bool good() const {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return false;
        return !stream_ || PA_STREAM_IS_GOOD(pa_stream_get_state(stream_));
    }
    // One blocking pass of the main loop; false once the connection or the
    // stream has failed.
    bool iterate() { return loop_.iterate(true) >= 0 && good(); }
    template <typename Done>
    bool runUntil(Done done) {
        while (!done()) {
            if (!good() || !iterate()) return false;
        }
        return true;
    }
    // One pass without waiting: sends what the stream has queued for the
    // socket and takes in what has already arrived.
    void dispatchPending() { loop_.iterate(false); }

    PollLoop loop_;  // declared first: it goes after the objects that use it
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    uint64_t heard_ = 0;  // the furthest position read
};

// Plays on the null device while no sound server answers and keeps asking
// for one on a thread of its own, so that the sound comes once the server
// is up (a login session's server often starts after the program, or is
// restarted under it) while the audio clock never waits on a connect. The
// switch to the server happens at a write, after the null device has played
// out what it holds; a stream the server drops goes back to the null device,
// which plays out at the clock what the server still held. Either way the
// clock runs on without a jump.
class ReconnectingOutput final : public AudioOutput {
public:
    using Opener = std::function<std::unique_ptr<PulseOutput>()>;

    // `connected`: the stream already open, or null to start on the null
    // device.
    ReconnectingOutput(const PcmFormat& format, int bufferMs, Opener open, std::chrono::milliseconds every,
                       std::unique_ptr<PulseOutput> connected)
        : AudioOutput(format), bufferMs_(bufferMs), null_(format, bufferMs), pulse_(std::move(connected)),
          open_(std::move(open)), every_(every) {
        if (!pulse_) startSearching();
    }
    ~ReconnectingOutput() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    bool write(const void* data, size_t bytes) override {
        if (pulse_ && pulse_->failed()) leaveServer();
        if (!pulse_) takeServer();
        if (pulse_ && !pulse_->write(data, bytes)) {
            if (!pulse_->failed()) return false;
            // Lost on the way: these bytes go to the null device as well.
            leaveServer();
        }
        if (!pulse_ && !null_.write(data, bytes)) return false;
        written_ += bytes;
        return true;
    }
    uint64_t playedBytes() override {
        if (pulse_ && pulse_->failed()) leaveServer();
        return pulse_ ? std::min<uint64_t>(base_ + pulse_->playedBytes(), written_)
                      : nullBase_ + null_.playedBytes();
    }
    bool drain() override {
        if (pulse_) {
            if (pulse_->drain()) return true;
            if (!pulse_->failed()) return false;
            leaveServer();
        }
        return null_.drain();
    }
    const char* kind() const override { return pulse_ ? pulse_->kind() : null_.kind(); }

private:
    void takeServer() {
        std::unique_ptr<PulseOutput> s;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            s = std::move(pending_);
        }
        if (!s) return;
        null_.drain();
        base_ = nullBase_ + null_.writtenBytes();
        pulse_ = std::move(s);
    }
    // From the position the server last reported, the null device plays out
    // what was still queued there, and a new stream is looked for.
    void leaveServer() {
        const uint64_t heard = std::min<uint64_t>(base_ + pulse_->playedBytes(), written_);
        pulse_.reset();
        null_ = NullOutput(format_, bufferMs_);
        nullBase_ = heard;
        null_.write(nullptr, static_cast<size_t>(written_ - heard));
        startSearching();
    }
    void startSearching() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            searching_ = true;
        }
        wake_.notify_all();
        if (!thread_.joinable()) thread_ = std::thread([this] { retry(); });
    }
    void retry() {
        nameCurrentThread("AudioOutReconnect");
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || searching_; });
            if (stopping_ || wake_.wait_for(lock, every_, [this] { return stopping_; })) return;
            lock.unlock();
            std::unique_ptr<PulseOutput> s = open_();
            lock.lock();
            if (!s) continue;
            if (stopping_) return;
            pending_ = std::move(s);
            searching_ = false;
        }
    }

    const int bufferMs_;
    NullOutput null_;
    uint64_t nullBase_ = 0;               // bytes played before the null device's start
    std::unique_ptr<PulseOutput> pulse_;  // the writer's own, once taken
    uint64_t base_ = 0;                   // bytes played before the stream's start
    const Opener open_;
    const std::chrono::milliseconds every_;
    std::mutex mutex_;  // guards stopping_, searching_ and pending_
    std::condition_variable wake_;
    bool stopping_ = false;
    bool searching_ = false;                // a stream is wanted
    std::unique_ptr<PulseOutput> pending_;  // connected by the thread, not yet taken by a write
    std::thread thread_;                    // started when a stream is first wanted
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
    StreamSetup setup;
    setup.spec.format = pulseFormat(format.bitsPerSample);
    setup.spec.rate = static_cast<uint32_t>(format.sampleRate);
    setup.spec.channels = static_cast<uint8_t>(format.channels);
    pa_buffer_attr& attr = setup.attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = std::max<uint32_t>(format.bytesFor(bufferMs), format.bytesPerFrame());
    attr.prebuf = static_cast<uint32_t>(-1);
    // The server asks for more only once a quarter of the buffer is free, so
    // a blocked writer wakes once per quarter and not for every few frames.
    attr.minreq = std::max<uint32_t>(attr.tlength / 4 / format.bytesPerFrame() * format.bytesPerFrame(),
                                     format.bytesPerFrame());
    attr.fragsize = static_cast<uint32_t>(-1);
    setup.name = streamName.empty() ? "audio" : streamName;
    auto open = [format, setup] { return PulseOutput::open(format, setup); };
    std::unique_ptr<PulseOutput> connected = open();
    if (retryEvery.count() <= 0) {
        if (connected) return connected;
        return std::make_unique<NullOutput>(format, bufferMs);
    }
    return std::make_unique<ReconnectingOutput>(format, bufferMs, open, retryEvery, std::move(connected));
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
