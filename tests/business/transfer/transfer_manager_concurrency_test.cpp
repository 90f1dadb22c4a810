#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "business/transfer/http_download_start.h"
#include "business/transfer/transfer_manager.h"
#include "tests/business/transfer/facade_kinds.h"

namespace {

using kbusiness::transfer::HttpDownloadRequest;
using kbusiness::transfer::TransferCallbacks;
using kbusiness::transfer::TransferManager;

// Four threads submit downloads (several for each URL, so that twins join
// running and waiting ones; every third at the head of the queue) and
// cancel every other one while the engine runs them against nginx; the
// kind then runs dry, cancelled stages included, before the facade stops.
TEST(TransferManagerConcurrencyTest, FourThreadsSubmitAndCancelWhileTheEngineRuns) {
    if (!halvo::test::haveProgram("nginx")) GTEST_SKIP() << "nginx is not installed";
    halvo::test::HttpNginx nginx;
    ASSERT_TRUE(halvo::test::startRequestsNginx(nginx)) << nginx.errorLog();
    halvo::test::runCommand({"mkdir", "-p", nginx.www() + "/plain"});
    constexpr int kFiles = 40;
    for (int i = 0; i < kFiles; ++i) {
        halvo::test::writeFile(nginx.www() + "/plain/f" + std::to_string(i), halvo::test::randomBytes(20000, 70 + i));
    }
    halvo::test::TempDir out;

    TransferManager manager;
    auto registration = kbusiness::transfer::makeHttpDownloadRegistration(
        [] { return std::make_shared<halvo::test::FixtureKeyDecryptor>(); });
    ASSERT_TRUE(manager.start({registration}));

    std::atomic<int> finishes{0};
    TransferCallbacks callbacks;
    callbacks.finish = [&](uint32_t, knet::gateway::Error, knet::gateway::Error, const std::string&) { ++finishes; };
    constexpr int kThreads = 4;
    constexpr int kEach = 30;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                auto request = std::make_shared<HttpDownloadRequest>();
                const int file = (t * kEach + i) % kFiles;
                request->url = halvo::test::requestsUrl(nginx, "/plain/f" + std::to_string(file));
                request->savePath = out.file("t" + std::to_string(t) + "-" + std::to_string(i));
                const uint32_t id = manager.submit(kbusiness::transfer::kHttpDownloadKind, request, callbacks,
                                                   i % 3 == 0 ? 0 : -1);
                if (i % 2 == 1) manager.cancel(kbusiness::transfer::kHttpDownloadKind, id);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(halvo::test::waitIdle(*registration.transfer, &manager.engine()));
    EXPECT_GT(finishes.load(), 0);
    manager.stop();
    // A second stop, and the destructor's, find nothing to do.
    manager.stop();
}

}  // namespace
