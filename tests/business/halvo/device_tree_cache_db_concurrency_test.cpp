// The GUI thread reads and writes its keys and looks a project up while a
// pool thread replaces Monitors whole: run under ThreadSanitizer. A load
// between two saves sees one save's rows, never a mix.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "business/halvo/device_tree_cache_db.h"
#include "business/halvo/monitor_points.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

using kbusiness::HalvoBusiness::DeviceTreeCacheDb;
using kbusiness::HalvoBusiness::deviceList::MonitorPoints;
using kbusiness::HalvoBusiness::project::Project;

// All devices of one set share a name, so a loaded row shows which save it came from, and the
// set's size shows whether the save is complete.
DeviceTreeCacheDb::Devices devicesOf(int count, const std::string& name) {
    DeviceTreeCacheDb::Devices devices;
    for (int i = 0; i < count; ++i) {
        auto& d = devices["dev-" + std::to_string(i)];
        d.monitor.edit().deviceId = "dev-" + std::to_string(i);
        d.monitor.edit().deviceName = name;
    }
    return devices;
}

TEST(CacheConcurrency, KeysAndLookupsWhileAPoolThreadSavesMonitors) {
    halvo::test::TempDir dir;
    const std::string path = dir.file("dev.db");
    kutil::sql::SQLiteEncrypted::setKey(path, halvo::test::makeDatabaseKey(4177));
    auto db = std::make_shared<DeviceTreeCacheDb>();
    ASSERT_EQ(db->open(path), 0);
    // The quote in the id makes the lookup below fail if the id were pasted unescaped into SQL
    // text.
    DeviceTreeCacheDb::Projects projects{{"p'1", Project{}}};
    projects["p'1"].projectId = "p'1";
    ASSERT_EQ(db->saveProjects(projects, false), 0);

    const auto small = devicesOf(40, "small");
    const auto large = devicesOf(300, "large");
    std::atomic<bool> done{false};
    std::atomic<int> saveFailures{0};
    std::thread pool([&] {
        MonitorPoints points(db);
        for (int round = 0; round < 40; ++round) {
            // Even rounds save the small set and odd rounds the large one. The last round is 39,
            // so the large set is what remains, and the final size check depends on that.
            points.replaceDevices(round % 2 ? large : small);
            points.saveToCacheAndClear();
            DeviceTreeCacheDb::Devices check;
            if (db->loadMonitors(check) != 0) saveFailures.fetch_add(1);
        }
        done.store(true);
    });

    int mixed = 0;
    int lookups = 0;
    // The body runs at least once, even if the pool thread has already finished.
    do {
        const std::string value = "p-" + std::to_string(lookups);
        EXPECT_EQ(db->setValue(DeviceTreeCacheDb::kCurrentProjectIdKey, value), 0);
        EXPECT_EQ(db->getValue(DeviceTreeCacheDb::kCurrentProjectIdKey), value);
        EXPECT_EQ(db->findProject("p'1").size(), 1u);
        DeviceTreeCacheDb::Devices seen;
        EXPECT_EQ(db->loadMonitors(seen), 0);
        const size_t n = seen.size();
        // Zero rows are allowed because a load may come before the first save. After that only 40
        // or 300 are whole saves; 120 rows, say, would count as mixed.
        if (n != 0 && n != small.size() && n != large.size()) ++mixed;
        if (!seen.empty()) {
            const std::string name = seen.begin()->second.monitor->deviceName;
            // The right number of rows could still come from two saves, so each row whose name
            // differs from the first one's adds to the count.
            for (const auto& [id, d] : seen) mixed += d.monitor->deviceName != name;
        }
        ++lookups;
    } while (!done.load());
    // After the join no save is running, so the failure count is final and the last load sees the
    // last round.
    pool.join();
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(saveFailures.load(), 0);
    DeviceTreeCacheDb::Devices last;
    ASSERT_EQ(db->loadMonitors(last), 0);
    EXPECT_EQ(last.size(), large.size());
}

}  // namespace
