// A player's commands, status reports and queries from many threads at once:
// callers post while another thread replaces the engine and the player's own
// thread drives it; reports fill the status cache while other threads read
// it, and the status callback reads it and posts from inside.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>

#include "media/player/player.h"
#include "tests/support/run_together.h"

namespace {

using kmedia::player::MediaID;
using kmedia::player::Player;

constexpr int kDataIds = 4;
constexpr int kRounds = 400;
constexpr auto kPatience = std::chrono::seconds(30);

// Commands and direct render reports race the engine's release and
// re-creation and the player thread's passes; the status callback, entered
// from the reporting threads at once, has the cache read and a command
// posted meanwhile, which only works when no lock of the player is held
// around it (event 9 aside, whose handler here does neither).
TEST(PlayerConcurrency, CommandsReportsAndQueriesWhileTheEngineIsReplaced) {
    auto player = std::make_shared<Player>(true);
    std::atomic<int> playTimes{0};
    std::atomic<int> renderResults{0};
    std::atomic<int> readsInCallback{0};
    std::atomic<int> staleInCallback{0};
    std::atomic<int> unanswered{0};
    std::mutex waitedOutMutex;
    std::future<int64_t> waitedOut;  // guarded by waitedOutMutex
    Player* const raw = player.get();
    player->setStatusCallback(
        [&, raw](Player::StatusType type, const MediaID& key, void*) {
            if (type == kmedia::player::kRenderResult) {
                ++renderResults;
                return;
            }
            if (type != kmedia::player::kPlayTime) return;
            const int n = ++playTimes;
            if (unanswered > 0) return;  // one wait out is enough
            // The cache read and a post from another thread while this
            // callback runs: they answer only when the callback holds no lock
            // of the player. The reported time is in the cache before the
            // callback runs, and the reporter waits here: the read gives this
            // very report's time (the key's program id carries it).
            auto answer = std::async(std::launch::async, [raw, key, n] {
                raw->setRepeat(n % 2 == 0, key.dataID);
                return raw->getPlayTime(key.dataID);
            });
            if (answer.wait_for(kPatience) != std::future_status::ready) {
                ++unanswered;
                // Kept beyond the callback: its end waits for the lock.
                std::lock_guard<std::mutex> lock(waitedOutMutex);
                waitedOut = std::move(answer);
                return;
            }
            if (answer.get() != key.programID) ++staleInCallback;
            ++readsInCallback;
        },
        nullptr);
    Player::launch(player);

    std::atomic<int> posted{0};
    std::atomic<int> zoomsRun{0};
    constexpr int kPosters = 3;
    constexpr int kReplacer = kPosters;
    constexpr int kReporter = kPosters + 1;
    constexpr int kRenderer = kPosters + 2;
    constexpr int kReaders = 2;
    // The replacer and the reporter take kRounds turns. The posters go on
    // until the replacer is through and then take one more turn, which
    // finds the engine its last turn created; the renderer and the readers
    // go on until all of those are through.
    std::atomic<bool> replacerDone{false};
    std::atomic<int> workersDone{0};
    constexpr int kWorkers = kPosters + 2;
    halvo::test::runTogether(kPosters + 3 + kReaders, [&](int t) {
        const bool poster = t < kPosters;
        const bool fixed = t == kReplacer || t == kReporter;
        bool last = false;
        for (int r = 0; !last; ++r) {
            if (poster) {
                last = r >= kRounds && replacerDone;
            } else if (fixed) {
                last = r == kRounds - 1;
            } else {
                last = r >= kRounds && workersDone == kWorkers;
            }
            const int32_t dataId = 1 + (r + t) % kDataIds;
            if (t < kPosters) {
                bool ok = player->setPlayMode(r % 3, dataId);
                ok = player->setRenderBindings(dataId, {{0, 1000 + dataId}}) || ok;
                ok = player->setVideoQueueSize(dataId, 1 + r % 8) || ok;
                if (r % 5 == 0) ok = player->stop(dataId, r % 2 == 0) || ok;
                if (ok) ++posted;
            } else if (t == kReplacer) {
                if (r % 4 == 0) player->releaseEngine();
                if (r % 4 == 2) player->createEngine();
                if (last) {
                    player->createEngine();
                    replacerDone = true;
                }
            } else if (t == kReporter) {
                const MediaID key{dataId, -1, 0};
                player->onProgramStatus({r % 2 ? 2 : 1, 0}, {dataId, 0, 1000 + dataId});
                player->onSourceTraffic(r * 100, 100, 1000.0, key);
                // The program id carries the time, for the callback's check.
                player->onPlayTime(r, r, {dataId, r, 0});
            } else if (t == kRenderer) {
                // A direct render operation: reported on this thread under
                // the engine's lock, with the bindings the posters change.
                if (player->zoom(nullptr, 1000 + dataId, dataId)) ++zoomsRun;
            } else {
                (void)player->getStatus(dataId);
                (void)player->getAllStatus(dataId, 1000 + dataId);
                (void)player->findProgram({dataId, 0, 1000 + dataId});
                (void)player->getReceiveRate(dataId);
                (void)player->getDataRate();
            }
        }
        if (poster || fixed) ++workersDone;
    });
    Player::stopThreadOf(player);
    Player::joinThread(player);

    EXPECT_GT(posted.load(), 0);
    EXPECT_EQ(playTimes.load(), kRounds);
    EXPECT_EQ(readsInCallback.load(), kRounds);
    EXPECT_EQ(staleInCallback.load(), 0);
    EXPECT_EQ(unanswered.load(), 0) << "the status callback ran with the status cache locked";
    // A zoom that found an engine reported once; one without was refused.
    EXPECT_EQ(renderResults.load(), zoomsRun.load());
    // The cache keeps each data id's last report.
    for (int32_t d = 1; d <= kDataIds; ++d) {
        int64_t last = -1;
        for (int r = 0; r < kRounds; ++r) {
            if (1 + (r + kReporter) % kDataIds == d) last = r;
        }
        EXPECT_EQ(player->getPlayTime(d), last) << d;
    }
}

}  // namespace
