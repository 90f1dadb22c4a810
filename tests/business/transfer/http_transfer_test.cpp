#include "business/transfer/http_transfer.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "business/transfer/http_download_process.h"
#include "business/transfer/http_download_request.h"
#include "business/transfer/http_download_transfer.h"
#include "business/transfer/http_transfer_init.h"
#include "business/transfer/http_upload_process.h"
#include "business/transfer/http_upload_request.h"
#include "business/transfer/transfer_engine.h"
#include "business/transfer/transfer_error.h"
#include "tests/business/transfer/discarding_get_stage.h"
#include "tests/business/transfer/transfer_nginx.h"
#include "tests/business/transfer/transfer_waits.h"
#include "tests/support/free_port.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::DiscardingGetStage;
using halvo::test::Finishes;
using halvo::test::onEngine;
using halvo::test::logField;
using kbusiness::transfer::HttpDownloadRequest;
using kbusiness::transfer::HttpDownloadTransfer;
using kbusiness::transfer::HttpTransferInit;
using kbusiness::transfer::TransferCallbacks;
using kbusiness::transfer::TransferEngine;
using knet::gateway::Error;

constexpr auto kDeadline = halvo::test::kTransferDeadline;
const char kKind[] = "transfer.httpDownloadTransfer";

std::shared_ptr<HttpDownloadRequest> download(const std::string& url, bool keepAlive = true) {
    auto request = std::make_shared<HttpDownloadRequest>();
    request->url = url;
    request->headers["Connection"] = keepAlive ? "keep-alive" : "close";
    return request;
}

// A stage that notes, when it is stopped, whether it still held a context.
class ObservedStage : public DiscardingGetStage {
public:
    void stop() override {
        heldContextAtStop = context() != nullptr;
        DiscardingGetStage::stop();
    }
    bool heldContextAtStop = true;
};

class HttpTransferNginxTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!halvo::test::haveProgram("nginx")) GTEST_SKIP() << "nginx is not installed";
        ASSERT_TRUE(peer.start()) << peer.nginx().errorLog();
    }
    void startEngine(knet::aio::MonotonicClock clock = {}) {
        transfer = std::make_shared<HttpDownloadTransfer>(
            [this, clock] {
                auto stage = std::make_shared<ObservedStage>();
                stage->setClock(clock);
                std::lock_guard<std::mutex> lock(stagesMutex);
                stages.push_back(stage);
                return stage;
            },
            6);
        engine.registerTransfer(kKind, transfer);
        engine.start();
    }
    uint32_t submit(std::shared_ptr<HttpDownloadRequest> request) {
        return engine.submit(kKind, std::move(request), finishes.callbacks());
    }
    // Pool figures read on the engine thread.
    std::pair<uint64_t, size_t> poolCountAndKeys() {
        std::pair<uint64_t, size_t> out;
        EXPECT_TRUE(onEngine(engine, [&] {
            out = {transfer->contextPool().count(), transfer->contextPool().keyCount()};
        }));
        return out;
    }

    // Waits until the pool holds `count` contexts.
    bool waitForPoolCount(uint64_t count) {
        const auto end = std::chrono::steady_clock::now() + kDeadline;
        while (std::chrono::steady_clock::now() < end) {
            if (poolCountAndKeys().first == count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    halvo::test::TransferNginx peer;
    TransferEngine engine;
    std::shared_ptr<HttpDownloadTransfer> transfer;
    std::mutex stagesMutex;
    std::vector<std::shared_ptr<ObservedStage>> stages;
    Finishes finishes;
};

TEST_F(HttpTransferNginxTest, KeptConnectionServesTheNextGetAndCloseOpensANewOne) {
    startEngine();
    const uint32_t a = submit(download(peer.httpUrl("/kb?a")));
    ASSERT_TRUE(finishes.waitFor(1));
    const uint32_t b = submit(download(peer.httpUrl("/kb?b")));
    ASSERT_TRUE(finishes.waitFor(2));
    const uint32_t c = submit(download(peer.httpUrl("/kb?c"), false));
    ASSERT_TRUE(finishes.waitFor(3));
    const uint32_t d = submit(download(peer.httpUrl("/kb?d"), false));
    ASSERT_TRUE(finishes.waitFor(4));
    for (uint32_t id : {a, b, c, d}) {
        ASSERT_EQ(finishes.of(id).size(), 1u);
        EXPECT_EQ(finishes.of(id)[0].code, 0) << id;
    }
    const auto lines = peer.nginx().accessLines(4);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(logField(lines[0], 0), logField(lines[1], 0)) << "one kept connection";
    EXPECT_EQ(logField(lines[0], 1), "1");
    EXPECT_EQ(logField(lines[1], 1), "2");
    EXPECT_EQ(logField(lines[2], 0), logField(lines[1], 0)) << "the kept connection serves c, which closes it";
    EXPECT_NE(logField(lines[3], 0), logField(lines[2], 0)) << "after \"Connection: close\" a new one";
    EXPECT_EQ(poolCountAndKeys().first, 0u) << "a closed connection is not kept";
}

TEST_F(HttpTransferNginxTest, KeptConnectionTheServerEndsLeavesThePool) {
    startEngine();
    const uint32_t a = submit(download(peer.httpUrl("/kb-brief")));
    ASSERT_TRUE(finishes.waitFor(1));
    EXPECT_EQ(finishes.of(a)[0].code, 0);
    // nginx ends the idle connection a second later: the pool lets it go
    // instead of lending the dead connection to the next download.
    ASSERT_TRUE(waitForPoolCount(0));
    const uint32_t b = submit(download(peer.httpUrl("/kb?b")));
    ASSERT_TRUE(finishes.waitFor(2));
    ASSERT_EQ(finishes.of(b).size(), 1u);
    EXPECT_EQ(finishes.of(b)[0].code, 0) << finishes.of(b)[0].realCode;
    const auto lines = peer.nginx().accessLines(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(logField(lines[0], 0), logField(lines[1], 0)) << "a new connection";
}

TEST_F(HttpTransferNginxTest, HttpsToAnAddressLiteralGoesOverTls) {
    startEngine();
    const uint32_t id = submit(download(peer.httpsUrl("/kb")));
    ASSERT_TRUE(finishes.waitFor(1));
    ASSERT_EQ(finishes.of(id).size(), 1u);
    EXPECT_EQ(finishes.of(id)[0].code, 0) << finishes.of(id)[0].realCode;
    const auto lines = peer.nginx().accessLines(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(logField(lines[0], 6), "TLSv1.3") << lines[0];
}

TEST_F(HttpTransferNginxTest, ContextKeptAfterSuccessDroppedAfterFailure) {
    startEngine();
    submit(download(peer.httpUrl("/kb")));
    ASSERT_TRUE(finishes.waitFor(1));
    EXPECT_EQ(poolCountAndKeys(), (std::pair<uint64_t, size_t>{1, 1})) << "kept, bound to its server";
    const uint32_t missing = submit(download(peer.httpUrl("/missing")));
    ASSERT_TRUE(finishes.waitFor(2));
    EXPECT_EQ(finishes.of(missing)[0].code, kbusiness::transfer::error::kNetwork);
    EXPECT_EQ(finishes.of(missing)[0].realCode, 404);
    EXPECT_EQ(poolCountAndKeys(), (std::pair<uint64_t, size_t>{0, 0})) << "dropped after the failure";
}

TEST_F(HttpTransferNginxTest, CancelReturnsTheContextBeforeTheStop) {
    startEngine();
    // The answer is far off, so the cancel always finds the stage running.
    const uint32_t id = submit(download(peer.httpUrl("/slow")));
    engine.cancel(kKind, id);
    ASSERT_TRUE(finishes.waitFor(1));
    ASSERT_TRUE(onEngine(engine, [] {}));
    ASSERT_EQ(stages.size(), 1u);
    EXPECT_FALSE(stages[0]->heldContextAtStop);
    EXPECT_EQ(finishes.of(id).size(), 1u);
    EXPECT_EQ(finishes.of(id)[0].code, kbusiness::transfer::error::kNetwork);
    EXPECT_EQ(poolCountAndKeys().first, 0u);
}

TEST_F(HttpTransferNginxTest, CancelAllReturnsEveryContextAndStopsEveryStage) {
    startEngine();
    const uint32_t a = submit(download(peer.httpUrl("/slow?a")));
    const uint32_t b = submit(download(peer.httpsUrl("/slow?b")));
    const uint32_t waiting = submit(download(peer.httpUrl("/slow?c")));
    ASSERT_TRUE(onEngine(engine, [] {}));
    engine.cancelAll(kKind);
    ASSERT_TRUE(finishes.waitFor(3));
    ASSERT_TRUE(onEngine(engine, [] {}));
    for (uint32_t id : {a, b, waiting}) EXPECT_EQ(finishes.of(id).size(), 1u) << id;
    std::lock_guard<std::mutex> lock(stagesMutex);
    ASSERT_EQ(stages.size(), 3u) << "all three fit in the limit of 6";
    for (const auto& stage : stages) EXPECT_FALSE(stage->heldContextAtStop);
    EXPECT_EQ(poolCountAndKeys().first, 0u);
}

TEST_F(HttpTransferNginxTest, ExistingTargetFinishesWithoutARequestEvenWithAFullPool) {
    startEngine();
    halvo::test::TempDir dir;
    const std::string target = dir.file("there.bin");
    std::ofstream(target) << "old";
    for (bool fullPool : {false, true}) {
        SCOPED_TRACE(fullPool ? "pool full" : "pool free");
        std::vector<std::shared_ptr<knet::gateway::HTTPClientContext>> held;
        if (fullPool) {
            ASSERT_TRUE(onEngine(engine, [&] {
                while (auto context = transfer->contextPool().acquire("http://127.0.0.2", 9)) held.push_back(context);
            }));
            ASSERT_EQ(held.size(), 12u) << "twice the limit of 6";
        }
        auto request = download(peer.httpUrl("/kb?exists"));
        request->savePath = target;
        const uint32_t id = submit(request);
        ASSERT_TRUE(finishes.waitFor(fullPool ? 2 : 1));
        ASSERT_EQ(finishes.of(id).size(), 1u);
        EXPECT_EQ(finishes.of(id)[0].code, 0);
        EXPECT_EQ(finishes.of(id)[0].realCode, 0);
        EXPECT_EQ(finishes.of(id)[0].path, target);
        ASSERT_TRUE(onEngine(engine, [&] {
            for (auto& context : held) transfer->contextPool().recycle(context, true);
        }));
    }
    EXPECT_TRUE(stages.empty());
    // A real request afterwards is the access log's only line.
    submit(download(peer.httpUrl("/kb?after")));
    ASSERT_TRUE(finishes.waitFor(3));
    const auto lines = peer.nginx().accessLines(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("/kb?after"), std::string::npos);
}

// A refused connection ends in the client's error; a set-up that fails at
// once (a port out of range is refused before any connect) is retried five
// times. Either
// way the requester hears exactly one finish.
TEST_F(HttpTransferNginxTest, FailedConnectionFinishesOnceAfterAtMostSixAttempts) {
    // Each reading of the clock is 600 ms after the last: every retry is due.
    auto now = std::make_shared<std::atomic<int64_t>>(0);
    startEngine([now] { return now->fetch_add(600) + 600; });
    struct Row {
        const char* name;
        int port;
    };
    const Row rows[] = {{"closed port", halvo::test::freePort()}, {"port out of range", 70000}};
    size_t total = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const uint32_t id = submit(download("http://127.0.0.1:" + std::to_string(row.port) + "/x"));
        ASSERT_TRUE(finishes.waitFor(++total));
        // A few more passes: no second finish may follow.
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(onEngine(engine, [] {}));
        const auto heard = finishes.of(id);
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0].code, kbusiness::transfer::error::kNetwork);
        EXPECT_NE(heard[0].realCode, 0);
        int attempts = -1;
        ASSERT_TRUE(onEngine(engine, [&] {
            auto init = std::dynamic_pointer_cast<HttpTransferInit>(stages.back()->step());
            attempts = init ? init->attempts() : 0;
        }));
        EXPECT_LE(attempts, HttpTransferInit::kMaxRetries) << "one attempt and at most five retries";
        if (row.port > 65535) {
            EXPECT_EQ(attempts, HttpTransferInit::kMaxRetries);
        }
        EXPECT_EQ(poolCountAndKeys().first, 0u);
    }
}

// Tests run side by side and a free port is free only a moment: a port
// another server took before nginx started is given up for fresh ones, so
// the test talks to its own nginx and never to that server.
TEST(TransferNginxTest, PortTakenByAnotherServerIsGivenUpForFreshOnes) {
    if (!halvo::test::haveProgram("nginx")) GTEST_SKIP() << "nginx is not installed";
    halvo::test::TransferNginx peer;
    const int taken = peer.nginx().port(0);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(taken));
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 16), 0);
    const bool started = peer.start();
    close(fd);
    ASSERT_TRUE(started) << peer.nginx().errorLog();
    EXPECT_NE(peer.nginx().port(0), taken);
    EXPECT_NE(peer.nginx().errorLog().find("Address already in use"), std::string::npos);
}

TEST(HttpTransferTest, RecycleLaterAfterTheTransferIsGoneDoesNothing) {
    auto transfer = std::make_shared<HttpDownloadTransfer>([] { return std::make_shared<DiscardingGetStage>(); }, 6);
    transfer->setSemaphore(kutil::threads::Semaphore::create());
    kbusiness::transfer::TransferTask task;
    task.id = 1;
    task.request = download("http://127.0.0.1:9/x");
    auto stage = std::dynamic_pointer_cast<DiscardingGetStage>(transfer->createProcess(task));
    ASSERT_NE(stage, nullptr);
    auto hook = stage->recycleLaterHook();
    ASSERT_TRUE(hook);
    auto context = transfer->contextPool().acquire("http://127.0.0.1", 9);
    transfer.reset();
    hook(context, context->exchange());  // the transfer is gone: nothing happens
    EXPECT_EQ(transfer, nullptr);
}

// The set-up retry step over a clock the test moves.
TEST(HttpTransferInitTest, RetriesEveryIntervalAndGivesUpAfterTheLastRetry) {
    struct Row {
        const char* name;
        int succeedOnCall;  // 0: never
        int expectedCalls;
        bool expectedExhausted;
    };
    const Row rows[] = {
        {"always failing", 0, 5, true},
        {"third retry succeeds", 3, 3, false},
        {"first retry succeeds", 1, 1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int64_t now = 1000;
        int calls = 0;
        int exhausted = 0;
        HttpTransferInit init([&] { return ++calls == row.succeedOnCall; }, [&] { ++exhausted; },
                              [&] { return now; });
        EXPECT_EQ(init.nextTimeoutMs(), 500);
        for (int pass = 0; pass < 20; ++pass) {
            now += 499;
            const int before = calls;
            init.tick();
            EXPECT_EQ(calls, before) << "not before 500 ms";
            now += 1;
            init.tick();
        }
        EXPECT_EQ(calls, row.expectedCalls);
        EXPECT_EQ(exhausted, row.expectedExhausted ? 1 : 0);
        EXPECT_TRUE(init.done());
        EXPECT_EQ(init.nextTimeoutMs(), HttpTransferInit::kNoTimeoutMs) << "a finished step wants no timer";
    }
}

// The keep-alive mark follows only "Connection: keep-alive", spelled exactly.
TEST(HttpTransferProcessTest, KeepAliveMarkFollowsTheConnectionHeader) {
    struct Row {
        const char* name;
        std::string header;
        std::string value;
        bool kept;
    };
    const Row rows[] = {
        {"exact", "Connection", "keep-alive", true},
        {"lower-case name", "connection", "keep-alive", false},
        {"other letter case of the value", "Connection", "Keep-Alive", false},
        {"close", "Connection", "close", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto stage = std::make_shared<DiscardingGetStage>();
        auto context = std::make_shared<knet::gateway::HTTPClientContext>();
        context->keepAlive = true;
        stage->HttpTransferProcess::writeRequest(context, {{row.header, row.value}}, "/");
        EXPECT_EQ(context->keepAlive, row.kept);
        EXPECT_EQ(stage->nextTimeoutMs(), 2147483647) << "no step, no timer";
    }
}

// A stage whose transfer lends it no connection context (here: no hook to
// ask) finishes at start with the no-context code, once, and no path.
TEST(HttpTransferProcessTest, StartWithoutAContextFinishesWithNoContext) {
    auto download = std::make_shared<HttpDownloadRequest>();
    download->url = "http://127.0.0.1:9/x";
    auto upload = std::make_shared<kbusiness::transfer::HttpUploadRequest>();
    upload->host = "127.0.0.1";
    upload->port = 9;
    upload->path = "/store";
    struct Row {
        const char* name;
        std::shared_ptr<kbusiness::transfer::TransferProcess> stage;
        std::shared_ptr<kbusiness::transfer::TransferRequest> request;
    };
    const Row rows[] = {
        {"download", std::make_shared<kbusiness::transfer::HttpDownloadProcess>(), download},
        {"upload", std::make_shared<kbusiness::transfer::HttpUploadProcess>(), upload},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::tuple<int, int, std::string>> heard;
        kbusiness::transfer::TransferProcessListener listener;
        listener.finish = [&](Error e1, Error e2, const std::string& path) { heard.emplace_back(e1.code, e2.code, path); };
        row.stage->addListener(listener);
        row.stage->setRequest(row.request);
        row.stage->start();
        row.stage->processMessages();
        EXPECT_EQ(heard, (std::vector<std::tuple<int, int, std::string>>{
                             {kbusiness::transfer::error::kNoContext, kbusiness::transfer::error::kNoContext, ""}}));
    }
}

// A context set as the current one goes back through the recycle hook once,
// kept or dropped as asked, and the stage forgets it.
TEST(HttpTransferProcessTest, ContextSetAsCurrentIsGivenBackOnce) {
    struct Row {
        const char* name;
        bool drop;
    };
    const Row rows[] = {{"recycled", false}, {"dropped", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto stage = std::make_shared<DiscardingGetStage>();
        std::vector<std::pair<std::shared_ptr<knet::gateway::HTTPClientContext>, bool>> returned;
        kbusiness::transfer::HttpContextHooks hooks;
        hooks.recycle = [&](const std::shared_ptr<knet::gateway::HTTPClientContext>& c, bool drop) {
            returned.emplace_back(c, drop);
        };
        stage->setContextHooks(hooks);
        auto context = std::make_shared<knet::gateway::HTTPClientContext>();
        stage->setCurrentContext(context);
        EXPECT_EQ(stage->context(), context);
        for (int i = 0; i < 2; ++i) row.drop ? stage->dropContext() : stage->recycleContext();
        ASSERT_EQ(returned.size(), 1u);
        EXPECT_EQ(returned[0].first, context);
        EXPECT_EQ(returned[0].second, row.drop);
        EXPECT_EQ(stage->context(), nullptr);
    }
}

TEST(HttpTransferProcessTest, RedirectWithoutAContextOpensNothing) {
    auto stage = std::make_shared<DiscardingGetStage>();
    EXPECT_FALSE(stage->redirectTo("http://127.0.0.1:9/elsewhere"));
    EXPECT_EQ(stage->context(), nullptr);
    EXPECT_FALSE(stage->isFinished());
}

}  // namespace
