/*
 * Stresses the one shared configuration store from eight worker threads plus the main thread. The
 * workers write and read back keys of their own device and count wrong answers, while shared keys
 * are hit just to create contention. The verdict is read after the join, when no worker can still
 * write.
 */
#include "app/halvo_app_config_manager.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/secret_store/secret_store.h"
#include "tests/support/temp_dir.h"

namespace {

// Pool threads and the GUI thread share the store: every statement is
// serialised on its database, sealing runs in parallel.
TEST(ConfigStoreConcurrency, EightThreadsReadAndWriteTheirOwnDevices) {
    halvo::test::TempDir keys, root;
    platform::SecretStore::setBackend(platform::SecretStore::Backend::KeyFile);
    platform::SecretStore::setKeyFolder(keys.path());
    HalvoAppConfigManager& store = HalvoAppConfigManager::instance();
    store.openDatabases(root.path());
    store.setDataRootPath(root.path());

    constexpr int kThreads = 8;
    constexpr int kRounds = 40;
    std::vector<std::thread> threads;
    // Sized before the threads start, and a worker touches just its own element, so the counters
    // need no lock.
    std::vector<int> mismatches(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string device = "dev-" + std::to_string(t);
            for (int i = 0; i < kRounds; ++i) {
                // The number differs per thread and round: thread 3 in round 7 writes "pw3007", so
                // another thread's value would count as a mismatch.
                const std::string password = "pw" + std::to_string(t * 1000 + i);
                store.setDevicePassword(device, password);
                if (store.devicePassword(device) != password) ++mismatches[t];
                store.setFishEyeDisplayMode(i, device);
                if (store.fishEyeDisplayMode(device) != i) ++mismatches[t];
                // The workers overwrite this one key, so the value read back isn't compared.
                store.setGpuCount(i);
                store.gpuCount();
                store.dataRootPath();
                store.devicePasswordWithLegacy("other-" + device, device);
            }
        });
    }
    // The GUI thread reads and writes its own keys meanwhile.
    for (int i = 0; i < kRounds * 4; ++i) {
        store.setTrayOnClose(i & 1);
        store.trayOnClose();
        store.setExternalDataPath("/data/" + std::to_string(i));
        store.externalDataPath();
    }
    for (auto& thread : threads) thread.join();
    // The main thread alone writes this key, so its last round decides: 40 * 4 - 1 gives
    // "/data/159".
    EXPECT_EQ(store.externalDataPath(), "/data/" + std::to_string(kRounds * 4 - 1));
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << t;
    store.closeDatabases();
}

}  // namespace
