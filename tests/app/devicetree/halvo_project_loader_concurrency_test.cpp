// The project loader let go by its owner while the simulated platform's
// project batches are being handled on the gateway's worker: a receiver
// that runs where a batch is emitted keeps it until the owner (the GUI
// thread) has dropped the loader, round after round, at every batch of the
// walk. The loader must end on the GUI thread all the same (a worker is not
// its thread, and the tree loader it cancels is mid-callback there), and
// nothing may be emitted once the owner let go.

#include "app/devicetree/halvo_project_loader.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/halvo/device_tree_cache_db.h"
#include "business/halvo/halvo_protocol_spec.h"
#include "tests/business/halvo/device_list_sim.h"
#include "tests/support/qt_core_loop.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/sql/sqlite_encrypted.h"

// The loader posts its calls to the GUI thread through Qt's event queue,
// whose locking lives in the uninstrumented Qt library: the checker does
// not see that hand-over, so it takes the posted event and its slot object
// (made on the worker, freed on the GUI thread) for races. What the calls
// carry crosses under a lock of ours and stays checked.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt5Core.so.5\n"
           "race:QMetaCallEvent::~QMetaCallEvent\n"
           "race:QCoreApplicationPrivate::sendPostedEvents\n";
}

namespace {

using kbusiness::HalvoBusiness::DeviceTreeCacheDb;
using kbusiness::HalvoBusiness::project::Project;
using nlohmann::json;

constexpr int kDeadlineMs = 60000;
constexpr int kRounds = 12;


// One round's meeting point of the receiver (any thread) and the owner
// (the GUI thread); shared with the loader's connections, which may outlive
// a failed round.
struct Round {
    int heldBatch = 0;  // the batch of the walk the owner lets go in
    std::atomic<int> batches{0};
    std::atomic<bool> reached{false};
    std::atomic<bool> finished{false};
    std::atomic<QThread*> endedOn{nullptr};
    std::atomic<int> afterRelease{0};  // signals emitted once the owner let go
    std::mutex mutex;
    std::condition_variable released;
    bool ownerGone = false;  // guarded by mutex

    bool gone() {
        std::lock_guard<std::mutex> lock(mutex);
        return ownerGone;
    }
};

// Watches `loader` for `round`: counts batches, holds the chosen one while
// it is handled on a worker, notes the thread the loader ends on.
void watch(HalvoProjectLoader& loader, const std::shared_ptr<Round>& round) {
    QThread* const gui = QThread::currentThread();
    QObject::connect(
        &loader, &HalvoProjectLoader::signalLoadProjects, &loader,
        [round, gui](const std::vector<Project>&) {
            if (round->gone()) ++round->afterRelease;
            if (round->batches++ != round->heldBatch) return;
            round->reached = true;
            if (QThread::currentThread() == gui) return;
            std::unique_lock<std::mutex> lock(round->mutex);
            round->released.wait_for(lock, std::chrono::milliseconds(kDeadlineMs), [&] { return round->ownerGone; });
        },
        Qt::DirectConnection);
    QObject::connect(
        &loader, &HalvoProjectLoader::signalLoadProjectFinish, &loader,
        [round](int) {
            if (round->gone()) ++round->afterRelease;
            round->finished = true;
        },
        Qt::DirectConnection);
    QObject::connect(&loader, &QObject::destroyed, [round] { round->endedOn = QThread::currentThread(); });
}

TEST(ProjectLoaderConcurrency, ReleasedWhileABatchIsHandledOnAWorkerItEndsOnTheGuiThreadAndFallsSilent) {
    halvo::test::coreApp("project_loader_concurrency");
    QThread* const gui = QThread::currentThread();
    halvo::test::TempDir dir;
    const std::string db = dir.file("dev.db");
    kutil::sql::SQLiteEncrypted::setKey(db, halvo::test::makeDatabaseKey(7503));
    ASSERT_EQ(DeviceTreeCacheDb::instance()->open(db), 0);
    kbusiness::HalvoBusiness::HalvoProtocolSpec::instance().reset();
    halvo::test::platform::PlatformSim sim;
    ASSERT_TRUE(halvo::test::platform::startDeviceLists(sim, halvo::test::platform::fourProjects())) << sim.error();

    // A whole walk, nothing held: its batch count, or -1 when it did not end.
    const auto wholeWalk = [&] {
        auto loader = HalvoProjectLoader::create(sim.gateway(), [] { return false; });
        auto round = std::make_shared<Round>();
        round->heldBatch = -1;
        watch(*loader, round);
        loader->loadRootProjects();
        return halvo::test::pumpUntil([&] { return round->finished.load(); }, kDeadlineMs) ? round->batches.load()
                                                                                            : -1;
    };
    // A whole walk first, to know its batches.
    const int walkBatches = wholeWalk();
    ASSERT_GE(walkBatches, 2);

    std::vector<std::shared_ptr<Round>> rounds;
    for (int i = 0; i < kRounds; ++i) {
        SCOPED_TRACE("round " + std::to_string(i));
        auto round = std::make_shared<Round>();
        round->heldBatch = i % walkBatches;
        rounds.push_back(round);
        auto loader = HalvoProjectLoader::create(sim.gateway(), [] { return false; });
        watch(*loader, round);
        loader->loadRootProjects();
        EXPECT_TRUE(halvo::test::pumpUntil([&] { return round->reached.load(); }, kDeadlineMs));
        loader.reset();
        {
            std::lock_guard<std::mutex> lock(round->mutex);
            round->ownerGone = true;
        }
        round->released.notify_all();
        ASSERT_TRUE(halvo::test::pumpUntil([&] { return round->endedOn.load() != nullptr; }, kDeadlineMs));
        EXPECT_EQ(round->endedOn.load(), gui);
    }

    // Another whole walk over the same platform: any late reply of the
    // loaders let go has come by its end.
    ASSERT_GE(wholeWalk(), 0);
    halvo::test::coreApp().processEvents();
    for (const auto& round : rounds) EXPECT_EQ(round->afterRelease.load(), 0) << "held batch " << round->heldBatch;
    sim.stop();
    DeviceTreeCacheDb::instance()->close();
}

}  // namespace
