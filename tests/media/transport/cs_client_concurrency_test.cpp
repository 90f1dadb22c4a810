// The event reader while other threads deliver: index pages and keys from
// the delegate's threads, the local-file reader's worker filling the
// buffer, and reader errors raised on several threads at once, all while
// the driving thread processes and consumes.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "media/transport/cs_client.h"
#include "media/transport/cs_reader_file.h"
#include "tests/media/transport/cs_test_delegate.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_together.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_lines.h"

namespace {

using halvo::test::CSTestDelegate;
using kmedia::transport::CSClient;
using kmedia::transport::CSCryptKey;
using kmedia::transport::CSEvent;
using kmedia::transport::CSEventIndex;

constexpr int64_t kBase = 1700000000000;

struct Listener : CSClient::Listener {
    void OnError(int32_t code) override { errors.push_back(code); }
    bool AllowError(int32_t code) override { return code == kmedia::transport::kCSNotFound; }
    void OnEventStart(const CSEvent&, const CSCryptKey&) override {}
    void OnEventFinished(const CSEvent&) override {}
    void OnSegmentStart(const CSEvent&, const CSEventIndex&, const CSCryptKey&) override { ++segments; }
    void OnSegmentDrained(const CSEvent&, const CSEventIndex&) override {}
    void OnIndexDone(const CSEvent&, const CSEventIndex&) override {}
    void OnFinished() override { finished = true; }
    bool AcceptIndex(const CSEventIndex&) override { return true; }
    std::vector<int32_t> errors;
    int segments = 0;
    bool finished = false;
};

// Clips of `entries` segments of `segment` bytes, one file per event.
std::vector<CSTestDelegate::Event> clips(const halvo::test::TempDir& dir, int events, int entries, int segment,
                                         const std::string& keyId) {
    std::vector<CSTestDelegate::Event> out;
    for (int n = 0; n < events; ++n) {
        CSTestDelegate::Event e;
        e.event.timestamp = kBase + n * 100000;
        e.event.duration = entries * 1000;
        e.event.baseUrl = dir.path();
        e.event.encryptionKey = keyId.empty() ? "" : keyId + std::to_string(n);
        e.key = "00112233445566778899aabbccddeeff";
        e.iv = "0f0e0d0c0b0a09080706050403020100";
        const std::string name = "/clip" + std::to_string(n) + ".bin";
        std::ofstream(dir.path() + name, std::ios::binary)
            << std::string(static_cast<size_t>(entries) * static_cast<size_t>(segment), static_cast<char>('a' + n));
        for (int i = 0; i < entries; ++i) {
            CSEventIndex x;
            x.time = i * 1000;
            x.offset = int64_t(i) * segment;
            x.size = segment;
            x.path = name;
            e.entries.push_back(x);
        }
        out.push_back(e);
    }
    return out;
}

// A client on the file reader, driven as the player drives it until it
// finishes or fails (or a minute passes); every byte taken is counted by
// its value.
struct FilePlay {
    explicit FilePlay(const std::shared_ptr<CSTestDelegate>& delegate)
        : reader(std::make_shared<kmedia::transport::CSReaderFile>(delegate)),
          client(std::make_shared<CSClient>(delegate, reader, false, 1)) {
        client->setListener(&listener);
        client->SetWakeSignal(wake);
    }
    bool open() { return client->Seek(0, true) && client->OpenEvent(false) == 0; }
    void drive() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!listener.finished && listener.errors.empty() && std::chrono::steady_clock::now() < end) {
            client->Process();
            int32_t n = 0;
            {
                auto hold = reader->LockBuffer();
                auto& b = *client->buffer();
                n = b.readableSize();
                for (int32_t i = 0; i < n; ++i) ++consumed[b.byteAt(i)];
                b.consume(n);
            }
            if (n > 0) continue;
            if (client->draining()) {
                client->OnSegmentDrained();
                continue;
            }
            std::unique_lock<std::mutex> lock(wake->mutex);
            wake->cond.wait_for(lock, std::chrono::milliseconds(20));
        }
    }

    std::shared_ptr<kmedia::transport::CSReaderFile> reader;
    std::shared_ptr<CSClient> client;
    Listener listener;
    std::shared_ptr<kutil::threads::Semaphore> wake = std::make_shared<kutil::threads::Semaphore>();
    std::map<char, int64_t> consumed;
};

TEST(CSClientConcurrency, PagesKeysAndFileReadsFromOtherThreads) {
    halvo::test::LogCapture quiet;
    halvo::test::TempDir dir;
    const int events = 3, entries = 45, segment = 20000;
    auto delegate = std::make_shared<CSTestDelegate>(clips(dir, events, entries, segment, "key"),
                                                     CSTestDelegate::Answer::kLater);
    FilePlay play(delegate);
    ASSERT_TRUE(play.open());
    play.drive();
    EXPECT_TRUE(play.listener.finished);
    EXPECT_TRUE(play.listener.errors.empty());
    // Every byte of every clip, once.
    for (int e = 0; e < events; ++e) EXPECT_EQ(play.consumed[static_cast<char>('a' + e)], int64_t(entries) * segment);
    EXPECT_EQ(delegate->keyRequests().size(), static_cast<size_t>(events));
}

// A clip whose next file has gone: the reader reports the missing file
// through the callback it holds from the previous clip and fails the read
// as well. The segment is tried three times in all and its failure reported
// once; afterwards nothing is left to run, so the player may sleep.
TEST(CSClientConcurrency, AMissingClipFileIsTriedThreeTimesAndReportedOnce) {
    halvo::test::LogCapture quiet;
    halvo::test::TempDir dir;
    const int entries = 3, segment = 1000;
    auto delegate =
        std::make_shared<CSTestDelegate>(clips(dir, 2, entries, segment, ""), CSTestDelegate::Answer::kAtOnce);
    ASSERT_EQ(std::remove(dir.file("clip1.bin").c_str()), 0);
    FilePlay play(delegate);
    ASSERT_TRUE(play.open());
    play.drive();
    auto& client = play.client;
    auto& listener = play.listener;
    ASSERT_EQ(listener.errors, std::vector<int32_t>{kmedia::transport::kCSReadFailed});
    // The first clip whole, nothing of another.
    EXPECT_EQ(play.consumed, (std::map<char, int64_t>{{'a', int64_t(entries) * segment}}));
    // Every report of the failed attempts was in the queue by now.
    for (int pass = 0; pass < 20; ++pass) client->Process();
    EXPECT_EQ(listener.errors, std::vector<int32_t>{kmedia::transport::kCSReadFailed});
    EXPECT_TRUE(client->IsIdle());
    EXPECT_FALSE(listener.finished);
    const std::string opens = halvo::test::linesWhere(quiet.take(), [](const std::string& line) {
        return line.find("skip the file") != std::string::npos && line.find("/clip1.bin") != std::string::npos;
    });
    EXPECT_EQ(std::count(opens.begin(), opens.end(), '\n'), 3);
}

// Errors raised on several threads at once while the driving thread
// processes: each becomes a message; the first allowed one ends the
// segment and the rest find nothing more to end.
TEST(CSClientConcurrency, ReaderErrorsFromManyThreads) {
    halvo::test::LogCapture quiet;
    halvo::test::TempDir dir;
    auto delegate = std::make_shared<CSTestDelegate>(clips(dir, 1, 4, 1000, ""), CSTestDelegate::Answer::kLater);
    auto reader = std::make_shared<kmedia::transport::CSReaderFile>(delegate);
    auto client = std::make_shared<CSClient>(delegate, reader, false, 1);
    Listener listener;
    client->setListener(&listener);
    auto wake = std::make_shared<kutil::threads::Semaphore>();
    client->SetWakeSignal(wake);
    ASSERT_TRUE(client->Seek(0, true));
    ASSERT_EQ(client->OpenEvent(false), 0);
    std::atomic<bool> stop{false};
    std::thread driver([&] {
        while (!stop.load()) {
            client->Process();
            std::unique_lock<std::mutex> lock(wake->mutex);
            wake->cond.wait_for(lock, std::chrono::milliseconds(5));
        }
    });
    halvo::test::runTogether(4, [&](int t) {
        for (int i = 0; i < 50; ++i) client->OnReaderError(t % 2 ? kmedia::transport::kCSNotFound : -600913);
    });
    stop.store(true);
    wake->notifyAll();
    driver.join();
    client->Process();
    // 200 errors, half of them not allowed: those ran out of retries
    // and were reported; the allowed ones never were.
    for (int32_t code : listener.errors) EXPECT_EQ(code, -600913);
    EXPECT_FALSE(listener.errors.empty());
}

}  // namespace
