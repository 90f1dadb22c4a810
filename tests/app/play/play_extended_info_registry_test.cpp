#include "app/play/play_extended_info_sqlite.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "app/registry/service_registry.h"
#include "tests/support/child_process.h"
#include "tests/support/keyed_database_file.h"

// The one play settings store the registry hands out: every caller, on any
// thread, gets the same store, and what one page writes another reads back
// from the file under the user's key.

namespace {

using halvo::test::KeyedDatabaseFile;

TEST(PlayExtendedInfoRegistry, FirstUseOnManyThreadsMakesOneClosedStore) {
    ServiceRegistry registry;
    constexpr int kThreads = 8;
    std::vector<std::shared_ptr<PlayExtendedInfoSqlite>> got(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&registry, &got, i] { got[static_cast<size_t>(i)] = registry.playExtendedInfo(); });
    }
    for (auto& t : threads) t.join();
    ASSERT_TRUE(got[0]);
    for (const auto& store : got) EXPECT_EQ(store, got[0]);
    EXPECT_FALSE(got[0]->isOpen());
    // Before a login nothing is stored and the defaults read.
    EXPECT_EQ(got[0]->previewScaleMode("dev-1"), 0);
}

TEST(PlayExtendedInfoRegistry, OpenedStoreIsSharedByItsCallersAndKeyed) {
    if (!halvo::test::haveProgram("sqlcipher")) GTEST_SKIP() << "sqlcipher command line not installed";
    KeyedDatabaseFile file{PlayExtendedInfoSqlite::kFileName, 8512};
    ServiceRegistry registry;
    ASSERT_EQ(registry.playExtendedInfo()->open(file.folder()), 0);
    ASSERT_EQ(registry.playExtendedInfo()->setPreviewScaleMode("cam-7", 2), 0);
    EXPECT_EQ(registry.playExtendedInfo()->previewScaleMode("cam-7"), 2);
    EXPECT_EQ(file.cli("SELECT Data FROM PlayExtendedInfo WHERE DeviceID = 'cam-7';"),
              "{\"fishEyeDisplayMode\":-1,\"fishEyeInstallStyle\":-1,\"previewScaleMode\":2}\n");
}

}  // namespace
