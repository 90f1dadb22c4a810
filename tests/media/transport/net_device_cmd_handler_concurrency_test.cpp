/*
 * Runs eight handlers at once, one to a thread, and checks that the request ids they draw from
 * their shared counter never collide. Each handler has a delegate of its own that records what it
 * sends and what is delivered; the main thread reads those records only after joining the workers.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "media/transport/net_device_cmd_handler.h"
#include "tests/media/transport/cmd_handler_support.h"

namespace halvo::test::media {
namespace {

// Each device connection has its own handler on its own thread; only the
// process-wide request-id counter is shared between them.
TEST(NetDeviceCmdHandlerConcurrencyTest, HandlersOnEightThreadsDrawDistinctRequestIds) {
    constexpr int kThreads = 8;
    constexpr int kCommands = 2000;
    std::vector<RecordingDelegate> delegates(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&delegates, t] {
            NetDeviceCmdHandler handler(&delegates[t]);
            for (int i = 0; i < kCommands; ++i) {
                if (i % 2 == 0) {
                    handler.sendStop(t);
                } else {
                    handler.sendAddChannels(t, {i});
                }
                // The handler numbers its commands from 0, so i is the sequence number of the
                // command just sent.
                handler.parseMessage(t, R"({"type":"response","seq":)" + std::to_string(i) + R"(,"params":{"a":1}})");
            }
        });
    }
    for (std::thread& th : threads) th.join();
    std::set<int32_t> ids;
    for (const RecordingDelegate& d : delegates) {
        ASSERT_EQ(d.sent.size(), static_cast<size_t>(kCommands));
        ASSERT_EQ(d.delivered.size(), static_cast<size_t>(kCommands));
        for (size_t i = 0; i < d.sent.size(); ++i) {
            EXPECT_EQ(d.sent[i].request.seq, static_cast<int32_t>(i));  // each handler numbers its own
            ids.insert(d.sent[i].request.requestId);
        }
    }
    // A set drops duplicates, so an id drawn twice would leave fewer than 16000.
    EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kCommands));
}

}  // namespace
}  // namespace halvo::test::media
