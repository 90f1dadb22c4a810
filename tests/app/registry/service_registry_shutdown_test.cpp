// Before any Qt header: the media headers use "signals" as a plain name.
#include "business/halvo/halvo_device_info_manager.h"
#include "business/halvo/halvo_device_info_sqlite.h"
// clang-format off
#include "app/registry/service_registry.h"
// clang-format on

#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "net/aio/udt_manager.h"
#include "platform/secret_store/secret_store.h"
#include "tests/support/fresh_process.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "ui/widgets/ui_task_provider.h"

namespace {

namespace hb = kbusiness::HalvoBusiness;
using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = std::chrono::seconds(20);

std::set<std::string> threadIds() {
    std::set<std::string> ids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ids.insert(entry->d_name);
        closedir(dir);
    }
    return ids;
}

std::string threadName(const std::string& id) {
    std::ifstream in("/proc/self/task/" + id + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// The threads started since `before` that still run, by name.
std::string threadsLeft(const std::set<std::string>& before) {
    std::string names;
    for (const std::string& id : threadIds())
        if (!before.count(id)) names += threadName(id) + " ";
    return names;
}

// Holds every worker of the UI pool until the pool has dropped its queue,
// which the shutdown does first: whatever they do then ends during the
// shutdown, and the queued tasks could only run if the queue was kept.
struct PoolBlock {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;             // guarded by mutex
    bool queueDropped = false;   // guarded by mutex
    std::atomic<int> queuedRan{0};

    void waitForQueueDropped() {
        std::unique_lock<std::mutex> lock(mutex);
        ++started;
        changed.notify_all();
        changed.wait_until(lock, Clock::now() + kDeadline, [&] { return queueDropped; });
    }
    // Shared by the queued tasks: the last of them to go tells the workers.
    std::shared_ptr<int> sentinel() {
        return std::shared_ptr<int>(new int(0), [this](int* value) {
            delete value;
            std::lock_guard<std::mutex> lock(mutex);
            queueDropped = true;
            changed.notify_all();
        });
    }
};

TEST(ServiceRegistryShutdown, LateLoadsAreSavedQueuedTasksNeverRunAndNoThreadIsLeft) {
    const char* run = std::getenv("HALVO_SHUTDOWN_HOME");
    if (!run) {
        halvo::test::TempDir home;
        const auto result = halvo::test::rerunCurrentTest({"HALVO_SHUTDOWN_HOME=" + home.path()});
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
        std::ifstream keyFile(home.file("key"), std::ios::binary);
        std::stringstream key;
        key << keyFile.rdbuf();
        const auto rows = halvo::test::sqlcipher(hb::HalvoDeviceInfoSQLite::databasePath(home.file("user")),
                                                 "SELECT DeviceID FROM DeviceInfoTable ORDER BY DeviceID;", key.str());
        EXPECT_EQ(rows.exitCode, 0) << rows.err;
        std::ifstream workersFile(home.file("workers"));
        int workers = 0;
        workersFile >> workers;
        ASSERT_GT(workers, 0);
        std::set<std::string> lines;
        std::stringstream out(rows.out);
        for (std::string line; std::getline(out, line);) lines.insert(line);
        EXPECT_EQ(lines.size(), static_cast<size_t>(workers)) << rows.out;
        for (int i = 0; i < workers; ++i) EXPECT_TRUE(lines.count("LATE" + std::to_string(i))) << i;
        return;
    }
    const std::string home = run;
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    platform::SecretStore::setBackend(platform::SecretStore::Backend::KeyFile);
    platform::SecretStore::setKeyFolder(home + "/keys");
    // The UDT library keeps a collector thread of its own from its start to
    // the process's end: started before the count, it is not counted.
    knet::aio::UDTManager::instance();
    const std::set<std::string> before = threadIds();

    PoolBlock block;
    {
        ServiceRegistry registry;
        registry.initialize();
        auto& manager = hb::HalvoDeviceInfoManager::instance();
        ASSERT_TRUE(manager.openStore(home + "/user"));
        ASSERT_TRUE(registry.deviceInfoLoader());

        const int workers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        auto sentinel = block.sentinel();
        auto& pool = UITaskProvider::instance(0);
        for (int i = 0; i < workers; ++i) {
            ASSERT_GE(pool.postTask([&block, &manager, i] {
                block.waitForQueueDropped();
                // A load that ends while the program shuts down.
                manager.createNewDevice("LATE" + std::to_string(i), "", -1, 0)->setAlias("late");
            }),
                      0);
        }
        for (int i = 0; i < 50; ++i)
            ASSERT_GE(pool.postTask([&block, sentinel] { ++block.queuedRan; }), 0);
        sentinel.reset();
        {
            std::unique_lock<std::mutex> lock(block.mutex);
            ASSERT_TRUE(block.changed.wait_until(lock, Clock::now() + kDeadline, [&] { return block.started == workers; }));
        }

        registry.shutdown();
        EXPECT_EQ(block.queuedRan.load(), 0) << "a task still queued ran";
        std::ofstream(home + "/workers") << workers;
        std::ofstream(home + "/key", std::ios::binary)
            << platform::SecretStore::secret(platform::SecretStore::kDatabaseKey);
    }

    // Joined threads leave /proc a moment later.
    const auto until = Clock::now() + kDeadline;
    while (!threadsLeft(before).empty() && Clock::now() < until) std::this_thread::yield();
    EXPECT_EQ(threadsLeft(before), "") << "threads of ours outlived the shutdown";
}

}  // namespace
