#include "platform/audio_out/audio_output.h"

#include <poll.h>
#include <pulse/pulseaudio.h>
#include <sys/eventfd.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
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

// The main loop of the shared connection: a thread of its own ("AudioOutPulse")
// polls the connection's descriptors with the loop's lock let go and runs
// the due callbacks with it held; every other use of the connection holds
// the lock too. The library's threaded loop wakes its thread for whatever
// another thread queues, so each piece a writer handed over cost the loop
// thread a wake-up (and a wait for the writer's lock) just to send it. Here
// the thread that lets the lock go last sends what it queued itself: it runs
// the deferred work (the connection's sending among it) before unlocking,
// and wakes the loop thread only when the descriptors it polls or its
// earliest timer changed meanwhile, or work is still due. The library hands
// a loop that is not its own wall-clock times.
class ThreadLoop {
public:
    ThreadLoop() {
        api_.userdata = this;
        api_.io_new = ioNew;
        api_.io_enable = [](pa_io_event* e, pa_io_event_flags_t events) {
            IoEvent* io = ioOf(e);
            if (io->events == events) return;
            io->events = events;
            io->loop->changed();
        };
        api_.io_free = [](pa_io_event* e) { markDead(ioOf(e)); };
        api_.io_set_destroy = [](pa_io_event* e, pa_io_event_destroy_cb_t cb) { ioOf(e)->destroy = cb; };
        api_.time_new = timeNew;
        api_.time_restart = [](pa_time_event* e, const struct timeval* tv) {
            TimeEvent* t = timerOf(e);
            setTime(t, tv);
            if (t->enabled) t->loop->timerSet(t->when);
        };
        api_.time_free = [](pa_time_event* e) { markDead(timerOf(e)); };
        api_.time_set_destroy = [](pa_time_event* e, pa_time_event_destroy_cb_t cb) { timerOf(e)->destroy = cb; };
        api_.defer_new = deferNew;
        api_.defer_enable = [](pa_defer_event* e, int on) { deferredOf(e)->enabled = on != 0; };
        api_.defer_free = [](pa_defer_event* e) { markDead(deferredOf(e)); };
        api_.defer_set_destroy = [](pa_defer_event* e, pa_defer_event_destroy_cb_t cb) {
            deferredOf(e)->destroy = cb;
        };
        api_.quit = [](pa_mainloop_api*, int) {};
    }
    // The thread is stopped and the connection's objects, which free their
    // events, are gone by now.
    ~ThreadLoop() {
        for (auto& e : ios_) markDead(e.get());
        for (auto& e : timers_) markDead(e.get());
        for (auto& e : defers_) markDead(e.get());
        reap();
        if (wakeFd_ >= 0) ::close(wakeFd_);
    }
    ThreadLoop(const ThreadLoop&) = delete;
    ThreadLoop& operator=(const ThreadLoop&) = delete;

    pa_mainloop_api* api() { return &api_; }

    bool start() {
        if (wakeFd_ < 0) return false;
        thread_ = std::thread([this] { run(); });
        return true;
    }
    void stop() {
        if (!thread_.joinable()) return;
        lock();
        stopping_ = true;
        wake();
        unlock();
        thread_.join();
    }

    void lock() {
        mutex_.lock();
        ++depth_;
    }
    void unlock() {
        if (depth_ == 1 && polling_ && std::this_thread::get_id() != thread_.get_id()) handOver();
        --depth_;
        mutex_.unlock();
    }

private:
    template <typename Destroy>
    struct Event {
        bool dead = false;
        void* userdata = nullptr;
        Destroy destroy = nullptr;
        ThreadLoop* loop = nullptr;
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

    // With the lock held, by a thread other than the loop's while the loop
    // thread polls: runs the deferred work, then wakes the loop thread if
    // what it polls for no longer holds.
    void handOver() {
        runDeferred();
        bool due = stale_;
        for (const auto& d : defers_)
            if (d->enabled && !d->dead) due = true;
        if (due && !woken_) {
            woken_ = true;
            wake();
        }
    }
    // With the lock held: the deferred callbacks enabled now, each once.
    // Each list is walked by index up to its size at the start: a callback
    // may add events, which wait for the next pass, and may free any, which
    // are only marked until then. The number run.
    int runDeferred() {
        int ran = 0;
        for (size_t i = 0, n = defers_.size(); i < n; ++i) {
            DeferEvent* d = defers_[i].get();
            if (!d->enabled || d->dead) continue;
            d->cb(&api_, reinterpret_cast<pa_defer_event*>(d), d->userdata);
            ++ran;
        }
        return ran;
    }
    // The descriptors polled or their events changed.
    void changed() {
        if (polling_) stale_ = true;
    }
    void timerSet(uint64_t when) {
        if (polling_ && when < pollUntil_) stale_ = true;
    }
    void wake() const {
        const uint64_t one = 1;
        while (::write(wakeFd_, &one, sizeof(one)) < 0 && errno == EINTR) {
        }
    }

    void run() {
        nameCurrentThread("AudioOutPulse");
        lock();
        while (!stopping_) iterate();
        unlock();
    }

    // One pass, with the lock held except in poll.
    void iterate() {
        reap();
        // Deferred work that is due runs at once, the lock kept: as in the
        // library's loop, a pass that runs it dispatches nothing else, so a
        // poll that would not wait is left to the next pass. Letting the
        // lock go here would only make this thread queue behind a writer
        // that was just woken and now holds it.
        if (runDeferred() > 0) return;
        int64_t waitUs = -1;
        const uint64_t now = wallMicros();
        for (const auto& t : timers_) {
            if (!t->enabled || t->dead) continue;
            const int64_t left = t->when > now ? static_cast<int64_t>(t->when - now) : 0;
            if (waitUs < 0 || left < waitUs) waitUs = left;
        }
        pollfds_.clear();
        polled_.clear();
        pollfds_.push_back(pollfd{wakeFd_, POLLIN, 0});
        for (const auto& e : ios_) {
            if (e->dead) continue;
            pollfds_.push_back(pollfd{e->fd, pollEvents(e->events), 0});
            polled_.push_back(e.get());
        }
        struct timespec wait;
        wait.tv_sec = static_cast<time_t>(waitUs / 1000000);
        wait.tv_nsec = static_cast<long>(waitUs % 1000000 * 1000);
        pollUntil_ = waitUs < 0 ? UINT64_MAX : now + static_cast<uint64_t>(waitUs);
        stale_ = false;
        woken_ = false;
        polling_ = true;
        --depth_;
        mutex_.unlock();
        const int r = ::ppoll(pollfds_.data(), pollfds_.size(), waitUs < 0 ? nullptr : &wait, nullptr);
        mutex_.lock();
        ++depth_;
        polling_ = false;
        if (r < 0) return;
        if (pollfds_[0].revents) {
            uint64_t count = 0;
            while (::read(wakeFd_, &count, sizeof(count)) < 0 && errno == EINTR) {
            }
        }
        // A thread that held the lock meanwhile may have queued work: as the
        // library's own loop does, a pass that runs deferred work leaves the
        // descriptors to the next one, whose poll sees them anew.
        if (runDeferred() > 0) return;
        const uint64_t after = wallMicros();
        for (size_t i = 0, n = timers_.size(); i < n; ++i) {
            TimeEvent* t = timers_[i].get();
            if (!t->enabled || t->dead || t->when > after) continue;
            t->enabled = false;
            struct timeval tv;
            tv.tv_sec = static_cast<time_t>(t->when / 1000000);
            tv.tv_usec = static_cast<suseconds_t>(t->when % 1000000);
            t->cb(&api_, reinterpret_cast<pa_time_event*>(t), &tv, t->userdata);
        }
        for (size_t i = 0; r > 0 && i < polled_.size(); ++i) {
            IoEvent* e = polled_[i];
            const short revents = pollfds_[i + 1].revents;
            if (e->dead || !revents) continue;
            e->cb(&api_, reinterpret_cast<pa_io_event*>(e), e->fd, ioFlags(revents), e->userdata);
        }
    }

    static IoEvent* ioOf(pa_io_event* e) { return reinterpret_cast<IoEvent*>(e); }
    static TimeEvent* timerOf(pa_time_event* e) { return reinterpret_cast<TimeEvent*>(e); }
    static DeferEvent* deferredOf(pa_defer_event* e) { return reinterpret_cast<DeferEvent*>(e); }
    static ThreadLoop* of(pa_mainloop_api* a) { return static_cast<ThreadLoop*>(a->userdata); }

    // Freed at the loop thread's next pass: its poll may still name them.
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
        of(a)->changed();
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
        if (raw->enabled) of(a)->timerSet(raw->when);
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
            reapList(ios_, static_cast<pa_io_event*>(nullptr));
            reapList(timers_, static_cast<pa_time_event*>(nullptr));
            reapList(defers_, static_cast<pa_defer_event*>(nullptr));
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

    std::recursive_mutex mutex_;  // the loop's lock
    // Guarded by the lock: the events, the pass's state and the depth of
    // the lock's holder.
    int depth_ = 0;
    pa_mainloop_api api_{};
    std::vector<std::unique_ptr<IoEvent>> ios_;
    std::vector<std::unique_ptr<TimeEvent>> timers_;
    std::vector<std::unique_ptr<DeferEvent>> defers_;
    bool reapPending_ = false;
    bool stopping_ = false;
    bool polling_ = false;       // the loop thread is in poll, the lock let go
    bool stale_ = false;         // what it polls for changed since
    bool woken_ = false;         // it was woken during this poll
    uint64_t pollUntil_ = 0;     // when that poll ends by itself, wall-clock microseconds
    // The loop thread's own, used in poll without the lock.
    std::vector<pollfd> pollfds_;  // the wake-up descriptor, then those of polled_
    std::vector<IoEvent*> polled_;
    const int wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::thread thread_;
};

// The process's one connection to the sound server, which all its playback
// streams share: the server takes a few dozen connections for the whole
// desktop, and a wall of preview windows holds a stream each. Released with
// its last stream, so an idle client holds none; one that failed (the
// server went away) is replaced at the next open, while the streams still
// on it fail with it.
//
// Threads: the loop's thread "AudioOutPulse" reads the socket and runs the
// callbacks; the outputs call in from their writers' threads (and the
// reconnecting output's), always with the loop's lock held, and the thread
// that lets it go sends what it queued. A thread
// that waits for the server waits on a condition variable of its own under
// that lock, so a request for one stream wakes only that stream's writer.
class PulseConnection {
public:
    // The loop's lock, held while in scope; a lockable for the condition
    // variables that wait under it.
    class Lock {
    public:
        explicit Lock(const PulseConnection& connection) : loop_(*connection.loop_) { lock(); }
        ~Lock() { unlock(); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        void lock() { loop_.lock(); }
        void unlock() { loop_.unlock(); }

    private:
        ThreadLoop& loop_;
    };

    // The connection in use, or a new one when there is none or it failed;
    // null when the library cannot start one.
    static std::shared_ptr<PulseConnection> shared() {
        static std::mutex mutex;  // guards current
        static std::weak_ptr<PulseConnection> current;
        std::lock_guard<std::mutex> lock(mutex);
        std::shared_ptr<PulseConnection> connection = current.lock();
        if (connection && connection->usable()) return connection;
        connection = start();
        current = connection;
        return connection;
    }

    // The thread stops first, so nothing runs beside the teardown; every
    // stream on the context is gone by now.
    ~PulseConnection() {
        loop_->stop();
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
    }
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // With the lock held, as for everything done with the context.
    pa_context* context() const { return context_; }
    // Waits until the server has accepted the connection; false once it
    // failed.
    bool waitReady(Lock& lock) {
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) return true;
            if (!PA_CONTEXT_IS_GOOD(state)) return false;
            changed_.wait(lock);
        }
    }

private:
    PulseConnection() = default;

    static std::shared_ptr<PulseConnection> start() {
        std::shared_ptr<PulseConnection> c(new PulseConnection());
        c->context_ = pa_context_new(c->loop_->api(), "HalvoClient");
        if (!c->context_) return nullptr;
        pa_context_set_state_callback(
            c->context_, [](pa_context*, void* self) { static_cast<PulseConnection*>(self)->changed_.notify_all(); },
            c.get());
        // Before the thread runs, nothing else touches the context.
        if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) return nullptr;
        if (!c->loop_->start()) return nullptr;
        return c;
    }
    // Connecting or connected.
    bool usable() const {
        Lock lock(*this);
        return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_));
    }

    // Goes last: the context's events are freed before it.
    const std::unique_ptr<ThreadLoop> loop_ = std::make_unique<ThreadLoop>();
    // The loop's lock guards the context, every stream on it and what the
    // callbacks signal.
    pa_context* context_ = nullptr;
    std::condition_variable_any changed_;  // the context's state changed
};

// Everything a stream is opened with, kept for the reconnecting output.
struct StreamSetup {
    pa_sample_spec spec{};
    pa_buffer_attr attr{};
    std::string name;
};

// A playback stream on the shared connection. A write hands the stream what
// fits and leaves the rest with the loop thread, whose callback for each
// request of the server takes the next bytes from the writer's buffer; the
// writer wakes once its piece is taken whole, not at every request, and the
// loop thread sends what it took at once. A blocked write, a read of the
// position before the server's first report and a drain wait on the
// stream's own condition variable, which the loop thread's callbacks for
// this stream signal. The objects may move to another thread between calls
// (the reconnecting output opens them on its own), never be used by two at
// once.
class PulseOutput final : public AudioOutput {
public:
    // Null when no server answers or the stream is refused.
    static std::unique_ptr<PulseOutput> open(const PcmFormat& format, const StreamSetup& setup) {
        std::shared_ptr<PulseConnection> connection = PulseConnection::shared();
        if (!connection) return nullptr;
        std::unique_ptr<PulseOutput> out(new PulseOutput(format, std::move(connection)));
        if (!out->connect(setup)) return nullptr;
        return out;
    }

    // Once the callbacks are off, under the lock, the loop thread no longer
    // knows this object.
    ~PulseOutput() override {
        if (!stream_) return;
        PulseConnection::Lock lock(*connection_);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_set_latency_update_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }

    bool write(const void* data, size_t bytes) override {
        PulseConnection::Lock lock(*connection_);
        pending_ = static_cast<const uint8_t*>(data);
        pendingBytes_ = bytes;
        writeFailed_ = false;
        feed();
        const bool taken = waitUntil(lock, [this] { return pendingBytes_ == 0 || writeFailed_; });
        // The buffer is the caller's again: the loop thread lets go of it.
        pending_ = nullptr;
        pendingBytes_ = 0;
        if (!taken || writeFailed_) return false;
        written_ += bytes;
        return true;
    }

    uint64_t playedBytes() override {
        PulseConnection::Lock lock(*connection_);
        pa_usec_t latency = 0;
        int negative = 0;
        // Once the connection has failed there is no report to read: the
        // position stays where the listener last was.
        if (!good()) return heard_;
        // Before the server's first timing report there is nothing to read;
        // it was asked for when the stream opened.
        while (pa_stream_get_latency(stream_, &latency, &negative) < 0) {
            if (pa_context_errno(connection_->context()) != PA_ERR_NODATA || !good()) return heard_;
            changed_.wait(lock);
        }
        if (negative) latency = 0;
        const uint64_t queued = latency * format_.sampleRate / 1000000 * format_.bytesPerFrame();
        heard_ = std::max(heard_, queued >= written_ ? 0 : written_ - queued);
        return heard_;
    }

    // The server went away or dropped the stream; nothing written from now
    // on is played.
    bool failed() const {
        PulseConnection::Lock lock(*connection_);
        return !good();
    }

    bool drain() override {
        PulseConnection::Lock lock(*connection_);
        Outcome drained{this};
        if (!await(lock, pa_stream_drain(stream_, settle, &drained), drained)) return false;
        // The position is read from the server's last timing report, which
        // may predate the drain: a fresh one makes it say what was played.
        Outcome updated{this};
        await(lock, pa_stream_update_timing_info(stream_, settle, &updated), updated);
        return true;
    }

    const char* kind() const override { return "pulse"; }

private:
    PulseOutput(const PcmFormat& format, std::shared_ptr<PulseConnection> connection)
        : AudioOutput(format), connection_(std::move(connection)) {}

    // An operation on the stream, settled by the loop thread.
    struct Outcome {
        PulseOutput* self;
        bool done = false;
        int success = 0;
    };
    static void settle(pa_stream*, int success, void* user) {
        auto* outcome = static_cast<Outcome*>(user);
        outcome->done = true;
        outcome->success = success;
        outcome->self->changed_.notify_all();
    }
    static void wake(pa_stream*, void* self) { static_cast<PulseOutput*>(self)->changed_.notify_all(); }
    // The server asked for more: the writer waiting with its piece wakes
    // only once the piece is taken whole (or the stream refused it).
    static void onRequest(pa_stream*, size_t, void* self) {
        auto* out = static_cast<PulseOutput*>(self);
        if (out->pendingBytes_ == 0) return;
        out->feed();
        if (out->pendingBytes_ == 0 || out->writeFailed_) out->changed_.notify_all();
    }
    // Hands the stream as much of the pending piece as it has room for.
    void feed() {
        while (pendingBytes_ > 0) {
            const size_t room = pa_stream_writable_size(stream_);
            if (room == 0) return;
            const size_t n = room == static_cast<size_t>(-1) ? 0 : std::min(room, pendingBytes_);
            if (n == 0 || pa_stream_write(stream_, pending_, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                writeFailed_ = true;
                return;
            }
            pending_ += n;
            pendingBytes_ -= n;
        }
    }

    bool connect(const StreamSetup& setup) {
        PulseConnection::Lock lock(*connection_);
        if (!connection_->waitReady(lock)) return false;
        stream_ = pa_stream_new(connection_->context(), setup.name.c_str(), &setup.spec, nullptr);
        if (!stream_) return false;
        pa_stream_set_state_callback(stream_, wake, this);
        pa_stream_set_write_callback(stream_, onRequest, this);
        pa_stream_set_latency_update_callback(stream_, wake, this);
        // Interpolated timing with its automatic updates: the position reads
        // between the server's reports without asking it each time.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_ADJUST_LATENCY |
                                                          PA_STREAM_AUTO_TIMING_UPDATE);
        if (pa_stream_connect_playback(stream_, nullptr, &setup.attr, flags, nullptr, nullptr) < 0) return false;
        return waitUntil(lock, [this] { return pa_stream_get_state(stream_) == PA_STREAM_READY; });
    }

    // With the lock held. A failed connection fails its streams as well.
    bool good() const {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(connection_->context()))) return false;
        return !stream_ || PA_STREAM_IS_GOOD(pa_stream_get_state(stream_));
    }
    // Waits under the lock until `done`; false once the connection or the
    // stream has failed.
    template <typename Done>
    bool waitUntil(PulseConnection::Lock& lock, Done done) {
        while (!done()) {
            if (!good()) return false;
            changed_.wait(lock);
        }
        return true;
    }
    // False when the operation could not start, the stream failed first or
    // the server refused it.
    bool await(PulseConnection::Lock& lock, pa_operation* op, const Outcome& outcome) {
        if (!op) return false;
        const bool settled = waitUntil(lock, [&] { return outcome.done; });
        if (!settled) pa_operation_cancel(op);
        pa_operation_unref(op);
        return settled && outcome.success;
    }

    const std::shared_ptr<PulseConnection> connection_;  // shared with the other streams, outlives this one's
    // Guarded by the connection's lock: the stream, the piece a write is
    // handing over and what the loop thread's callbacks for it signal.
    pa_stream* stream_ = nullptr;
    const uint8_t* pending_ = nullptr;  // the writer's, while it waits in write()
    size_t pendingBytes_ = 0;
    bool writeFailed_ = false;             // the stream refused part of the piece
    std::condition_variable_any changed_;  // the stream's state, the piece, timing or an operation
    uint64_t heard_ = 0;                   // the writer's own: the furthest position read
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
