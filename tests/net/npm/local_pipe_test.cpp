// The local road through the pipe manager's own thread and the real
// protocol generator: a request with tryType 4 for a device that speaks
// local version 2 against a socat listener.

#include "net/npm/local_pipe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "net/aio/aio_error.h"
#include "tests/net/npm/real_road.h"
#include "tests/support/child_process.h"
#include "tests/support/free_port.h"
#include "util/threads/thread_name.h"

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

// A listener on a free port of 127.0.0.1 that takes one connection and
// drops what it reads.
struct Sink {
    const int port = freePort();
    ChildProcess socat;
    bool start() {
        return socat.start({"socat", "-u", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
                            "OPEN:/dev/null"});
    }
};

// socat may not listen yet: a refused attempt is answered at once, and the
// request is made again until one stands; `id` is that one's.
void requestUntilOneStands(LocalRoad& road, const std::function<int32_t()>& request, int32_t& id) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (size_t answered = 0;; ++answered) {
        id = request();
        ASSERT_TRUE(road.results.waitFor(answered + 1));
        std::lock_guard<std::mutex> lock(road.results.mutex);
        if (road.results.got.back().errorCode == 0) break;
        ASSERT_LT(std::chrono::steady_clock::now(), until) << road.results.got.back().errorCode;
    }
}

TEST(LocalPipeRoad, ResultCarriesTheBuffersAndStopClosesTheConnection) {
    Sink sink;
    ASSERT_TRUE(sink.start());
    LocalRoad road;
    ASSERT_EQ(road.manager.start(), nullptr);
    int32_t id = -1;
    ASSERT_NO_FATAL_FAILURE(requestUntilOneStands(road, [&] { return road.request(sink.port, "DEV1"); }, id));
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
    EXPECT_TRUE(waitForExit(sink.socat));
}

// What a caller's broken callback was told, and on which thread.
struct Breaks {
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<PipeBrokenInfo> got;
    std::vector<std::string> threads;

    bool waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return cond.wait_for(lock, std::chrono::seconds(30), [&] { return got.size() >= count; });
    }
};

// Callers are told on the manager's own thread, never on the thread that
// asked nor on a connection's I/O thread: sessions rely on that to touch
// their pipe state without locks. The peer's end of a taken pipe comes as a
// break of the local kind under the pipe's id.
TEST(LocalPipeRoad, ResultAndBreakAreToldOnTheManagerThread) {
    Sink sink;
    ASSERT_TRUE(sink.start());
    LocalRoad road;
    ASSERT_EQ(road.manager.start(), nullptr);
    Breaks breaks;
    auto withBreaks = [&](NetworkStartDetectArgs& args, NPMDevParam& dev) {
        dev.deviceIp = "127.0.0.1";
        dev.deviceRecord.devicePort = sink.port;
        dev.deviceRecord.localVersion = "2.0";
        args.userParam.brokenCallback = [&breaks](const PipeBrokenInfo& info) {
            std::lock_guard<std::mutex> lock(breaks.mutex);
            breaks.got.push_back(info);
            breaks.threads.push_back(kutil::threads::threadName());
            breaks.cond.notify_all();
        };
    };
    int32_t id = -1;
    ASSERT_NO_FATAL_FAILURE(
        requestUntilOneStands(road, [&] { return road.request("DEV1", kLocalBit, withBreaks); }, id));
    {
        std::lock_guard<std::mutex> lock(road.results.mutex);
        for (const std::string& thread : road.results.threads) EXPECT_EQ(thread, "pipeManager");
    }
    // The session takes the pipe; once the manager has handled that, the
    // peer goes.
    ASSERT_EQ(road.manager.updateUsing(id, true), nullptr);
    ASSERT_TRUE(road.onManager([] { return true; }));
    sink.socat.stop();
    ASSERT_TRUE(breaks.waitFor(1));
    std::lock_guard<std::mutex> lock(breaks.mutex);
    EXPECT_EQ(breaks.got[0].pipeId, id);
    EXPECT_EQ(breaks.got[0].p2pType, kLocalBit);
    EXPECT_NE(breaks.got[0].ec, 0);
    EXPECT_EQ(breaks.threads[0], "pipeManager");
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
