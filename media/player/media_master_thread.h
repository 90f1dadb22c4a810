#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "util/container/link_queue.h"
#include "util/container/message.h"
#include "util/threads/semaphore.h"

namespace kmedia::player {

class Player;

// The one process-wide thread ("MediaMasterThread") that drives every player
// without a thread of its own, and the device media service while that has
// no thread: one pass runs the start messages, the service and every
// player (the service again between players when it is due); then the
// thread sleeps on one semaphore until a post, a start or the smallest wake
// time of them all.
//
// Threads: startPlayer, instance and destroy from any thread; players_ is
// the master thread's alone. The instance mutex guards creation and
// destruction; the published pointer is read without it.
class MediaMasterThread {
public:
    static constexpr int kQueueCapacity = 32;
    static constexpr int64_t kLongestSleepMs = 86400000;  // one day
    // Inside a pass the device media service gets a pass of its own between
    // two players once this long has gone by since its last one (as often
    // as a device session looks at its receive ring).
    static constexpr int64_t kServiceGapMs = 5;

    static MediaMasterThread* instance();
    static void destroy();

    ~MediaMasterThread();
    MediaMasterThread(const MediaMasterThread&) = delete;
    MediaMasterThread& operator=(const MediaMasterThread&) = delete;

    void start();
    void stop();
    // False, with the log line, when 32 start messages wait already.
    bool startPlayer(const std::shared_ptr<Player>& player);

    const std::shared_ptr<kutil::threads::Semaphore>& wakeEvent() const { return wakeEvent_; }

private:
    MediaMasterThread();
    void run();
    void runPass();
    int64_t wakeTime();
    bool canSleep();
    void addPlayer(const std::shared_ptr<Player>& player);

    static std::atomic<MediaMasterThread*> instance_;
    static std::mutex instanceMutex_;

    std::unique_ptr<std::thread> thread_;
    std::atomic<bool> running_{false};
    std::shared_ptr<kutil::threads::Semaphore> wakeEvent_;
    kutil::container::LinkQueue<std::shared_ptr<kutil::container::Message>> queue_{kQueueCapacity, true};
    std::vector<std::shared_ptr<Player>> players_;  // master thread only
};

}  // namespace kmedia::player
