// Index and key replies completing on the gateway's threads while media
// threads ask for more pages, cancel, and read the last results.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/transfer/cs_event_downloader_delegate.h"
#include "net/gateway/smb_cloud_request.h"
#include "tests/business/halvo/platform_sim_fixture.h"

namespace {

using kbusiness::transfer::CloudRequestContext;
using kbusiness::transfer::CSEventDownloaderDelegate;
using kmedia::transport::CSCryptKey;
using kmedia::transport::CSEvent;
using kmedia::transport::CSEventIndex;
using json = nlohmann::json;

// Three threads send 15 index and 15 key requests each, 90 in all, and up to three follow-ups come
// from inside replies. The test asks that nothing stays pending, that no more callbacks run than
// requests were accepted, and that the delegate still works at the end.
TEST(CSEventNetDelegateConcurrency, RepliesRaceNextPagesAndCancels) {
    halvo::test::platform::PlatformSim sim;
    const json business = {
        {"cloud_storage",
         {{"keys", {{"k1", {{"type", 1}, {"decryptKey", "00ff"}}}}},
          {"indexes", {{"index", {{"nextIndex", 2}, {"urls", {"a.ts", "b.ts"}}, {"frameTypes", {"I", "P"}}}}}}}}};
    ASSERT_TRUE(sim.start(json::array(), business)) << sim.error();
    CSEvent event;
    event.timestamp = 1767225600000;
    auto delegate = std::make_shared<CSEventDownloaderDelegate>(
        event, "cam1", 0,
        CloudRequestContext{[] { return std::make_shared<knet::gateway::SMBCloudRequest>(); }, "korrin",
                            kbusiness::HalvoBusiness::kPlatformService, sim.gateway()});

    constexpr int kThreads = 3;
    constexpr int kRequests = 15;
    std::atomic<int> sent{0};
    std::atomic<int> answered{0};
    std::atomic<int> followUps{0};
    std::atomic<bool> running{true};
    std::vector<std::thread> media;
    for (int t = 0; t < kThreads; ++t) {
        media.emplace_back([&, t] {
            for (int i = 0; i < kRequests; ++i) {
                // The first reply of each thread asks for the next page from
                // the completing thread, as the cloud client does.
                auto next = std::make_shared<std::atomic<bool>>(i == 0);
                // Runs after the loop step that made it may have ended, so it holds next through a
                // shared pointer and the event as a copy; the counters are locals of the test and
                // can be captured by reference.
                auto onIndex = [&, next, event](int32_t error, int32_t nextIndex, std::vector<CSEventIndex>& e) {
                    answered.fetch_add(1);
                    // The exchange lets one reply at most send the follow-up. If that first
                    // request fails or is cancelled, its thread sends none.
                    if (error == 0 && next->exchange(false) &&
                        delegate->RequestIndex(event, nextIndex, -1, 20,
                                               [&](int32_t, int32_t, std::vector<CSEventIndex>&) {
                                                   answered.fetch_add(1);
                                               })) {
                        sent.fetch_add(1);
                        followUps.fetch_add(1);
                    }
                    e.clear();  // the entries are the callback's own
                };
                if (delegate->RequestIndex(event, i, -1, 20, onIndex)) sent.fetch_add(1);
                if (delegate->RequestDecryptKey("k1", [&](int32_t, CSCryptKey&) { answered.fetch_add(1); })) {
                    sent.fetch_add(1);
                }
                // Thread 0 cancels after its requests 4, 9 and 14, and so also hits what the other
                // two threads have in flight.
                if (t == 0 && i % 5 == 4) delegate->Cancel();
            }
        });
    }
    // The values are thrown away: what matters is that these reads overlap with replies storing
    // results and with cancels.
    std::thread reader([&] {
        while (running.load()) {
            (void)delegate->lastIndexEntries();
            (void)delegate->lastCryptKey();
            (void)delegate->IsIndexRequestDone(1);
            (void)delegate->pendingIndexRequests();
            std::this_thread::yield();
        }
    });
    for (auto& m : media) m.join();
    // Bounds the wait for the last replies; if it runs out, the two pending checks below fail
    // instead of the test hanging.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((delegate->pendingIndexRequests() != 0 || delegate->pendingKeyRequests() != 0) &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    running.store(false);
    reader.join();
    EXPECT_EQ(delegate->pendingIndexRequests(), 0u);
    EXPECT_EQ(delegate->pendingKeyRequests(), 0u);
    // Not an equality, because a cancelled request counts as sent but its callback may never run.
    EXPECT_LE(answered.load(), sent.load());
    // Whatever the cancels caught, the delegate still answers afterwards.
    std::promise<int32_t> last;
    ASSERT_TRUE(delegate->RequestIndex(event, 0, -1, 20, [&last](int32_t error, int32_t, std::vector<CSEventIndex>&) {
        last.set_value(error);
    }));
    auto done = last.get_future();
    // Waits with a limit before get(), which would block for good if the callback never ran.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(done.get(), 0);
    sim.stop();
}

}  // namespace
