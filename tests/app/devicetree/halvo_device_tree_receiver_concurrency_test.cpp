// Monitor points looked up from eight pool threads while the receiver fills
// them on the GUI thread from a whole generated enterprise (the walk from
// the root over the simulated platform, recorded first, then handed to the
// receiver as its loader would): every look-up sees a whole record, and
// once the tree is built every device of it is found.

#include "app/devicetree/halvo_device_tree_receiver.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QStandardItemModel>

#include <atomic>
#include <chrono>
#include <memory>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/devicetree/halvo_device_tree_model_util.h"
#include "business/halvo/device_tree_cache_db.h"
#include "business/halvo/halvo_protocol_spec.h"
#include "business/halvo/monitor_points.h"
#include "tests/app/devicetree/recorded_tree_load.h"
#include "tests/business/halvo/device_list_sim.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/sql/sqlite_encrypted.h"
#include "util/threads/default_task.h"
#include "util/threads/thread_pool.h"

// This program has GoogleTest's main, not the GUI tests' one, which tells
// the leak checker about Qt's offscreen platform: its screen objects are
// never freed, and would fail the test at exit under the address checker.
extern "C" const char* __lsan_default_suppressions() { return "leak:libqoffscreen.so\n"; }

namespace {

namespace hb = kbusiness::HalvoBusiness;
namespace dl = kbusiness::HalvoBusiness::deviceList;
namespace util = HalvoDeviceTreeModelUtil;
using nlohmann::json;

constexpr int kReaders = 8;

// Every device and recorder channel id of the scenario.
std::vector<std::string> idsOf(const json& lists) {
    std::vector<std::string> ids;
    for (const json& d : lists["devices"]) {
        ids.push_back(d["deviceIndex"].get<std::string>());
        for (const json& ch : d["extend"].value("channelList", json::array())) {
            ids.push_back(ch["deviceIndex"].get<std::string>());
        }
    }
    return ids;
}

TEST(DeviceTreeReceiverConcurrency, MonitorPointsLookedUpWhileTheReceiverFillsThem) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "device_tree_concurrency";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);

    halvo::test::TempDir dir;
    const std::string db = dir.file("dev.db");
    kutil::sql::SQLiteEncrypted::setKey(db, halvo::test::makeDatabaseKey(7541));
    ASSERT_EQ(hb::DeviceTreeCacheDb::instance()->open(db), 0);
    hb::HalvoProtocolSpec::instance().reset();

    const json lists = halvo::test::platform::generatedDeviceLists("large");
    ASSERT_FALSE(lists.is_discarded()) << "gen_scenario.py failed";
    const std::vector<std::string> ids = idsOf(lists);
    halvo::test::platform::PlatformSim sim;
    ASSERT_TRUE(halvo::test::platform::startDeviceLists(sim, lists)) << sim.error();

    halvo::test::devicetree::RecordedTreeLoad walk;
    ASSERT_EQ(walk.record(sim.gateway()), 0);
    sim.stop();

    auto points = std::make_shared<dl::MonitorPoints>();
    std::shared_mutex mutex;
    const MonitorPointsRef ref{points, &mutex};
    QStandardItemModel model;
    HalvoDeviceTreeReceiver receiver(&model, nullptr, nullptr, util::kModePreview, nullptr, ref);

    std::atomic<bool> stop{false};
    std::atomic<long> lookups{0};
    std::atomic<long> torn{0};
    std::atomic<int> started{0};
    {
        kutil::threads::ThreadPool pool(kReaders, kReaders);
        // Ends the readers before the pool joins them, on every way out.
        struct StopReaders {
            std::atomic<bool>& flag;
            ~StopReaders() { flag = true; }
        } stopReaders{stop};
        for (int r = 0; r < kReaders; ++r) {
            auto task = std::make_shared<kutil::threads::DefaultTask>([&, r] {
                ++started;
                for (size_t i = r; !stop.load(); i = (i + kReaders) % ids.size()) {
                    dl::MonitorInfo found;
                    bool hit = false;
                    {
                        std::shared_lock<std::shared_mutex> lock(mutex);
                        hit = points->findMonitorPoint(ids[i], found);
                    }
                    if (hit && (found.deviceId != ids[i] || found.deviceName.empty())) ++torn;
                    ++lookups;
                    std::this_thread::yield();
                }
            });
            ASSERT_EQ(pool.addTask(task), kutil::threads::ThreadPool::kQueued);
        }
        // Every reader runs before the first item is made.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (started.load() < kReaders && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        ASSERT_EQ(started.load(), kReaders);
        walk.replay(receiver, ref);
    }
    EXPECT_GT(lookups.load(), 0);
    EXPECT_EQ(torn.load(), 0);

    // Every device row of the tree is a monitor point now.
    const QModelIndexList rows = model.match(model.index(0, 0), util::kRoleKind, util::kDevice, -1,
                                             Qt::MatchExactly | Qt::MatchRecursive);
    EXPECT_GT(rows.size(), 4000);
    int missing = 0;
    for (const QModelIndex& row : rows) {
        dl::MonitorInfo found;
        std::shared_lock<std::shared_mutex> lock(mutex);
        if (!points->findMonitorPoint(row.data(util::kRoleDeviceId).toString().toStdString(), found)) ++missing;
    }
    EXPECT_EQ(missing, 0);

    hb::DeviceTreeCacheDb::instance()->close();
}

}  // namespace
