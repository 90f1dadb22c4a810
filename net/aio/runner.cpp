#include "net/aio/runner.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <system_error>
#include <type_traits>
#include <vector>

#include <event2/dns.h>
#include <event2/event.h>
#include <event2/util.h>
#include <openssl/crypto.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "net/aio/aio_error.h"
#include "net/utils/event_release.h"
#include "util/log/log.h"
#include "util/threads/thread_name.h"

namespace knet::aio {

namespace {
constexpr const char* kTag = "AIO";

// The wakes that posts on this thread left to the end of the outermost
// WakeLater in scope: each loop's, once. The list is made by the first held
// wake and freed when the outermost scope ends, so that the thread-local is
// trivially destructible: a thread-local with a destructor registers it on
// the thread's first use, under the dynamic loader's lock, and a library
// load on another thread (the GL driver's, as the program starts) then held
// back the first request a thread sent.
struct LaterWakes {
    int depth = 0;
    std::vector<std::shared_ptr<void>>* loops = nullptr;
};
static_assert(std::is_trivially_destructible<LaterWakes>::value, "registers no destructor per thread");
thread_local LaterWakes laterWakes;

// Name servers from the system configuration, no pending event while there
// is no request, and no local-host server when the system lists none.
constexpr int kDnsBaseFlags = EVDNS_BASE_INITIALIZE_NAMESERVERS | EVDNS_BASE_DISABLE_WHEN_INACTIVE |
                              EVDNS_BASE_NAMESERVERS_NO_DEFAULT;
}  // namespace

// What the runner thread works on. Shared by the Runner and its thread, so
// that a thread that outlives a stop deadline still has its bases and frees
// them when it ends.
struct Runner::Loop {
    event_base* base = nullptr;
    evdns_base* dnsBase = nullptr;
    // Read on the loop thread when wakeFd turns readable, or activated by
    // the loop thread itself; runs the queued tasks.
    event* taskEvent = nullptr;
    // A timer of the loop thread's own that runs `late` two turns of the
    // loop after the first of them was queued (see postLate).
    event* lateEvent = nullptr;
    int lateTurns = 0;
    // Only the loop thread touches these (and the loop's end).
    std::vector<std::function<void()>> late;
    // Written by a post that found no wake due. A poster wakes the loop
    // by this write alone, after it let go of tasksMutex and without the
    // base's lock: activating the event from another thread takes that lock
    // and wakes the loop while holding it, so the woken loop blocked on it at
    // once (one more futex round per post).
    int wakeFd = -1;
    std::atomic<std::thread::id> threadId{};
    std::atomic<bool> stopRequested{false};

    // Guards paused, finished and the waits on wakeup.
    std::mutex mutex;
    std::condition_variable wakeup;
    bool paused = false;
    bool finished = false;

    // Guards tasks and wakeDue.
    std::mutex tasksMutex;
    std::deque<std::function<void()>> tasks;
    // A wake was written (or is about to be) for what tasks holds, or a pass
    // is due anyway; cleared when a pass finds tasks empty. A poster that
    // finds it clear writes wakeFd; a WakeLater's held wake leaves it clear,
    // so that posts from other threads are not held up by it.
    bool wakeDue = false;

    ~Loop() {
        // Tasks the thread did not run may hold the last reference to what
        // has events on this base (a connection's context and its timers):
        // they go while the base is still there.
        for (;;) {
            std::deque<std::function<void()>> left;
            {
                std::lock_guard<std::mutex> lock(tasksMutex);
                if (tasks.empty()) break;
                left.swap(tasks);
            }
        }
        // What late tasks hold goes while the base is still there, too.
        late.clear();
        utils::freeEvent(&lateEvent);
        utils::freeEvent(&taskEvent);
        utils::closeSocket(&wakeFd);
        utils::freeDnsBase(&dnsBase);
        utils::freeEventBase(&base);
    }

    // Runs queued tasks one at a time. After a task that broke the loop
    // (a stop or a pause) the rest wait for the next pass of the loop, so
    // nothing runs on a paused runner.
    static void runTasks(evutil_socket_t, short, void* arg) {
        auto* loop = static_cast<Loop*>(arg);
        // Cleared before the queue is looked at: a post after this read
        // writes again (or finds the queue non-empty and is taken below).
        uint64_t count = 0;
        while (::read(loop->wakeFd, &count, sizeof(count)) < 0 && errno == EINTR) {
        }
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard<std::mutex> lock(loop->tasksMutex);
                if (loop->tasks.empty()) {
                    loop->wakeDue = false;
                    return;
                }
                task = std::move(loop->tasks.front());
                loop->tasks.pop_front();
            }
            task();
            if (event_base_got_break(loop->base)) {
                std::lock_guard<std::mutex> lock(loop->tasksMutex);
                if (loop->tasks.empty()) {
                    // No pass is due: the next post must wake the loop (a
                    // paused runner's, once it is resumed).
                    loop->wakeDue = false;
                } else {
                    event_active(loop->taskEvent, EV_TIMEOUT, 0);
                }
                return;
            }
        }
    }

    // The late timer: the first turn after the tasks that queued work
    // serves the events due by then (a connect posted beside a close
    // becomes writable), the second the callbacks those events deferred;
    // only then does the late work run.
    static void runLate(evutil_socket_t, short, void* arg) {
        auto* loop = static_cast<Loop*>(arg);
        if (++loop->lateTurns < 2) {
            loop->addLateTimer();
            return;
        }
        loop->lateTurns = 0;
        std::vector<std::function<void()>> batch;
        batch.swap(loop->late);
        for (auto& task : batch) task();
    }

    // On the loop thread.
    void queueLate(std::function<void()> task) {
        late.push_back(std::move(task));
        if (late.size() == 1) {
            lateTurns = 0;
            addLateTimer();
        }
    }

    void addLateTimer() {
        const timeval now{0, 0};
        if (event_add(lateEvent, &now) != 0) {
            // Without its timer the work runs at once rather than never.
            lateTurns = 2;
            event_active(lateEvent, EV_TIMEOUT, 0);
        }
    }

    // Queues `task`; true when the loop is to be woken for it. `writing`:
    // the caller writes the wake at once (others need not).
    bool push(std::function<void()> task, bool writing) {
        std::lock_guard<std::mutex> lock(tasksMutex);
        const bool wake = !wakeDue;
        if (writing) wakeDue = true;
        tasks.push_back(std::move(task));
        return wake;
    }

    void wake() {
        const uint64_t one = 1;
        while (::write(wakeFd, &one, sizeof(one)) < 0 && errno == EINTR) {
        }
    }

    // Wakes the loop whatever the queue held: a stop must not wait for a
    // wake that a WakeLater holds back.
    void enqueue(std::function<void()> task) {
        push(std::move(task), true);
        wake();
    }
};

Runner::Runner() = default;

Runner::~Runner() {
    stop();
    stopThread();
}

kutil::ErrorHolder Runner::start(const std::string& threadName) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_) return kutil::makeError(error::kNotSupported);

    auto loop = std::make_shared<Loop>();
    event_config* config = event_config_new();
    if (config) {
        event_config_set_num_cpus_hint(config, 1);
        loop->base = event_base_new_with_config(config);
        event_config_free(config);
    }
    if (!loop->base) {
        kutil::Log::print(kutil::Log::Warning, kTag,
                          "Not support the feature when new event base, Runner %p\n",
                          static_cast<void*>(this));
        loop->base = event_base_new();
        if (!loop->base) {
            kutil::Log::print(kutil::Log::Error, kTag, "Create event base error, Runner %p\n",
                              static_cast<void*>(this));
            return kutil::makeError(error::kNotSupported);
        }
    }
    loop->dnsBase = evdns_base_new(loop->base, kDnsBaseFlags);
    if (!loop->dnsBase) {
        kutil::Log::print(kutil::Log::Error, kTag, "Create dns base error, Runner %p\n",
                          static_cast<void*>(this));
        return kutil::makeError(error::kNotSupported);
    }
    loop->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (loop->wakeFd < 0) {
        kutil::Log::print(kutil::Log::Error, kTag, "Create task wake-up error, Runner %p\n",
                          static_cast<void*>(this));
        return kutil::makeError(error::kNotSupported);
    }
    loop->taskEvent = event_new(loop->base, loop->wakeFd, EV_READ | EV_PERSIST, &Loop::runTasks, loop.get());
    if (!loop->taskEvent || event_add(loop->taskEvent, nullptr) != 0) {
        kutil::Log::print(kutil::Log::Error, kTag, "Create event base error, Runner %p\n",
                          static_cast<void*>(this));
        return kutil::makeError(error::kNotSupported);
    }
    loop->lateEvent = evtimer_new(loop->base, &Loop::runLate, loop.get());
    if (!loop->lateEvent) {
        kutil::Log::print(kutil::Log::Error, kTag, "Create event base error, Runner %p\n",
                          static_cast<void*>(this));
        return kutil::makeError(error::kNotSupported);
    }
    try {
        thread_ = std::make_unique<std::thread>(&Runner::run, loop, threadName,
                                                static_cast<const void*>(this));
    } catch (const std::system_error& e) {
        kutil::Log::print(kutil::Log::Error, kTag, "Runner %p thread not started: %s\n",
                          static_cast<void*>(this), e.what());
        return kutil::makeError(error::kNotSupported);
    }
    loop->threadId.store(thread_->get_id());
    loop_ = loop;
    base_.store(loop->base, std::memory_order_release);
    dnsBase_.store(loop->dnsBase, std::memory_order_release);
    name_ = threadName;
    state_ = kRunning;
    return nullptr;
}

void Runner::breakLoop(const std::shared_ptr<Loop>& loop) {
    event_base* base = loop->base;
    // A plain loop break is forgotten when it comes before the thread has
    // entered the loop; a queued task is not.
    loop->enqueue([base] { event_base_loopbreak(base); });
}

void Runner::stop() {
    std::shared_ptr<Loop> loop;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        loop = loop_;
    }
    if (loop) {
        loop->stopRequested.store(true);
        breakLoop(loop);
    }
    state_ = kToStop;
    resume();
}

void Runner::stopThread() {
    endThread(std::chrono::steady_clock::now() + std::chrono::milliseconds(stopDeadlineMs_.load()));
    std::shared_ptr<Loop> loop;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        loop.swap(loop_);
    }
    // Frees the bases, unless a thread stuck in a callback still holds them:
    // it frees them when it ends.
    loop.reset();
    instanceCount_ = 0;
    idleSince_ = 0;
    state_ = kStopped;
}

void Runner::endThread(std::chrono::steady_clock::time_point deadline) {
    std::shared_ptr<Loop> loop;
    std::unique_ptr<std::thread> thread;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        loop = loop_;
        thread.swap(thread_);
        base_.store(nullptr, std::memory_order_release);
        dnsBase_.store(nullptr, std::memory_order_release);
    }
    if (!loop) return;
    loop->stopRequested.store(true);
    breakLoop(loop);
    {
        std::lock_guard<std::mutex> lock(loop->mutex);
        loop->paused = false;
    }
    loop->wakeup.notify_all();
    if (!thread || !thread->joinable()) return;
    bool finished = false;
    const bool ownThread = thread->get_id() == std::this_thread::get_id();
    if (!ownThread) {
        std::unique_lock<std::mutex> lock(loop->mutex);
        finished = loop->wakeup.wait_until(lock, deadline, [&] { return loop->finished; });
    }
    if (finished) {
        thread->join();
        return;
    }
    // Stopped from its own thread, or stuck in a callback: the thread ends by
    // itself and its Loop frees the bases then.
    if (!ownThread) {
        kutil::Log::print(kutil::Log::Error, kTag, "Runner %p [%s] did not stop within %lld ms\n",
                          static_cast<void*>(this), name_.c_str(),
                          static_cast<long long>(stopDeadlineMs_.load()));
    }
    thread->detach();
}

int64_t Runner::releaseInstance(int64_t nowMs) {
    if (instanceCount_ > 0) --instanceCount_;
    if (instanceCount_ == 0) idleSince_ = nowMs;
    return instanceCount_;
}

void Runner::pause() {
    std::shared_ptr<Loop> loop;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        loop = loop_;
    }
    if (!loop) return;
    std::lock_guard<std::mutex> lock(loop->mutex);
    if (loop->paused) return;
    loop->paused = true;
    breakLoop(loop);
}

void Runner::resume() {
    std::shared_ptr<Loop> loop;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        loop = loop_;
    }
    if (!loop) return;
    std::lock_guard<std::mutex> lock(loop->mutex);
    if (!loop->paused) return;
    loop->paused = false;
    loop->wakeup.notify_all();
}

bool Runner::post(std::function<void()> task) {
    std::shared_ptr<Loop> loop;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        loop = loop_;
    }
    if (!loop || loop->stopRequested.load()) return false;
    const bool holding = laterWakes.depth > 0;
    if (!loop->push(std::move(task), !holding)) return true;
    if (!holding) {
        loop->wake();
        return true;
    }
    if (!laterWakes.loops) laterWakes.loops = new std::vector<std::shared_ptr<void>>;
    for (const auto& held : *laterWakes.loops) {
        if (held == loop) return true;
    }
    laterWakes.loops->push_back(std::move(loop));
    return true;
}

bool Runner::postLate(std::function<void()> task) {
    std::shared_ptr<Loop> loop;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        loop = loop_;
    }
    if (!loop) return false;
    Loop* raw = loop.get();
    // The task is the loop's (run by its thread or dropped with it), so the
    // bare pointer stays good while it can run.
    return post([raw, task = std::move(task)]() mutable { raw->queueLate(std::move(task)); });
}

Runner::WakeLater::WakeLater() { ++laterWakes.depth; }

Runner::WakeLater::~WakeLater() {
    if (--laterWakes.depth == 0) wakeNow();
}

void Runner::WakeLater::wakeNow() {
    const std::unique_ptr<std::vector<std::shared_ptr<void>>> loops(laterWakes.loops);
    laterWakes.loops = nullptr;
    if (!loops) return;
    for (const auto& held : *loops) static_cast<Loop*>(held.get())->wake();
}

bool Runner::isCurrentThread() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return loop_ && loop_->threadId.load() == std::this_thread::get_id();
}

void Runner::run(std::shared_ptr<Loop> loop, std::string threadName, const void* self) {
    kutil::threads::setThreadName(threadName.c_str());
    while (!loop->stopRequested.load()) {
        int result = event_base_loop(loop->base, EVLOOP_NO_EXIT_ON_EMPTY);
        if (result < 0) {
            int err = EVUTIL_SOCKET_ERROR();
            kutil::Log::print(kutil::Log::Error, kTag,
                              "Runner %p event_base_loop break, return: %d. Err[%d: %s]\n", self,
                              result, err, evutil_socket_error_to_string(err));
        }
        std::unique_lock<std::mutex> lock(loop->mutex);
        if (loop->paused && !loop->stopRequested.load()) {
            kutil::Log::print(kutil::Log::Debug, kTag, "[background]event_base_loop break, but pause %p\n",
                              self);
            loop->wakeup.wait(lock, [&] { return !loop->paused || loop->stopRequested.load(); });
            kutil::Log::print(kutil::Log::Debug, kTag,
                              "[background]event_base_loop break, but pause and restart %p\n", self);
        }
    }
    // The thread's TLS state (error queue, random generators) goes with it.
    OPENSSL_thread_stop();
    std::lock_guard<std::mutex> lock(loop->mutex);
    loop->finished = true;
    loop->wakeup.notify_all();
}

}  // namespace knet::aio
