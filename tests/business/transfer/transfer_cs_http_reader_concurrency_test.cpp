// The cloud-storage reader borrowing and giving back its transfer's
// connections on the source's thread while the engine retires the stage
// under it: run under ThreadSanitizer, and every read ends, the last one
// refused once the stage is gone.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "tests/business/transfer/transfer_cs_reader_fixture.h"
#include "util/threads/thread_name.h"

namespace {

using halvo::test::transfer_reader::kHost;
using halvo::test::transfer_reader::kKind;
using halvo::test::transfer_reader::TransferCSHttpReaderTest;

// Far more reads than the stage lives for; only a bound on the loop.
constexpr int kMaxReads = 100000;

TEST_F(TransferCSHttpReaderTest, TheSourceReadsWhileTheEngineRetiresTheStage) {
    std::mutex mutex;
    std::condition_variable cond;
    int done = 0;  // guarded by mutex
    std::atomic<bool> refused{false};
    std::thread source([&] {
        kutil::threads::setThreadName("CSSource");
        for (int i = 0; i < kMaxReads; ++i) {
            // Two servers in turn, so contexts are borrowed and given back.
            const int server = (i / 3) % 2;
            const bool ok = read(url(nginx.port(server), "/seg.bin"), (i * 10) % 3900, 10);
            if (!ok) {
                refused = true;
                break;
            }
            std::lock_guard<std::mutex> lock(mutex);
            ++done;
            cond.notify_all();
        }
        reader->Close();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(cond.wait_for(lock, std::chrono::seconds(60), [&] { return done >= 10; }));
    }
    ASSERT_TRUE(engine.cancel(kKind, requestId));
    source.join();
    settle();
    EXPECT_TRUE(refused) << "the reads ended without a refusal";
    bool created = true;
    EXPECT_FALSE(reader->GetClient(std::string("https://") + kHost, nginx.port(0), created));
    EXPECT_FALSE(reader->Open(url(nginx.port(0), "/seg.bin"), 0, 10, &errors));
}

}  // namespace
