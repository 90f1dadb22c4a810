#include "net/statistics/crash_file_upload_net_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "tests/net/statistics/statistics_test_support.h"
#include "tests/support/simulator.h"
#include "tests/support/temp_dir.h"

namespace knet::statistics {
namespace {

using halvo::test::statistics::CacheFolder;
using halvo::test::statistics::FakeClock;

constexpr const char* kHost = "127.0.0.1";
const char kKeyId[] = "7d6c5b4a39281706f5e4d3c2b1a09f8e";
const char kSecret[] = "1a2b3c4d5e6f708192a3b4c5d6e7f809";

// The owner lets an uploader go while its request is out: the destructor
// stops and joins the worker, and the answer that comes afterwards (at once,
// a little later, or well after) reaches nothing that is gone; a request
// cut off on its way is simply lost. Each row is repeated, so the answer
// lands on both sides of the destruction.
TEST(CrashUploadConcurrency, DestroyedWhileItsRequestIsOut) {
    struct Row {
        const char* name;
        int delayMs;
    };
    const Row rows[] = {{"an answer at once", 0}, {"an answer a little later", 20}, {"an answer well after", 300}};
    constexpr int kRounds = 5;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        halvo::test::TempDir dir;
        const std::string crash = dir.file("crash") + "/";
        ASSERT_EQ(mkdir(crash.c_str(), 0700), 0);
        const nlohmann::json rule = {{"match", {{"service", "statistics"}}}, {"delay_ms", row.delayMs}};
        std::unique_ptr<halvo::test::Simulator> server =
            halvo::test::statistics::startStatisticsServer(dir, kKeyId, kSecret, nlohmann::json::array({rule}));
        ASSERT_TRUE(server);
        CacheFolder cache;
        DataStatisticsInterface stats(std::make_shared<FakeClock>(1700000000000LL, 31000));
        stats.setEndpoint(kHost, server->port("https"));
        stats.initialize(DataBasicInfo{}, "guid", cache.path(), "", true, true, kKeyId, kSecret);
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(round);
            std::ofstream(crash + "crash.dmp", std::ios::binary) << "report";
            auto service = std::make_shared<CrashFileUploadNetService>(stats, crash);
            ASSERT_EQ(service->start(), 0);
            ASSERT_TRUE(halvo::test::statistics::eventually([&] { return service->requestsSent() >= 1; }));
            service.reset();
            // Deleted when the answer came first, else kept whole for a
            // later pass.
            std::ifstream left(crash + "crash.dmp", std::ios::binary);
            if (left) {
                const std::string bytes((std::istreambuf_iterator<char>(left)), std::istreambuf_iterator<char>());
                EXPECT_EQ(bytes, "report");
            }
        }
        // A destroyed uploader sends nothing more: one request a round at most.
        EXPECT_LE(server->logLines().size(), static_cast<size_t>(kRounds));
    }
}

}  // namespace
}  // namespace knet::statistics
