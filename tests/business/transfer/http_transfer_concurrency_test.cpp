#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "business/transfer/http_download_process.h"
#include "business/transfer/http_download_request.h"
#include "business/transfer/http_download_transfer.h"
#include "business/transfer/transfer_engine.h"
#include "tests/business/transfer/discarding_get_stage.h"
#include "tests/business/transfer/transfer_nginx.h"
#include "tests/support/child_process.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/temp_dir.h"

namespace {

using kbusiness::transfer::HttpDownloadRequest;
using knet::gateway::Error;

const char kKind[] = "transfer.httpDownloadTransfer";

// Eight threads submit downloads over kept HTTP and HTTPS connections and
// cancel every fourth while the network threads answer: every uncancelled
// request succeeds with one finish, and a cancelled one hears one finish at
// most.
TEST(HttpTransferConcurrencyTest, EightThreadsSubmitAndCancelOverKeptConnections) {
    if (!halvo::test::haveProgram("nginx")) GTEST_SKIP() << "nginx is not installed";
    halvo::test::TransferNginx peer;
    ASSERT_TRUE(peer.start()) << peer.nginx().errorLog();
    kbusiness::transfer::TransferEngine engine;
    engine.registerTransfer(kKind, std::make_shared<kbusiness::transfer::HttpDownloadTransfer>(
                                       [] { return std::make_shared<halvo::test::DiscardingGetStage>(); }, 6));
    engine.start();

    constexpr int kThreads = 8;
    constexpr int kEach = 25;
    constexpr int kRequests = kThreads * kEach;
    // Every fourth request of a thread is cancelled right after its submit.
    auto isCancelled = [](int n) { return (n % kEach) % 4 == 0; };
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<int> finishesOf(kRequests, 0);
    int uncancelledFinished = 0;
    std::vector<std::string> failures;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const int n = t * kEach + i;
                auto request = std::make_shared<HttpDownloadRequest>();
                request->url = (n % 2 ? peer.httpsUrl("/kb?") : peer.httpUrl("/kb?")) + std::to_string(n);
                request->headers["Connection"] = "keep-alive";
                kbusiness::transfer::TransferCallbacks mine;
                mine.finish = [&, n](uint32_t, Error e1, Error e2, const std::string&) {
                    std::lock_guard<std::mutex> lock(mutex);
                    ++finishesOf[n];
                    if (!isCancelled(n)) {
                        ++uncancelledFinished;
                        if (e1.code != 0) {
                            failures.push_back(std::to_string(n) + ": " + std::to_string(e1.code) + ", " +
                                               std::to_string(e2.code));
                        }
                    }
                    cond.notify_all();
                };
                const uint32_t id = engine.submit(kKind, request, mine);
                if (isCancelled(n)) engine.cancel(kKind, id);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // A cancelled request finishes once when its stage had started, or is
    // dropped silently while it waited; so only the uncancelled ones are
    // counted, and the engine is stopped only after all of them finished:
    // stopping earlier would fail the ones still running.
    int uncancelled = 0;
    for (int n = 0; n < kRequests; ++n) uncancelled += isCancelled(n) ? 0 : 1;
    bool allFinished = false;
    {
        std::unique_lock<std::mutex> lock(mutex);
        allFinished = cond.wait_for(lock, std::chrono::seconds(120),
                                    [&] { return uncancelledFinished >= uncancelled; });
    }
    // Stopped before any assertion: the callbacks use this frame.
    engine.stopAll();
    engine.stop();
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_TRUE(allFinished) << uncancelledFinished << " of " << uncancelled;
    for (int n = 0; n < kRequests; ++n) {
        if (isCancelled(n)) {
            EXPECT_LE(finishesOf[n], 1) << n;
        } else {
            EXPECT_EQ(finishesOf[n], 1) << n;
        }
    }
    std::string failed;
    for (const std::string& failure : failures) failed += failure + "; ";
    EXPECT_TRUE(failures.empty()) << failed;
}

// Four large bodies at once, two over HTTPS, into real files: the engine
// thread empties each ring while the network threads fill it and, when one
// is full, wait for the engine's wake. Every file lands whole.
TEST(HttpTransferConcurrencyTest, LargeBodiesLandWholeWhileTheirReadersWakeTheTransport) {
    if (!halvo::test::haveProgram("nginx")) GTEST_SKIP() << "nginx is not installed";
    halvo::test::TransferNginx peer;
    ASSERT_TRUE(peer.start()) << peer.nginx().errorLog();
    constexpr size_t kBytes = 24u << 20;
    const std::string source = peer.nginx().www() + "/large.bin";
    {
        std::mt19937 random(halvo::test::testSeed() + 3);
        std::string bytes(kBytes, '\0');
        for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
        std::ofstream(source, std::ios::binary) << bytes;
    }
    halvo::test::TempDir out;
    kbusiness::transfer::TransferEngine engine;
    engine.registerTransfer(kKind, std::make_shared<kbusiness::transfer::HttpDownloadTransfer>(
                                       [] { return std::make_shared<kbusiness::transfer::HttpDownloadProcess>(); },
                                       6));
    engine.start();

    constexpr int kDownloads = 4;
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<std::string> results;
    for (int n = 0; n < kDownloads; ++n) {
        auto request = std::make_shared<HttpDownloadRequest>();
        // Distinct URLs: downloads of one URL share one request.
        const std::string path = "/large.bin?" + std::to_string(n);
        request->url = n % 2 ? peer.httpsUrl(path) : peer.httpUrl(path);
        request->savePath = out.file("large" + std::to_string(n) + ".bin");
        kbusiness::transfer::TransferCallbacks mine;
        mine.finish = [&, n](uint32_t, Error e1, Error e2, const std::string& path) {
            std::lock_guard<std::mutex> lock(mutex);
            results.push_back(std::to_string(n) + ": " + std::to_string(e1.code) + "/" + std::to_string(e2.code) +
                              " " + path);
            cond.notify_all();
        };
        engine.submit(kKind, request, mine);
    }
    bool allFinished = false;
    {
        std::unique_lock<std::mutex> lock(mutex);
        allFinished = cond.wait_for(lock, std::chrono::minutes(5), [&] { return results.size() >= kDownloads; });
    }
    engine.stop();
    std::lock_guard<std::mutex> lock(mutex);
    std::string finished;
    for (const std::string& result : results) finished += result + "; ";
    ASSERT_TRUE(allFinished) << finished;
    for (int n = 0; n < kDownloads; ++n) {
        const std::string target = out.file("large" + std::to_string(n) + ".bin");
        EXPECT_NE(std::find(results.begin(), results.end(), std::to_string(n) + ": 0/0 " + target), results.end())
            << finished;
        EXPECT_EQ(halvo::test::runCommand({"cmp", "--", source, target}).exitCode, 0) << target;
    }
}

}  // namespace
