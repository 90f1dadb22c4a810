// The media master thread driving players without threads of their own:
// its bounded start queue, the players' finish, and 64 players playing
// files at once on the one thread.

#include "media/player/media_master_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "media/player/player.h"
#include "media/transport/net_device_service.h"
#include "tests/media/player/player_play_support.h"
#include "tests/support/fresh_process.h"
#include "tests/support/log_capture.h"
#include "util/container/callback_message.h"

namespace {

using halvo::test::LogCapture;
using halvo::test::TempDir;
using halvo::test::player::makeClip;
using halvo::test::player::PlayStage;
using halvo::test::player::StatusRecorder;
using kmedia::player::MediaMasterThread;
using kmedia::player::Player;
using kmedia::player::PlayParams;

// A player whose passes the test can hold, and that counts them.
class HeldPlayer : public Player {
public:
    HeldPlayer() : Player(false) {}

    bool processOnce() override {
        std::unique_lock<std::mutex> lock(mutex_);
        ++passes_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_; });
        return finished_;
    }
    void hold(bool on) {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = on;
        changed_.notify_all();
    }
    void finish() {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
        held_ = false;
        changed_.notify_all();
    }
    bool waitPasses(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return passes_ >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int passes_ = 0;
    bool held_ = false;
    bool finished_ = false;
};

TEST(MediaMasterThread, RefusesTheThirtyThirdWaitingStartAndDropsFinishedPlayers) {
    MediaMasterThread* master = MediaMasterThread::instance();
    ASSERT_NE(master, nullptr);
    EXPECT_EQ(MediaMasterThread::instance(), master);
    auto blocker = std::make_shared<HeldPlayer>();
    blocker->hold(true);
    ASSERT_TRUE(master->startPlayer(blocker));
    // The thread is inside the blocker's pass: starts wait in the queue.
    ASSERT_TRUE(blocker->waitPasses(1));
    std::vector<std::shared_ptr<HeldPlayer>> waiting;
    for (int i = 0; i < MediaMasterThread::kQueueCapacity; ++i) {
        waiting.push_back(std::make_shared<HeldPlayer>());
        EXPECT_TRUE(master->startPlayer(waiting.back())) << i;
    }
    LogCapture log;
    auto refused = std::make_shared<HeldPlayer>();
    EXPECT_FALSE(master->startPlayer(refused));
    EXPECT_NE(log.take().find("MasterThread: enqueue start player[" ), std::string::npos);
    // A second start of a player already driven is only logged.
    EXPECT_FALSE(master->startPlayer(blocker)) << "the queue is still full";
    for (auto& p : waiting) p->finish();
    blocker->finish();
    // Every waiting player runs a pass, reports finished and is dropped;
    // the refused one never ran.
    for (auto& p : waiting) EXPECT_TRUE(p->waitPasses(1));
    MediaMasterThread::destroy();
    EXPECT_EQ(refused.use_count(), 1);
    for (auto& p : waiting) EXPECT_EQ(p.use_count(), 1);
    MediaMasterThread::destroy();  // nothing left to destroy
}

// A player whose every pass runs `step` on the master thread; it finishes
// once told to.
class StepPlayer : public Player {
public:
    explicit StepPlayer(std::function<void()> step) : Player(false), step_(std::move(step)) {}
    bool processOnce() override {
        step_();
        return done.load();
    }
    std::atomic<bool> done{false};

private:
    std::function<void()> step_;
};

// A slow player (decoders and a display set up in one pass, say) does not
// hold the device media service for the rest of the pass: what reaches the
// service during the slow player's pass has run before the next player's.
TEST(MediaMasterThread, TheServiceGetsAPassBetweenASlowPlayerAndTheNext) {
    auto& service = kmedia::transport::NetDeviceService::instance();
    // Without a thread of its own the service is the master thread's to drive.
    ASSERT_FALSE(kmedia::transport::NetDeviceService::hasOwnThread);
    // Master thread only.
    int posted = 0;
    int ran = 0;
    std::mutex mutex;
    std::condition_variable seen;
    std::vector<bool> afterSlow;  // guarded by mutex
    auto slow = std::make_shared<StepPlayer>([&] {
        auto message = kutil::container::CallbackMessage::create();
        const int round = ++posted;
        message->callback = [&ran, round](std::shared_ptr<kutil::container::Message>) { ran = round; };
        ASSERT_TRUE(service.post(std::move(message)));
        const auto begun = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - begun <
               std::chrono::milliseconds(2 * MediaMasterThread::kServiceGapMs)) {
        }
    });
    auto next = std::make_shared<StepPlayer>([&] {
        if (posted == 0) return;
        std::lock_guard<std::mutex> lock(mutex);
        afterSlow.push_back(ran == posted);
        seen.notify_all();
    });
    MediaMasterThread* master = MediaMasterThread::instance();
    // In this order, so the slow player comes first in every pass.
    ASSERT_TRUE(master->startPlayer(slow));
    ASSERT_TRUE(master->startPlayer(next));
    {
        // The players are idle: a post to the service wakes the thread for
        // each further pass.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::unique_lock<std::mutex> lock(mutex);
        while (afterSlow.size() < 3 && std::chrono::steady_clock::now() < deadline) {
            lock.unlock();
            auto nothing = kutil::container::CallbackMessage::create();
            nothing->callback = [](std::shared_ptr<kutil::container::Message>) {};
            service.post(std::move(nothing));
            lock.lock();
            const size_t had = afterSlow.size();
            seen.wait_for(lock, std::chrono::milliseconds(50), [&] { return afterSlow.size() > had; });
        }
        EXPECT_GE(afterSlow.size(), 3u);
        for (size_t i = 0; i < afterSlow.size(); ++i) EXPECT_TRUE(afterSlow[i]) << "pass " << i;
    }
    slow->done = true;
    next->done = true;
    MediaMasterThread::destroy();
    EXPECT_EQ(slow.use_count(), 1);
    EXPECT_EQ(next.use_count(), 1);
}

// A finished player is dropped and never stepped again; a new start adds it
// again, and after a destroy the next instance drives players again.
TEST(MediaMasterThread, AFinishedPlayerRunsAgainOnlyAfterANewStart) {
    std::mutex mutex;
    std::condition_variable stepped;
    int passes = 0;  // guarded by mutex
    auto player = std::make_shared<StepPlayer>([&] {
        std::lock_guard<std::mutex> lock(mutex);
        ++passes;
        stepped.notify_all();
    });
    auto waitPasses = [&](int n) {
        std::unique_lock<std::mutex> lock(mutex);
        return stepped.wait_for(lock, std::chrono::seconds(20), [&] { return passes >= n; });
    };
    auto passesNow = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return passes;
    };
    player->done = true;
    ASSERT_TRUE(MediaMasterThread::instance()->startPlayer(player));
    ASSERT_TRUE(waitPasses(1));
    // A second player's passes show that the thread went round after the
    // finished one was dropped.
    int witness = 0;  // guarded by mutex
    auto other = std::make_shared<StepPlayer>([&] {
        std::lock_guard<std::mutex> lock(mutex);
        ++witness;
        stepped.notify_all();
    });
    ASSERT_TRUE(MediaMasterThread::instance()->startPlayer(other));
    {
        // Idle players run when the thread is woken: a post to the service
        // wakes it for each further pass.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::unique_lock<std::mutex> lock(mutex);
        while (witness < 3 && std::chrono::steady_clock::now() < deadline) {
            lock.unlock();
            auto nothing = kutil::container::CallbackMessage::create();
            nothing->callback = [](std::shared_ptr<kutil::container::Message>) {};
            kmedia::transport::NetDeviceService::instance().post(std::move(nothing));
            lock.lock();
            const int had = witness;
            stepped.wait_for(lock, std::chrono::milliseconds(50), [&] { return witness > had; });
        }
        ASSERT_GE(witness, 3);
    }
    EXPECT_EQ(passesNow(), 1);

    player->done = false;
    ASSERT_TRUE(MediaMasterThread::instance()->startPlayer(player));
    ASSERT_TRUE(waitPasses(2));
    other->done = true;
    MediaMasterThread::destroy();
    const int beforeNew = passesNow();

    ASSERT_TRUE(MediaMasterThread::instance()->startPlayer(player));
    ASSERT_TRUE(waitPasses(beforeNew + 1));
    player->done = true;
    MediaMasterThread::destroy();
    EXPECT_EQ(player.use_count(), 1);
    EXPECT_EQ(other.use_count(), 1);
}

// A player whose idleness and wake time the test sets, counting its passes.
class CountedPlayer : public Player {
public:
    static constexpr int64_t kNever = 86400000;
    explicit CountedPlayer(bool busy) : Player(false), busy_(busy) {}

    bool processOnce() override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++passes_;
        pending_ = false;
        changed_.notify_all();
        return done_;
    }
    bool isIdle() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return !busy_ && !pending_;
    }
    // Work for the player, then the signal of its semaphore, as its parts
    // do: a signal that lands before the thread reads the count is seen by
    // the idle test.
    void poke() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pending_ = true;
        }
        wakeEvent()->notifyOne();
    }
    int64_t nextWakeTime() override { return dueMs_.load(); }

    int passes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return passes_;
    }
    bool waitPasses(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return passes_ >= n; });
    }
    void finish() {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    std::atomic<int64_t> dueMs_{kNever};

private:
    const bool busy_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int passes_ = 0;      // guarded by mutex_
    bool pending_ = false;  // guarded by mutex_
    bool done_ = false;     // guarded by mutex_
};

// While one player keeps the thread passing, an idle one is left out until
// its own semaphore is signalled, its wake time comes or the thread's own
// semaphore is signalled directly; each of those gives it a pass.
TEST(MediaMasterThread, AnIdlePlayerRunsOnlyWhenSignalledOrDue) {
    auto busy = std::make_shared<CountedPlayer>(true);
    auto idle = std::make_shared<CountedPlayer>(false);
    MediaMasterThread* master = MediaMasterThread::instance();
    ASSERT_TRUE(master->startPlayer(busy));
    ASSERT_TRUE(master->startPlayer(idle));
    ASSERT_TRUE(idle->waitPasses(1));
    ASSERT_TRUE(busy->waitPasses(busy->passes() + 10));
    const std::shared_ptr<kutil::threads::Semaphore> own = idle->wakeEvent();
    ASSERT_TRUE(own);
    EXPECT_EQ(own->forward, master->wakeEvent()) << "the player's semaphore passes its signals on";

    // Two hundred passes of the busy player leave the idle one alone.
    int before = idle->passes();
    ASSERT_TRUE(busy->waitPasses(busy->passes() + 200));
    EXPECT_LE(idle->passes(), before + 1) << "an idle, unsignalled player was run in every pass";

    const struct {
        const char* name;
        std::function<void()> cause;
        std::function<void()> undo;
    } causes[] = {
        {"its own semaphore", [&] { idle->poke(); }, [] {}},
        {"the thread's semaphore", [&] { master->wakeEvent()->notifyOne(); }, [] {}},
        {"its wake time", [&] { idle->dueMs_ = 0; }, [&] { idle->dueMs_ = CountedPlayer::kNever; }},
    };
    for (const auto& c : causes) {
        SCOPED_TRACE(c.name);
        before = idle->passes();
        c.cause();
        EXPECT_TRUE(idle->waitPasses(before + 1));
        c.undo();
    }

    busy->finish();
    idle->finish();
    MediaMasterThread::destroy();
    EXPECT_EQ(busy.use_count(), 1);
    EXPECT_EQ(idle.use_count(), 1);
}

TEST(MediaMasterThread, SixtyFourPlayersPlayFilesOnTheOneThread) {
    const int kPlayers = getenv("HALVO_TEST_PLAYERS") ? atoi(getenv("HALVO_TEST_PLAYERS")) : 64;
    TempDir dir;
    PlayStage stage;
    std::string why;
    // Sound to the null device: the sound server's client library is not
    // built for the thread checker, which would report its own threads.
    ASSERT_TRUE(stage.start(1280, 720, &why, false)) << why;
    const std::string clip = dir.file("t.ts");
    auto made = makeClip(clip, "640x360", 10);
    ASSERT_EQ(made.exitCode, 0) << made.err;

    std::vector<std::shared_ptr<Player>> players;
    std::vector<std::unique_ptr<StatusRecorder>> events;
    for (int i = 0; i < kPlayers; ++i) {
        auto player = std::make_shared<Player>(false);
        events.push_back(std::make_unique<StatusRecorder>());
        events.back()->attach(*player);
        const int64_t window = stage.window((i % 8) * 160, (i / 8) * 90, 160, 90);
        ASSERT_TRUE(player->setRenderBindings(1, {{-1, window}}));
        ASSERT_TRUE(player->setDataSourceUri("file://" + clip, -1, 1, 1));
        ASSERT_TRUE(player->play(PlayParams(), 1));
        // Seeded as running, so that its first pass does not count as finished.
        player->notifyFinished(1, 1, 0);
        players.push_back(player);
    }
    // The start queue holds 32: a refused start is tried again once the
    // thread has taken some.
    MediaMasterThread* master = MediaMasterThread::instance();
    for (auto& player : players) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool started = master->startPlayer(player);
        while (!started && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
            started = master->startPlayer(player);
        }
        ASSERT_TRUE(started);
    }
    for (int i = 0; i < kPlayers; ++i) {
        ASSERT_TRUE(events[i]->waitMedia(0, std::chrono::seconds(300))) << "player " << i;
        EXPECT_EQ(players[i]->getStatus(1).reason, 1) << "player " << i << " played to its end";
    }
    MediaMasterThread::destroy();
    for (auto& player : players) EXPECT_EQ(player.use_count(), 1);
}

// A player that always has work: the thread runs pass after pass.
class BusyPlayer : public HeldPlayer {
public:
    bool isIdle() override { return false; }
    int64_t nextWakeTime() override { return 0; }
};

// The process ends while the thread runs its passes, without the shutdown's
// destroy: the thread is stopped and joined before the device media service
// it drives is destroyed, so the exit neither reports nor crashes.
TEST(MediaMasterThread, AnExitWithoutTheShutdownStopsTheThreadBeforeTheServiceGoes) {
    if (std::getenv("HALVO_MASTER_EXIT")) {
        auto busy = std::make_shared<BusyPlayer>();
        ASSERT_TRUE(MediaMasterThread::instance()->startPlayer(busy));
        ASSERT_TRUE(busy->waitPasses(2));
        std::exit(0);
    }
    const auto run = halvo::test::rerunCurrentTest({"HALVO_MASTER_EXIT=1"});
    const std::string output = run.out + run.err;
    EXPECT_EQ(run.exitCode, 0) << output;
    EXPECT_NE(output.find("MasterThread stopped"), std::string::npos) << output;
    EXPECT_EQ(output.find("runtime error"), std::string::npos) << output;
}

}  // namespace
