#include "net/statistics/data_statistics_interface.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "net/aio/ssl_manager.h"
#include "net/statistics/cloud_service_data_upload_net_service.h"
#include "net/statistics/data_statistics_cache_sql.h"
#include "net/statistics/data_statistics_net_service.h"
#include "tests/net/statistics/statistics_test_support.h"
#include "tests/support/simulator.h"
#include "tests/support/test_ca.h"
#include "tests/support/trusted_test_root.h"

namespace knet::statistics {
namespace {

using halvo::test::Simulator;
using halvo::test::statistics::CacheFolder;
using halvo::test::statistics::FakeClock;

constexpr const char* kHost = "127.0.0.1";
const char kKeyId[] = "aa11bb22cc33dd44ee55ff6600771188";
const char kSecret[] = "99887766554433221100ffeeddccbbaa";
constexpr int kThreads = 8;
constexpr int kEventsPerThread = 10000;

// Tracking from eight threads while the cache writes, the batch upload
// sends, and the page-view id, the memory flush and kernel events run on
// threads of their own: every record ends up either uploaded or in
// lumds.db, none twice.
TEST(InterfaceConcurrencyTest, EveryTrackedRecordIsUploadedOrStoredOnce) {
    halvo::test::TestCA* const ca = halvo::test::trustedTestRoot(kHost);
    ASSERT_NE(ca, nullptr);
    const halvo::test::TestCertificate cert = ca->issue(kHost, halvo::test::LeafNames{{}, {kHost}});
    ASSERT_TRUE(cert.ok);
    halvo::test::TempDir dir;
    const std::string scenario = dir.file("scenario.json");
    std::ofstream(scenario) << nlohmann::json({{"statistics", {{"access_key_id", kKeyId}, {"signing_secret", kSecret}}}})
                                   .dump();
    Simulator server(Simulator::Kind::Server);
    ASSERT_TRUE(server.start({"--scenario", scenario, "--cert", cert.chainPath, "--key", cert.keyPath}))
        << server.error();

    CacheFolder folder;
    auto clock = std::make_shared<FakeClock>(1700000000000LL, 3600000);
    auto stats = std::make_unique<DataStatisticsInterface>(clock);
    stats->setEndpoint(kHost, server.port("https"));
    stats->setMaxCachedRows(1000000);
    stats->initialize(DataBasicInfo{}, "guid", folder.path(), "", false, true, kKeyId, kSecret);
    std::shared_ptr<DataStatisticsNetService> service = stats->netService();

    std::atomic<bool> tracking{true};
    std::vector<std::thread> helpers;
    helpers.emplace_back([&] {
        while (tracking) stats->renewPvi();
    });
    helpers.emplace_back([&] {
        while (tracking) stats->flushCache();
    });
    helpers.emplace_back([&] {
        while (tracking) {
            const uint32_t id = stats->beginKernelEvent("Kernel.Preview");
            stats->trackKernelPhase(id, false, "connect", 1, 0, "", nullptr);
            stats->cancelKernelEvent(id);
        }
    });
    std::vector<std::thread> trackers;
    for (int t = 0; t < kThreads; ++t) {
        trackers.emplace_back([&, t] {
            for (int i = 0; i < kEventsPerThread; ++i) {
                // Distinct contents, so the service can tell a record sent twice.
                const std::map<std::string, std::string> params = {{"thread", std::to_string(t)},
                                                                   {"i", std::to_string(i)}};
                stats->trackSequencedEvent("NPM.t" + std::to_string(t), "", &params, static_cast<uint32_t>(i));
            }
        });
    }
    for (auto& thread : trackers) thread.join();
    tracking = false;
    for (auto& thread : helpers) thread.join();

    stats.reset();  // joins the upload worker and writes what memory held
    const int64_t uploaded = service->uploadedRecords();
    DataStatisticsInterface reader;
    auto cache = std::make_shared<DataStatisticsCacheSql>(reader, 100, folder.path());
    const int64_t rows = cache->databaseCount();
    EXPECT_EQ(rows + uploaded, static_cast<int64_t>(kThreads) * kEventsPerThread)
        << "rows " << rows << ", uploaded " << uploaded;

    int64_t duplicates = 0;
    int64_t accepted = 0;
    for (const std::string& line : server.logLines()) {
        const nlohmann::json entry = nlohmann::json::parse(line);
        EXPECT_EQ(entry.value("sig_ok", false), true);
        duplicates += entry.value("duplicates", 0);
        if (entry.value("reply_status", 0) == 200) accepted += entry.value("records", 0);
    }
    EXPECT_EQ(duplicates, 0);
    // A batch the service took just as the worker stopped stays in the
    // cache too; nothing else is counted twice.
    EXPECT_GE(accepted, uploaded);
    EXPECT_LE(accepted - uploaded, DataStatisticsNetService::kBatchSize);
}


// A second initialize (a new login) replaces the cache and the upload
// strategy while other threads track and renew the page-view id: trackers
// keep the collaborator they took alive, and once the last initialize has
// returned every record reaches the cache it opened. No endpoint is set, so
// nothing leaves the machine and every record ends in lumds.db.
TEST(InterfaceConcurrencyTest, InitializeAgainWhileThreadsTrack) {
    constexpr int kTrackers = 4;
    constexpr int kInitializations = 6;
    constexpr int kEventsAfter = 200;
    CacheFolder folder;
    auto clock = std::make_shared<FakeClock>(1700000000000LL, 3600000);
    auto stats = std::make_unique<DataStatisticsInterface>(clock);
    stats->setMaxCachedRows(1000000);
    stats->initialize(DataBasicInfo{}, "guid", folder.path(), "", false, true, kKeyId, kSecret);

    std::atomic<bool> tracking{true};
    std::atomic<int> tracked{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        while (tracking) stats->renewPvi();
    });
    for (int t = 0; t < kTrackers; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; tracking; ++i) {
                const std::map<std::string, std::string> params = {{"thread", std::to_string(t)},
                                                                   {"i", std::to_string(i)}};
                stats->trackSequencedEvent("NPM.t" + std::to_string(t), "", &params, static_cast<uint32_t>(i));
                ++tracked;
            }
        });
    }
    for (int n = 0; n < kInitializations; ++n) {
        // Let some records reach the collaborators of this round first.
        const int before = tracked.load();
        ASSERT_TRUE(halvo::test::statistics::eventually([&] { return tracked.load() >= before + 50; }));
        stats->initialize(DataBasicInfo{}, "guid", folder.path(), "", false, true, kKeyId, kSecret);
    }
    tracking = false;
    for (auto& thread : threads) thread.join();

    // Records tracked once the replacements are over all go to the last cache.
    std::shared_ptr<DataStatisticsCacheSql> last = stats->cache();
    ASSERT_NE(last, nullptr);
    const int32_t held = last->totalCount();
    for (int i = 0; i < kEventsAfter; ++i) stats->trackSequencedEvent("NPM.after", "", nullptr, static_cast<uint32_t>(i));
    EXPECT_EQ(last->totalCount(), held + kEventsAfter);
    last.reset();

    stats.reset();
    DataStatisticsInterface reader;
    auto cache = std::make_shared<DataStatisticsCacheSql>(reader, 100, folder.path());
    DataStatisticsCache::Records records;
    cache->fetchAllRecords(records);
    EXPECT_GE(static_cast<int64_t>(records.size()), kEventsAfter);
    EXPECT_LE(static_cast<int64_t>(records.size()), static_cast<int64_t>(tracked.load()) + kEventsAfter);
    // The page-view id was copied whole into every record while it changed.
    int after = 0;
    for (const auto& record : records) {
        if (record.name == "NPM.after") ++after;
        if (!record.pvi.empty()) {
            EXPECT_EQ(record.pvi.size(), 19u) << record.pvi;
        }
    }
    EXPECT_EQ(after, kEventsAfter);
}


// Cloud-service events sent from several threads at once run one uploader
// each on its caller's thread, while another thread keeps storing the
// address they all read: every event reaches the service once, signed.
TEST(InterfaceConcurrencyTest, CloudServiceEventsFromThreadsGoOnceEach) {
    constexpr int kCallers = 4;
    constexpr int kEventsPerCaller = 3;
    halvo::test::TempDir dir;
    std::unique_ptr<Simulator> server =
        halvo::test::statistics::startStatisticsServer(dir, kKeyId, kSecret, nlohmann::json::array());
    ASSERT_TRUE(server);
    const std::string address = "https://127.0.0.1:" + std::to_string(server->port("https"));
    CacheFolder folder;
    auto clock = std::make_shared<FakeClock>(1700000000000LL, 31000);
    DataStatisticsInterface stats(clock);
    stats.initialize(DataBasicInfo{}, "guid", folder.path(), "", true, true, kKeyId, kSecret);
    stats.setCloudUploadAccessInfo({address, "", ""});

    std::atomic<bool> storing{true};
    std::thread store([&] {
        while (storing) stats.setCloudUploadAccessInfo({address, "", ""});
    });
    std::vector<std::thread> callers;
    for (int t = 0; t < kCallers; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < kEventsPerCaller; ++i) {
                stats.uploadCloudServiceEvent("CloudService.Play", "DEV-" + std::to_string(t) + "-" + std::to_string(i),
                                              "", t, {});
            }
        });
    }
    for (auto& thread : callers) thread.join();
    storing = false;
    store.join();
    setSharedCloudUploadAccessInfo({});

    // Each call returned once its event was confirmed.
    const std::vector<nlohmann::json> requests = halvo::test::statistics::requestLog(*server);
    std::map<std::string, int> seen;
    for (const nlohmann::json& entry : requests) {
        EXPECT_EQ(entry.value("sig_ok", false), true) << entry.dump();
        const nlohmann::json body = nlohmann::json::parse(entry["body"].get<std::string>());
        for (const auto& event : body["el"]) ++seen[event["ep"]["deviceId"].get<std::string>()];
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kCallers * kEventsPerCaller));
    for (const auto& [device, count] : seen) EXPECT_EQ(count, 1) << device;
}


// Kernel events begun, stepped through and ended on several player threads
// at once: each ends as one record holding its own phases in order, with
// its own parameters, and reaches the cache once.
TEST(InterfaceConcurrencyTest, KernelEventsOfManyThreadsEndWhole) {
    constexpr int kPlayers = 6;
    constexpr int kEventsPerPlayer = 300;
    CacheFolder folder;
    auto stats = std::make_unique<DataStatisticsInterface>(std::make_shared<FakeClock>(1700000000000LL, 3600000));
    stats->setMaxCachedRows(1000000);
    stats->initialize(DataBasicInfo{}, "guid", folder.path(), "", true, true, kKeyId, kSecret);
    std::vector<std::thread> players;
    for (int t = 0; t < kPlayers; ++t) {
        players.emplace_back([&, t] {
            const std::string player = std::to_string(t);
            for (int i = 0; i < kEventsPerPlayer; ++i) {
                const uint32_t id = stats->beginKernelEvent("Kernel.Preview");
                stats->trackKernelPhase(id, false, "connect" + player, 1, 0, "", nullptr);
                stats->trackKernelPhase(id, false, "play" + player, 2, 0, "", nullptr);
                const std::map<std::string, std::string> op = {{"player", player}, {"i", std::to_string(i)}};
                stats->endKernelEvent(id, 0, &op, 5);
            }
        });
    }
    for (auto& thread : players) thread.join();
    stats.reset();

    DataStatisticsInterface reader;
    auto cache = std::make_shared<DataStatisticsCacheSql>(reader, 100, folder.path());
    DataStatisticsCache::Records records;
    cache->fetchAllRecords(records);
    std::set<std::string> seen;
    for (const auto& record : records) {
        const nlohmann::json ep = nlohmann::json::parse(record.params);
        const std::string player = ep["op"]["player"];
        std::vector<std::string> names;
        for (const auto& phase : ep.value("es", nlohmann::json::array())) names.push_back(phase["sn"]);
        EXPECT_EQ(names, (std::vector<std::string>{"connect" + player, "play" + player})) << record.params;
        EXPECT_TRUE(seen.insert(player + "/" + ep["op"]["i"].get<std::string>()).second) << record.params;
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kPlayers * kEventsPerPlayer));
}


// The batch upload paused, started and triggered from other threads while
// records are tracked: once it is left started, triggers drain the cache,
// and every record reaches the service exactly once.
TEST(InterfaceConcurrencyTest, PausesStartsAndTriggersFromOtherThreadsLoseNothing) {
    constexpr int kTrackers = 2;
    constexpr int kEventsPerTracker = 1500;
    halvo::test::TempDir dir;
    std::unique_ptr<Simulator> server =
        halvo::test::statistics::startStatisticsServer(dir, kKeyId, kSecret, nlohmann::json::array());
    ASSERT_TRUE(server);
    CacheFolder folder;
    auto stats = std::make_unique<DataStatisticsInterface>(std::make_shared<FakeClock>(1700000000000LL, 3600000));
    stats->setEndpoint(kHost, server->port("https"));
    stats->setMaxCachedRows(1000000);
    stats->initialize(DataBasicInfo{}, "guid", folder.path(), "", true, true, kKeyId, kSecret);
    std::shared_ptr<DataStatisticsNetService> service = stats->netService();

    std::atomic<bool> tracking{true};
    std::thread toggler([&] {
        for (int n = 0; tracking; ++n) {
            if (n % 3 == 0) stats->pauseUpload();
            else stats->startUpload();
            service->triggerUpload();
        }
    });
    std::vector<std::thread> trackers;
    for (int t = 0; t < kTrackers; ++t) {
        trackers.emplace_back([&, t] {
            for (int i = 0; i < kEventsPerTracker; ++i) {
                const std::map<std::string, std::string> params = {{"thread", std::to_string(t)},
                                                                   {"i", std::to_string(i)}};
                stats->trackSequencedEvent("NPM.t" + std::to_string(t), "", &params, static_cast<uint32_t>(i));
            }
        });
    }
    for (auto& thread : trackers) thread.join();
    tracking = false;
    toggler.join();

    stats->startUpload();
    const int64_t total = static_cast<int64_t>(kTrackers) * kEventsPerTracker;
    EXPECT_TRUE(halvo::test::statistics::eventually(
        [&] {
            service->triggerUpload();
            return service->uploadedRecords() >= total;
        },
        120000))
        << "uploaded " << service->uploadedRecords() << " of " << total;
    EXPECT_EQ(service->uploadedRecords(), total);
    int64_t duplicates = 0;
    for (const std::string& line : server->logLines()) duplicates += nlohmann::json::parse(line).value("duplicates", 0);
    EXPECT_EQ(duplicates, 0);
}

}  // namespace
}  // namespace knet::statistics
