// The local road through the pipe manager's own thread and the real
// protocol generator: a request with tryType 4 for a device that speaks
// local version 2 against a socat listener.

#include "net/npm/local_pipe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "net/aio/aio_error.h"
#include "tests/net/npm/real_road.h"
#include "tests/support/child_process.h"
#include "tests/support/free_port.h"

namespace halvo::test::npm {
namespace {

using LocalRoad = RealRoad;

bool waitForExit(ChildProcess& child, int timeoutMs = 20000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::mutex m;
    std::condition_variable never;
    while (child.running()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::unique_lock<std::mutex> lock(m);
        never.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
}

TEST(LocalPipeRoad, ResultCarriesTheBuffersAndStopClosesTheConnection) {
    const int port = freePort();
    ChildProcess socat;
    ASSERT_TRUE(socat.start({"socat", "-u", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
                             "OPEN:/dev/null"}));
    LocalRoad road;
    ASSERT_EQ(road.manager.start(), nullptr);
    // socat may not listen yet: a refused attempt is answered at once, and
    // the request is made again until one stands.
    int32_t id = -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (size_t answered = 0;; ++answered) {
        id = road.request(port, "DEV1");
        ASSERT_TRUE(road.results.waitFor(answered + 1));
        std::lock_guard<std::mutex> lock(road.results.mutex);
        if (road.results.got.back().errorCode == 0) break;
        ASSERT_LT(std::chrono::steady_clock::now(), until) << road.results.got.back().errorCode;
    }
    PipeResult result;
    {
        std::lock_guard<std::mutex> lock(road.results.mutex);
        result = road.results.got.back();
    }
    EXPECT_EQ(result.pipeId, id);
    EXPECT_EQ(result.p2pType, kLocalBit);
    EXPECT_TRUE(result.recvBuffer);
    EXPECT_TRUE(result.sendBuffer);
    ASSERT_EQ(road.manager.stopPipe(id, kAllKinds), nullptr);
    EXPECT_TRUE(waitForExit(socat));
}

TEST(LocalPipeRoad, ClosedPortIsAnsweredOnceWithTheTransportsCode) {
    LocalRoad road;
    ASSERT_EQ(road.manager.start(), nullptr);
    const int32_t id = road.request(freePort(), "DEV2");
    ASSERT_TRUE(road.results.waitFor(1));
    {
        std::lock_guard<std::mutex> lock(road.results.mutex);
        EXPECT_EQ(road.results.got[0].pipeId, id);
        EXPECT_EQ(road.results.got[0].errorCode, knet::aio::error::kConnectFailed);
    }
    // A later request of the same kind is answered on its own: the first
    // result was told once.
    const int32_t second = road.request(freePort(), "DEV3");
    ASSERT_TRUE(road.results.waitFor(2));
    std::lock_guard<std::mutex> lock(road.results.mutex);
    ASSERT_EQ(road.results.got.size(), 2u);
    EXPECT_EQ(road.results.got[1].pipeId, second);
}

}  // namespace
}  // namespace halvo::test::npm
