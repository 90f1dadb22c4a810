#pragma once

#include <atomic>
#include <chrono>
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
// no thread: one pass runs the start messages, the service and the players
// (the service again between players when it is due); then the thread
// sleeps on one semaphore until a post, a start or the smallest wake time
// of them all.
//
// Each player signals a semaphore of its own, which passes every signal on
// to the thread's. A pass runs the players that were signalled since they
// were last found idle, that were not idle, or whose wake time has come;
// one that was found idle and has heard nothing since has nothing to do,
// as when the thread sleeps. A signal that came to the thread's semaphore
// directly (a start, the service, a stop) runs every player. With a grid of
// live windows each picture wakes the thread a few times for one player;
// every pass ran all the others too.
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
    // A player driven by the thread; the master thread's alone.
    struct Driven {
        std::shared_ptr<Player> player;
        std::shared_ptr<kutil::threads::Semaphore> wake;  // the player's own, forwarded to wakeEvent_
        uint64_t seen = 0;   // wake's count when the player was last looked at
        bool idle = false;   // whether it was idle then
        bool ran = true;     // whether the last pass ran it
        std::chrono::steady_clock::time_point due;  // when its own wake time comes
    };

    // `everyone`: run every player, else only those that may have work.
    void runPass(bool everyone);
    int64_t wakeTime(std::chrono::steady_clock::time_point now);
    // Notes every player's count and idleness; whether the thread may sleep.
    bool settle();
    void addPlayer(const std::shared_ptr<Player>& player);

    static std::atomic<MediaMasterThread*> instance_;
    static std::mutex instanceMutex_;

    std::unique_ptr<std::thread> thread_;
    std::atomic<bool> running_{false};
    std::shared_ptr<kutil::threads::Semaphore> wakeEvent_;
    kutil::container::LinkQueue<std::shared_ptr<kutil::container::Message>> queue_{kQueueCapacity, true};
    std::vector<Driven> players_;  // master thread only
};

}  // namespace kmedia::player
