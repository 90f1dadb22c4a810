// The sign-out save against lookups on other threads: while the devices are
// being written, the cache stays locked, so a loader thread's lookup waits
// until the store holds the whole cache (the ThreadSanitizer pass runs this).
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <mutex>
#include <string>
#include <thread>

#include "business/halvo/halvo_device_info_manager.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

using kbusiness::HalvoBusiness::HalvoDeviceInfoManager;
using kbusiness::HalvoBusiness::HalvoDeviceInfoSQLite;

// The store's connection is the store's own business; the test reaches it
// only to watch the rows being written.
struct ConnectionOf : HalvoDeviceInfoSQLite {
    static sqlite3* of(HalvoDeviceInfoSQLite& store) {
        auto database = &ConnectionOf::database;
        return (store.*database)().handle();
    }
};

struct RowWatch {
    HalvoDeviceInfoManager* manager = nullptr;
    int rows = 0;
    int rowsWithCacheFree = 0;
};

// Runs on the saving thread for every row it writes; asks from another
// thread, as a loader's lookup would, whether the cache can be had now.
void onRowWritten(void* context, int, const char*, const char*, sqlite3_int64) {
    auto* watch = static_cast<RowWatch*>(context);
    ++watch->rows;
    bool free = false;
    std::thread lookup([&] {
        std::mutex& cacheMutex = watch->manager->cache().mutex();
        free = cacheMutex.try_lock();
        if (free) cacheMutex.unlock();
    });
    lookup.join();
    if (free) ++watch->rowsWithCacheFree;
}

TEST(HalvoDeviceInfoManagerConcurrency, SaveAllKeepsLookupsWaitingUntilTheWriteIsDone) {
    halvo::test::TempDir dir;
    const std::string folder = dir.file("user");
    kutil::sql::SQLiteEncrypted::setKey(HalvoDeviceInfoSQLite::databasePath(folder),
                                        halvo::test::makeDatabaseKey(44));
    HalvoDeviceInfoManager manager;
    ASSERT_TRUE(manager.openStore(folder));
    for (int i = 0; i < 8; ++i) manager.createNewDevice("D" + std::to_string(i), "", -1, 0);

    RowWatch watch;
    watch.manager = &manager;
    sqlite3* db = ConnectionOf::of(manager.store());
    ASSERT_NE(db, nullptr);
    sqlite3_update_hook(db, onRowWritten, &watch);
    manager.saveAllDevices();
    sqlite3_update_hook(db, nullptr, nullptr);

    EXPECT_GE(watch.rows, 8) << "every cached device is written";
    EXPECT_EQ(watch.rowsWithCacheFree, 0) << "a lookup got into the cache while the save was writing";
}

}  // namespace
