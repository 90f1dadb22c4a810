#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "business/transfer/http_download_request.h"
#include "business/transfer/http_download_transfer.h"
#include "business/transfer/transfer_engine.h"
#include "tests/business/transfer/discarding_get_stage.h"
#include "tests/business/transfer/transfer_nginx.h"

namespace {

using kbusiness::transfer::HttpDownloadRequest;
using knet::gateway::Error;

const char kKind[] = "transfer.httpDownloadTransfer";

// Eight threads submit downloads over kept HTTP and HTTPS connections and
// cancel every fourth while the network threads answer: every request that
// was not cancelled before its stage ended succeeds, and each hears one
// finish at most.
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
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<int> finishesOf(kThreads * kEach + 1, 0);
    int total = 0;
    std::atomic<int> failedUncancelled{0};
    std::vector<std::atomic<bool>> cancelled(kThreads * kEach);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const int n = t * kEach + i;
                auto request = std::make_shared<HttpDownloadRequest>();
                request->url = (n % 2 ? peer.httpsUrl("/kb?") : peer.httpUrl("/kb?")) + std::to_string(n);
                request->headers["Connection"] = "keep-alive";
                kbusiness::transfer::TransferCallbacks mine;
                mine.finish = [&, n](uint32_t, Error e1, Error, const std::string&) {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (e1.code != 0 && !cancelled[n]) ++failedUncancelled;
                    ++finishesOf[n];
                    ++total;
                    cond.notify_all();
                };
                const uint32_t id = engine.submit(kKind, request, mine);
                if (i % 4 == 0) {
                    cancelled[n] = true;
                    engine.cancel(kKind, id);
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Every request either finishes or was dropped silently while waiting
    // (a cancelled one); the uncancelled ones all finish.
    const int uncancelled = kThreads * kEach - kThreads * ((kEach + 3) / 4);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cond.wait_for(lock, std::chrono::seconds(120), [&] { return total >= uncancelled; }));
    }
    engine.stopAll();
    engine.stop();
    std::lock_guard<std::mutex> lock(mutex);
    for (int n = 0; n < kThreads * kEach; ++n) EXPECT_LE(finishesOf[n], 1) << n;
    EXPECT_EQ(failedUncancelled.load(), 0);
}

}  // namespace
