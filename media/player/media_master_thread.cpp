#include "media/player/media_master_thread.h"

#include <algorithm>
#include <chrono>

#include "media/player/player.h"
#include "media/transport/net_device_service.h"
#include "util/container/callback_message.h"
#include "util/log/log.h"
#include "util/threads/thread_name.h"

namespace kmedia::player {

namespace {
constexpr const char* kTag = "MasterThread";
using kmedia::transport::NetDeviceService;
}  // namespace

std::atomic<MediaMasterThread*> MediaMasterThread::instance_{nullptr};
std::mutex MediaMasterThread::instanceMutex_;

MediaMasterThread* MediaMasterThread::instance() {
    if (MediaMasterThread* existing = instance_.load(std::memory_order_acquire)) return existing;
    std::lock_guard<std::mutex> lock(instanceMutex_);
    if (MediaMasterThread* existing = instance_.load(std::memory_order_acquire)) return existing;
    // The thread's passes run the device media service, a static of its
    // own. A process that ends without the shutdown's destroy (a tool, a
    // test, an early exit) would have the thread running on into the
    // service's destruction: the service is made first, so that the stop
    // below, made after it, ends and joins the thread before the service goes.
    NetDeviceService& service = NetDeviceService::instance();
    struct StopAtExit {
        ~StopAtExit() {
            // Exit called on the thread itself cannot join it.
            MediaMasterThread* running = instance_.load();
            if (running && running->thread_ && running->thread_->get_id() == std::this_thread::get_id()) return;
            destroy();
        }
    };
    static StopAtExit stopAtExit;
    auto* made = new MediaMasterThread();
    // Before the thread starts and before anything can post to the service.
    if (!NetDeviceService::hasOwnThread()) service.setWakeEvent(made->wakeEvent_);
    made->start();
    kutil::Log::print(kutil::Log::Debug, kTag, "MasterThread start!");
    instance_.store(made, std::memory_order_release);
    return made;
}

void MediaMasterThread::destroy() {
    std::lock_guard<std::mutex> lock(instanceMutex_);
    MediaMasterThread* existing = instance_.exchange(nullptr);
    if (!existing) return;
    existing->stop();
    delete existing;
    kutil::Log::print(kutil::Log::Debug, kTag, "MasterThread destroy!");
}

MediaMasterThread::MediaMasterThread() : wakeEvent_(kutil::threads::Semaphore::create()) {
    queue_.setNotEmptySemaphore(wakeEvent_);
}

MediaMasterThread::~MediaMasterThread() {
    if (thread_) stop();
    players_.clear();
}

void MediaMasterThread::start() {
    if (thread_) {
        kutil::Log::print(kutil::Log::Debug, kTag, "MasterThread already running");
        return;
    }
    running_ = true;
    thread_ = std::make_unique<std::thread>([this] { run(); });
}

void MediaMasterThread::stop() {
    if (!thread_) {
        kutil::Log::print(kutil::Log::Debug, kTag, "MasterThread already stopped");
        return;
    }
    running_ = false;
    wakeEvent_->notifyOne();
    thread_->join();
    thread_.reset();
    kutil::Log::print(kutil::Log::Debug, kTag, "MasterThread stopped");
}

bool MediaMasterThread::startPlayer(const std::shared_ptr<Player>& player) {
    auto message = kutil::container::CallbackMessage::create();
    message->callback = [this, player](std::shared_ptr<kutil::container::Message>) { addPlayer(player); };
    if (!queue_.push(std::move(message))) {
        kutil::Log::print(kutil::Log::Debug, kTag, "MasterThread: enqueue start player[%p] failed",
                          static_cast<void*>(player.get()));
        return false;
    }
    return true;
}

void MediaMasterThread::addPlayer(const std::shared_ptr<Player>& player) {
    if (!player) return;
    for (const Driven& held : players_) {
        if (held.player == player) {
            kutil::Log::print(kutil::Log::Debug, kTag, "MasterThread:Player[%p] already running",
                              static_cast<void*>(player.get()));
            return;
        }
    }
    // A player started again keeps the semaphore its parts were given the
    // first time, which they still signal.
    std::shared_ptr<kutil::threads::Semaphore> own = player->wakeEvent();
    if (!own || own->forward != wakeEvent_) {
        own = kutil::threads::Semaphore::create();
        own->forward = wakeEvent_;
    }
    player->setWakeEvent(own);
    Driven driven;
    driven.player = player;
    driven.wake = std::move(own);
    players_.push_back(std::move(driven));
    kutil::Log::print(kutil::Log::Debug, kTag, "MasterThread:#########Start player:%p, size=%d",
                      static_cast<void*>(player.get()), static_cast<int>(players_.size()));
}

void MediaMasterThread::run() {
    kutil::threads::setThreadName("MediaMasterThread");
    kutil::Log::print(kutil::Log::Debug, kTag, "MasterThread start running");
    uint64_t direct = wakeEvent_->directSignalCount();
    bool first = true;
    while (running_) {
        const uint64_t directNow = wakeEvent_->directSignalCount();
        runPass(first || directNow != direct);
        direct = directNow;
        first = false;
        const auto now = std::chrono::steady_clock::now();
        const int64_t wake = std::min(wakeTime(now), kLongestSleepMs);
        const auto deadline = now + std::chrono::milliseconds(wake);
        // The idle test takes the players' output locks, which their writers
        // hold while they notify: it runs outside the semaphore's mutex, and
        // a post after the count was read cuts the sleep short.
        const uint64_t seen = wakeEvent_->signalCount();
        if (settle()) wakeEvent_->waitForSignalAfter(seen, deadline);
    }
}

void MediaMasterThread::runPass(bool everyone) {
    auto run = [](std::shared_ptr<kutil::container::Message> message) {
        auto* call = dynamic_cast<kutil::container::CallbackMessage*>(message.get());
        if (call && call->callback) {
            call->invoke();
        } else {
            kutil::Log::print(kutil::Log::Error, kTag, "Unknown msg handle msg, seq:%d",
                              message ? static_cast<int>(message->seqNum) : -1);
        }
    };
    while (queue_.popAll(run) > 0) {
    }
    const bool service = !NetDeviceService::hasOwnThread();
    auto servicePassAt = std::chrono::steady_clock::now();
    const auto now = servicePassAt;
    if (service) NetDeviceService::instance().processOnce();
    for (size_t i = 0; i < players_.size();) {
        Driven& driven = players_[i];
        // Found idle, not signalled since and not due: as if the thread slept.
        driven.ran = everyone || !driven.idle || now >= driven.due || driven.wake->signalCount() != driven.seen;
        if (!driven.ran) {
            ++i;
            continue;
        }
        const bool done = driven.player->processOnce();
        // A pass in which many players set up their decoders and displays
        // may take seconds; the device connections are read only in the
        // service's passes, and one left unread that long gives up. So the
        // service gets another pass between players once it is due.
        if (service && std::chrono::steady_clock::now() - servicePassAt >= std::chrono::milliseconds(kServiceGapMs)) {
            servicePassAt = std::chrono::steady_clock::now();
            NetDeviceService::instance().processOnce();
        }
        if (!done) {
            ++i;
            continue;
        }
        std::shared_ptr<Player> finished = std::move(players_[i].player);
        players_.erase(players_.begin() + static_cast<std::ptrdiff_t>(i));
        kutil::Log::print(kutil::Log::Debug, kTag, "#########Finish one player:%p, player num:%d",
                          static_cast<void*>(finished.get()), static_cast<int>(players_.size()));
    }
}

int64_t MediaMasterThread::wakeTime(std::chrono::steady_clock::time_point now) {
    int64_t wake = 2147483647;
    for (Driven& driven : players_) {
        const int64_t own = std::clamp<int64_t>(driven.player->nextWakeTime(), 0, kLongestSleepMs);
        driven.due = now + std::chrono::milliseconds(own);
        wake = std::min(wake, own);
    }
    if (!NetDeviceService::hasOwnThread()) wake = std::min(wake, NetDeviceService::instance().nextWakeTime());
    return std::max<int64_t>(wake, 0);
}

bool MediaMasterThread::settle() {
    if (!running_) return false;
    bool idle = true;
    for (Driven& driven : players_) {
        // The count before the look, as the thread's own before its sleep.
        const uint64_t count = driven.wake->signalCount();
        // Left out of the pass and still not signalled: still idle, and its
        // idle test already announced that its driver may sleep.
        if (!driven.ran && count == driven.seen) continue;
        driven.seen = count;
        driven.idle = driven.player->isIdle();
        idle = idle && driven.idle;
    }
    if (!idle || queue_.size() != 0) return false;
    return NetDeviceService::hasOwnThread() || NetDeviceService::instance().isIdle();
}

}  // namespace kmedia::player
