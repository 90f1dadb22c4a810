// The cloud-storage reader of a download against nginx with TLS on
// 127.0.0.1, on the connections its transfer's pool lends through a stage.

#include "business/transfer/transfer_cs_http_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/business/transfer/transfer_cs_reader_fixture.h"
#include "tests/net/aio/http_peers.h"

namespace {

using halvo::test::logField;
using halvo::test::transfer_reader::kHost;
using halvo::test::transfer_reader::kKind;
using halvo::test::transfer_reader::TransferCSHttpReaderTest;

TEST_F(TransferCSHttpReaderTest, ReadsShareTheLentConnectionUntilTheServerChanges) {
    struct Row {
        const char* name;
        int server;
        int64_t start;
        int64_t size;
        const char* range;
        size_t bytes;
        const char* sameConnectionAs;  // the row whose connection it uses; null: a new one
    } rows[] = {
        {"first hundred", 0, 0, 100, "bytes=0-99", 100, nullptr},
        {"the rest", 0, 100, -1, "bytes=100-", 3900, "first hundred"},
        {"another server", 1, 0, 10, "bytes=0-9", 10, nullptr},
        {"back to the first", 0, 10, 10, "bytes=10-19", 10, "first hundred"},
    };
    std::vector<std::string> connections;
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(read(url(nginx.port(r.server), "/seg.bin"), r.start, r.size));
        EXPECT_EQ(received(), r.bytes);
        const auto lines = nginx.accessLines(i + 1);
        ASSERT_EQ(lines.size(), i + 1);
        EXPECT_EQ(logField(lines[i], 1), r.range);
        connections.push_back(logField(lines[i], 0));
        if (r.sameConnectionAs) {
            for (size_t j = 0; j < i; ++j) {
                if (std::string(rows[j].name) == r.sameConnectionAs) { EXPECT_EQ(connections[i], connections[j]); }
            }
        } else {
            for (size_t j = 0; j < i; ++j) EXPECT_NE(connections[i], connections[j]) << rows[j].name;
        }
        settle();
        ASSERT_TRUE(reader->context());
        EXPECT_TRUE(reader->context()->keepAlive);
    }
    EXPECT_EQ(errors.count(), 0u);
}

TEST_F(TransferCSHttpReaderTest, ConnectionCloseClearsTheKeepAliveMark) {
    ASSERT_TRUE(read(url(nginx.port(0), "/seg.bin"), 0, 10));
    settle();
    ASSERT_TRUE(reader->context());
    EXPECT_TRUE(reader->context()->keepAlive);
    ASSERT_TRUE(read(url(nginx.port(0), "/closing"), 0, 10));
    settle();
    ASSERT_TRUE(reader->context());
    EXPECT_FALSE(reader->context()->keepAlive);
}

// A segment given up half-way (a seek, a stop) goes on streaming in on its
// lent connection until the pool has let that connection go, which happens
// on the network thread after the reader is closed; none of it may land in
// the buffer, which the event reader resets and fills from the next segment
// as soon as the reader is closed.
TEST_F(TransferCSHttpReaderTest, AClosedReadLeavesTheBufferToItsOwner) {
    ASSERT_TRUE(reader->Open(url(nginx.port(0), "/slow.bin"), 0, -1, &errors));
    ASSERT_EQ(reader->Read(buffer), 0);
    const auto written = [&] {
        auto hold = reader->LockBuffer();
        return buffer->writtenTotal();
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (written() == 0 && std::chrono::steady_clock::now() < end) {
        std::unique_lock<std::mutex> lock(errors.wake->mutex);
        errors.wake->cond.wait_for(lock, std::chrono::milliseconds(20));
    }
    ASSERT_GT(written(), 0);
    ASSERT_LT(written(), kSlowBytes);
    ASSERT_TRUE(reader->context());
    const std::shared_ptr<knet::aio::HTTPClient> connection = reader->context()->client;
    ASSERT_TRUE(connection && connection->transport());
    const std::shared_ptr<knet::aio::Client> transport = connection->transport();
    ASSERT_EQ(transport->bodyBuffer(), buffer);
    reader->Close();
    EXPECT_NE(transport->bodyBuffer(), buffer);
    EXPECT_FALSE(reader->IsFinished());
    EXPECT_EQ(errors.count(), 0u);
}

TEST_F(TransferCSHttpReaderTest, AfterTheStageHasEndedNoClientIsLent) {
    ASSERT_TRUE(read(url(nginx.port(0), "/seg.bin"), 0, 10));
    reader->Close();
    ASSERT_TRUE(engine.cancel(kKind, requestId));
    settle();
    bool created = true;
    EXPECT_FALSE(reader->GetClient(std::string("https://") + kHost, nginx.port(0), created));
    EXPECT_FALSE(created);
    EXPECT_FALSE(reader->Open(url(nginx.port(0), "/seg.bin"), 0, 10, &errors));
}

// A stage nobody drives: the test plays its engine thread.
struct UndrivenStage : kbusiness::transfer::HttpTransferProcess {
    void start() override {}
};

// The reader asks its stage for a connection, and the stage ends (or goes)
// before its engine has run the question: the question is never answered,
// and the reader hears so with the stage, not at its ten-second deadline.
TEST(TransferCSHttpReaderStage, AStageEndingWithTheQuestionQueuedLetsTheReaderGoAtOnce) {
    using kbusiness::transfer::TransferCSHttpReader;
    for (const bool destroyed : {false, true}) {
        SCOPED_TRACE(destroyed ? "the stage goes" : "the stage finishes");
        auto stage = std::make_shared<UndrivenStage>();
        const auto semaphore = stage->semaphore();
        const uint64_t before = semaphore->signalCount();
        TransferCSHttpReader::Callbacks callbacks = kbusiness::transfer::makeTransferReaderCallbacks(stage);
        auto asked = std::async(std::launch::async, [&] {
            return callbacks.acquire(nullptr, std::string("https://") + kHost, 443);
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (stage->isIdle() && std::chrono::steady_clock::now() < deadline) {
            semaphore->waitForSignalAfter(before, deadline);
        }
        ASSERT_FALSE(stage->isIdle()) << "the question was never posted";
        if (destroyed) {
            stage.reset();
        } else {
            stage->finish(knet::gateway::Error(0), knet::gateway::Error(0), std::string());
        }
        ASSERT_EQ(asked.wait_for(std::chrono::milliseconds(TransferCSHttpReader::kEngineWaitMs / 2)),
                  std::future_status::ready);
        const TransferCSHttpReader::Borrowed got = asked.get();
        EXPECT_FALSE(got.context);
        EXPECT_FALSE(got.client);
    }
}

}  // namespace
