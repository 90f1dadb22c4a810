// A large device-tree walk at 20 ms platform latency while the caller's
// thread reads the cache keys, cancels the walk and starts it again.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/halvo/current_project.h"
#include "business/halvo/device_tree_cache_db.h"
#include "business/halvo/enterprise.h"
#include "business/halvo/halvo_protocol_spec.h"
#include "business/halvo/project_region_tree_loader.h"
#include "tests/business/halvo/device_list_sim.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

using kbusiness::HalvoBusiness::DeviceTreeCacheDb;
using kbusiness::HalvoBusiness::HalvoProtocolSpec;
using kbusiness::HalvoBusiness::ProjectRegionTreeLoader;
using nlohmann::json;

// The first walk is cancelled once it has reported a project, and the same loader is started again
// at once, while replies to the first may still be on their way. Just one end, with code 0, may be
// reported for the two starts.
TEST(TreeWalkConcurrency, CancelAndRestartDuringALargeWalk) {
    halvo::test::TempDir dir;
    const std::string path = dir.file("dev.db");
    kutil::sql::SQLiteEncrypted::setKey(path, halvo::test::makeDatabaseKey(4203));
    ASSERT_EQ(DeviceTreeCacheDb::instance()->open(path), 0);
    // The spec is a process-wide singleton, so a server version learned by an earlier test would
    // otherwise decide which requests this walk sends.
    HalvoProtocolSpec::instance().reset();
    const json lists = halvo::test::platform::generatedDeviceLists("large");
    ASSERT_FALSE(lists.is_discarded());
    halvo::test::platform::PlatformSim sim;
    // The rule has no "times" limit, so it keeps delaying the business answers and the walk is
    // still busy when the cancel comes.
    const json slow = {{"match", {{"service", "business"}}}, {"delay_ms", 20}};
    ASSERT_TRUE(halvo::test::platform::startDeviceLists(sim, lists, json::array({slow}))) << sim.error();

    // m guards projects and finishes; monitors is atomic because onMonitors counts without the
    // lock. The callbacks hold references to these locals, so the loader and the platform are shut
    // down at the end, before the locals go.
    std::mutex m;
    std::condition_variable cv;
    size_t projects = 0;
    std::vector<int> finishes;
    std::atomic<size_t> monitors{0};
    ProjectRegionTreeLoader::Callbacks c;
    c.onFinish = [&](int code) {
        std::lock_guard<std::mutex> lock(m);
        finishes.push_back(code);
        cv.notify_all();
    };
    c.onProjects = [&](const std::vector<kbusiness::HalvoBusiness::project::Project>& list) {
        std::lock_guard<std::mutex> lock(m);
        projects += list.size();
        cv.notify_all();
    };
    c.onRegions = [](const std::vector<kbusiness::HalvoBusiness::deviceList::Region>&) {};
    c.onMonitors = [&](const kbusiness::HalvoBusiness::deviceList::RegionMonitorsCallbackParams&) { ++monitors; };
    c.onStorage = [](const std::vector<kbusiness::HalvoBusiness::deviceList::DeviceStoragePair>&) {};
    auto loader = std::make_shared<ProjectRegionTreeLoader>(c, true, true, sim.gateway());

    // The enterprise is given, and the last argument turns the cache off, so the tree has to come
    // from the platform.
    loader->start("", "E0001", false, true, false);
    {
        std::unique_lock<std::mutex> lock(m);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        // The lock is dropped around the key reads, so callbacks can take m meanwhile and no
        // foreign code runs under it. The 5 ms wait makes the reads repeat throughout the walk
        // instead of happening once.
        while (projects == 0 && std::chrono::steady_clock::now() < deadline) {
            lock.unlock();
            kbusiness::HalvoBusiness::enterprise::currentEnterpriseId();
            kbusiness::HalvoBusiness::project::getCurrentProjectId();
            lock.lock();
            cv.wait_for(lock, std::chrono::milliseconds(5), [&] { return projects != 0; });
        }
    }
    loader->cancel();
    loader->start("", "E0001", false, true, false);
    // The caller's thread keeps using the cache keys until the walk ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    std::unique_lock<std::mutex> lock(m);
    while (finishes.empty() && std::chrono::steady_clock::now() < deadline) {
        lock.unlock();
        // This time a key is written as well, while the walk is running.
        kbusiness::HalvoBusiness::project::setCurrentProjectId("P0001");
        kbusiness::HalvoBusiness::enterprise::currentEnterpriseId();
        lock.lock();
        cv.wait_for(lock, std::chrono::milliseconds(5), [&] { return !finishes.empty(); });
    }
    ASSERT_FALSE(finishes.empty()) << "the walk never ended";
    // Comparing the whole list catches a late end of the cancelled walk too: that would make it
    // {0, 0}.
    EXPECT_EQ(finishes, std::vector<int>{0});
    EXPECT_GT(monitors.load(), 0u);
    // A callback still waiting for m can finish only once it is released, so this comes before the
    // loader and gateway are taken down. The database is closed last, when the gateway has been
    // stopped.
    lock.unlock();
    loader.reset();
    sim.stop();
    DeviceTreeCacheDb::instance()->close();
}

}  // namespace
