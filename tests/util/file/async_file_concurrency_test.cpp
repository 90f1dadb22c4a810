/*
 * Streams files through the worker of an AsyncFile and checks the bytes, the callbacks and the
 * error codes. The worker and the test thread share a SystemBuffer: in a read the worker fills it
 * and drain empties it, in a write the test fills it and the worker empties it. The test touches
 * the contents under bufferMutex() and, when it has to wait in the large streams, sleeps on a
 * Semaphore attached to the buffer before the start. Events gathers what the worker's callbacks
 * report, for the test thread to poll or wait on.
 */
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <ios>
#include <random>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/log_capture.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/temp_dir.h"
#include "util/crypto/md5.h"
#include "util/file/async_file.h"
#include "util/string/hex.h"

namespace {

using halvo::test::TempDir;
using kutil::AsyncFile;
using kutil::container::SystemBuffer;
using kutil::threads::Semaphore;

constexpr int kIn = std::ios_base::in | std::ios_base::binary;
constexpr int kOut = std::ios_base::out | std::ios_base::binary;
// Far smaller than the streams below: 300 MiB is 1536 times this size, so the buffer is reused
// over and over and each side has to wait for the other.
constexpr int32_t kBufferBytes = 200 * 1024;

#if defined(__SANITIZE_THREAD__)
constexpr int64_t kStreamBytes = int64_t{32} << 20;
#else
constexpr int64_t kStreamBytes = int64_t{300} << 20;
#endif

std::string md5sumOf(const std::string& path) {
    auto r = halvo::test::runCommand({"md5sum", path});
    // A failed run gives back a message in place of a digest, so the caller's comparison fails and
    // shows the reason.
    return r.exitCode == 0 ? r.out.substr(0, 32) : "md5sum failed: " + r.err;
}

std::string hexDigest(kutil::crypto::Md5Context& ctx) {
    unsigned char digest[16];
    kutil::crypto::md5Final(digest, ctx);
    std::string hex;
    kutil::string::toHex(digest, 16, &hex);
    return hex;
}

// Seeded bytes, produced in pieces of any size.
class SeededStream {
public:
    explicit SeededStream(uint32_t seed) : rng_(seed) {}
    void fill(char* out, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            // One random word serves four bytes, lowest first, and its unused part carries over to
            // the next call. The bytes therefore depend on the seed alone, not on how the calls
            // are cut: fills of 3 and 5 bytes give the same as one fill of 8.
            if (left_ == 0) {
                word_ = rng_();
                left_ = 4;
            }
            out[i] = static_cast<char>(word_);
            word_ >>= 8;
            --left_;
        }
    }

private:
    std::mt19937 rng_;
    uint32_t word_ = 0;
    int left_ = 0;
};

bool haveFreeBytes(const std::string& dir, int64_t bytes) {
    struct statvfs vfs {};
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. A failed
    // statvfs counts as too little room, so the caller skips its test.
    return ::statvfs(dir.c_str(), &vfs) == 0 &&
           static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize) > bytes;
}

void makeFile(const std::string& path, int64_t bytes, uint32_t seed) {
    SeededStream gen(seed);
    std::ofstream out(path, std::ios::binary);
    std::string chunk(1 << 20, '\0');
    for (int64_t done = 0; done < bytes;) {
        size_t n = static_cast<size_t>(
            std::min<int64_t>(static_cast<int64_t>(chunk.size()), bytes - done));
        gen.fill(chunk.data(), n);
        out.write(chunk.data(), static_cast<std::streamsize>(n));
        done += static_cast<int64_t>(n);
    }
}

// Waits a little for the other side; a signal sent between the caller's
// look at the buffer and this wait is covered by the short deadline.
void pause(Semaphore& s) {
    std::unique_lock<std::mutex> lock(s.mutex);
    // There is no predicate, so this returns on a signal, on a spurious wakeup or after 5 ms
    // alike. Callers must look at the buffer again afterwards, as their loops do.
    s.cond.wait_for(lock, std::chrono::milliseconds(5));
}

// The caller's side of a reading stream: takes `want` bytes (or until
// `stop` says so) and hands each readable run to `sink`.
template <typename Sink, typename Stop>
int64_t drain(AsyncFile& f, SystemBuffer& buffer, Semaphore& dataArrived, int64_t want, Sink sink,
              Stop stop) {
    int64_t got = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    // The deadline turns a stalled worker into a short count instead of a test that hangs. `stop`
    // is asked before the buffer is looked at, so a caller that wants every last byte must have
    // `stop` check for an empty buffer itself.
    while (got < want && !stop() && std::chrono::steady_clock::now() < deadline) {
        const char* data;
        int32_t n;
        {
            std::lock_guard<std::mutex> lock(f.bufferMutex());
            // Pointer and length are read under one lock so that they describe the same run.
            data = buffer.dataAt(0);
            n = buffer.contiguousReadable(0);
        }
        if (n == 0) {
            pause(dataArrived);
            continue;
        }
        // The readable run stays put until we consume it.
        sink(data, n);
        {
            std::lock_guard<std::mutex> lock(f.bufferMutex());
            // Consume only after the sink has finished: this gives the space back to the worker,
            // which may then overwrite it. The lock is not held while the sink runs, so the worker
            // can add data in the meantime.
            buffer.consume(n);
        }
        got += n;
    }
    return got;
}

// The totals start at -1 because 0 is a real result, as when a read starts at the end of the file.
// The callbacks keep a pointer to this object, so it has to outlive the worker; the tests declare
// it ahead of their AsyncFile, which is then destroyed first.
struct Events {
    std::atomic<int64_t> readDone{-1};
    std::atomic<int> readDoneCalls{0};
    std::atomic<int64_t> writeDone{-1};
    std::atomic<int> seeks{0};
    std::atomic<int> error{0};
    std::atomic<int> errorCalls{0};
    AsyncFile::Callbacks callbacks() {
        AsyncFile::Callbacks cb;
        cb.onReadDone = [this](int64_t n) {
            readDone = n;
            readDoneCalls++;
            notify();
        };
        cb.onWriteDone = [this](int64_t n) {
            writeDone = n;
            notify();
        };
        cb.onSeekDone = [this] {
            seeks++;
            notify();
        };
        cb.onError = [this](AsyncFile::Error e) {
            // The code is stored before the count goes up, so a test let through by waitForErrors
            // finds the error already set.
            error = e;
            errorCalls++;
            notify();
        };
        return cb;
    }
    // Waits until the reader has finished or stopped on an error; false at
    // the deadline.
    bool waitForReadEnd() {
        std::unique_lock<std::mutex> lock(mutex);
        return cond.wait_for(lock, std::chrono::minutes(5),
                             [&] { return readDone.load() >= 0 || error.load() != 0; });
    }
    // Waits until `n` errors have been reported; false at the deadline.
    bool waitForErrors(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        return cond.wait_for(lock, std::chrono::minutes(5), [&] { return errorCalls.load() >= n; });
    }

private:
    void notify() {
        // The values are atomics set without the mutex, so it is taken here, after the store.
        // Otherwise a waiter that had just found its condition false but was not yet asleep could
        // miss the signal and sleep on to the deadline.
        std::lock_guard<std::mutex> lock(mutex);
        cond.notify_all();
    }
    std::mutex mutex;
    std::condition_variable cond;
};

// The semaphore returned in `own` is not yet attached to the buffer. The caller hangs it on
// onWrite to learn of arriving data, or on onRead to learn of freed room, before it starts the
// stream.
std::shared_ptr<SystemBuffer> makeBuffer(int32_t bytes, std::shared_ptr<Semaphore>* own) {
    auto buffer = std::make_shared<SystemBuffer>();
    EXPECT_TRUE(buffer->allocate(bytes));
    *own = Semaphore::create();
    return buffer;
}

// GoogleTest builds a new fixture for each test, so `events` starts fresh there. Tests that open
// several files in a loop use a local Events instead, or the counts of one case would run into the
// next.
class AsyncFileStreamTest : public ::testing::Test {
protected:
    void SetUp() override { std::printf("stream seed: %u\n", halvo::test::testSeed()); }
    TempDir dir;
    Events events;
};

// The playback pattern too: a header read synchronously, then the rest
// streamed with length -1 must end in onReadDone, not in a read error.
TEST_F(AsyncFileStreamTest, ReaderStreamsALargeFileIntact) {
    if (!haveFreeBytes(dir.path(), kStreamBytes + (64 << 20))) {
        GTEST_SKIP() << "not enough free disk for a " << (kStreamBytes >> 20) << " MiB file";
    }
    const std::string path = dir.file("big.bin");
    makeFile(path, kStreamBytes, halvo::test::testSeed());
    const std::string expected = md5sumOf(path);

    struct Case {
        const char* name;
        int64_t header;  // bytes read with readFile before streaming
    };
    // A header of 4109 bytes makes the stream start at an offset that is not a multiple of a page
    // or sector.
    const Case cases[] = {{"the whole file", 0}, {"the rest after a header", 4096 + 13}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Events ev;
        AsyncFile f;
        ASSERT_EQ(f.open(path, kIn), 0);
        f.setCallback(ev.callbacks());
        kutil::crypto::Md5Context ctx;
        kutil::crypto::md5Init(ctx);
        if (c.header > 0) {
            std::string header(static_cast<size_t>(c.header), '\0');
            ASSERT_EQ(f.readFile(header.data(), c.header), c.header);
            // The header goes into the same hash as the streamed bytes, so a byte lost or repeated
            // where the two meet changes the digest.
            kutil::crypto::md5Update(ctx, header.data(), static_cast<unsigned>(c.header));
        }
        std::shared_ptr<Semaphore> arrived;
        auto buffer = makeBuffer(kBufferBytes, &arrived);
        buffer->onWrite = arrived;
        ASSERT_EQ(f.startAsyncRead(buffer, -1), 0);
        EXPECT_EQ(f.startAsyncRead(buffer, -1), 0) << "already running: nothing changes";
        char one;
        EXPECT_EQ(f.readFile(&one, 1), AsyncFile::NotAvailable) << "the worker owns the file";

        const int64_t rest = kStreamBytes - c.header;
        int64_t got = drain(
            f, *buffer, *arrived, rest,
            [&](const char* data, int32_t n) {
                kutil::crypto::md5Update(ctx, data, static_cast<unsigned>(n));
            },
            [&] { return ev.error.load() != 0; });
        EXPECT_EQ(got, rest);
        EXPECT_EQ(hexDigest(ctx), expected);
        // The last bytes can be drained before the worker has reported the end. Closing without
        // this wait could stop it first, and the checks of readDone would depend on timing.
        EXPECT_TRUE(ev.waitForReadEnd()) << "neither onReadDone nor onError came";
        f.close();
        EXPECT_EQ(ev.error.load(), 0);
        EXPECT_EQ(ev.readDone.load(), rest);
        EXPECT_EQ(ev.readDoneCalls.load(), 1);
    }
}

TEST_F(AsyncFileStreamTest, WriterStreamsALargeFileIntact) {
    if (!haveFreeBytes(dir.path(), kStreamBytes + (64 << 20))) {
        GTEST_SKIP() << "not enough free disk for a " << (kStreamBytes >> 20) << " MiB file";
    }
    const std::string path = dir.file("written.bin");
    AsyncFile f;
    ASSERT_EQ(f.open(path, kOut), 0);
    f.setCallback(events.callbacks());
    std::shared_ptr<Semaphore> roomFreed;
    auto buffer = makeBuffer(kBufferBytes, &roomFreed);
    buffer->onRead = roomFreed;
    ASSERT_EQ(f.startAsyncWrite(buffer), 0);
    // A second writer on the same buffer would write its bytes twice.
    EXPECT_EQ(f.startAsyncWrite(buffer), 0) << "already running: nothing changes";
    EXPECT_EQ(f.writeFile("x", 1), AsyncFile::NotAvailable);

    SeededStream gen(halvo::test::testSeed() + 1);
    kutil::crypto::Md5Context ctx;
    kutil::crypto::md5Init(ctx);
    std::string piece(64 * 1024 + 17, '\0');  // pieces that do not divide the buffer
    int64_t sent = 0;
    while (sent < kStreamBytes && events.error.load() == 0) {
        const size_t n = static_cast<size_t>(
            std::min<int64_t>(static_cast<int64_t>(piece.size()), kStreamBytes - sent));
        gen.fill(piece.data(), n);
        kutil::crypto::md5Update(ctx, piece.data(), static_cast<unsigned>(n));
        size_t done = 0;
        // A piece goes in as room allows. Three pieces make 196659 bytes, so a fourth cannot fit
        // whole into 204800 and is split, with the rest waiting until the worker has freed room.
        while (done < n && events.error.load() == 0) {
            int32_t w;
            {
                std::lock_guard<std::mutex> lock(f.bufferMutex());
                // Room is measured and used under the same lock, and no more than that is offered,
                // which is why the write below is expected to succeed, shown by a null result.
                w = std::min<int32_t>(buffer->writableSize(), static_cast<int32_t>(n - done));
                if (w > 0) {
                    EXPECT_EQ(buffer->write(piece.data() + done, w), nullptr);
                }
            }
            if (w <= 0) {
                pause(*roomFreed);
                continue;
            }
            done += static_cast<size_t>(w);
        }
        sent += static_cast<int64_t>(n);
    }
    f.close();  // drains what is still in the buffer
    EXPECT_EQ(events.error.load(), 0);
    EXPECT_EQ(events.writeDone.load(), kStreamBytes);
    EXPECT_EQ(md5sumOf(path), hexDigest(ctx));
}

// The amount is counted from where the stream starts, never past the end.
TEST_F(AsyncFileStreamTest, ReaderStopsAtTheAmountAskedFor) {
    const std::string path = dir.file("f");
    makeFile(path, 100000, 7);
    struct Case {
        const char* name;
        int64_t start;  // position set with seek before streaming
        int64_t length;
        int64_t expected;
    };
    // The expected amount is the smaller of the length and what lies between start and end, with
    // -1 for no limit and nothing below 0. From 40000 in a file of 100000 bytes, a length of
    // 100000 gives 60000; from 150000 there is nothing to read.
    const Case cases[] = {
        {"part", 0, 30000, 30000},
        {"more than the file", 0, 500000, 100000},
        {"whole", 0, -1, 100000},
        {"part after a seek", 40000, 10000, 10000},
        {"the rest after a seek", 40000, -1, 60000},
        {"exactly the rest after a seek", 40000, 60000, 60000},
        {"past the end after a seek", 40000, 100000, 60000},
        {"at the end", 100000, -1, 0},
        {"past the end", 150000, -1, 0},
        {"past the end with a length", 150000, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Events ev;
        AsyncFile f;
        ASSERT_EQ(f.open(path, kIn), 0);
        f.setCallback(ev.callbacks());
        ASSERT_EQ(f.seek(0, c.start), 0);
        std::shared_ptr<Semaphore> arrived;
        auto buffer = makeBuffer(kBufferBytes, &arrived);
        buffer->onWrite = arrived;
        ASSERT_EQ(f.startAsyncRead(buffer, c.length), 0);
        // With no real limit on the amount, `stop` ends the loop. It needs both a final report and
        // an empty buffer, because the report may come while the last bytes are still unread. It
        // may take the buffer mutex because drain calls it without holding that lock.
        int64_t got = drain(
            f, *buffer, *arrived, INT64_MAX, [](const char*, int32_t) {},
            [&] {
                std::lock_guard<std::mutex> lock(f.bufferMutex());
                return (ev.readDone.load() >= 0 || ev.error.load() != 0) &&
                       buffer->readableSize() == 0;
            });
        // Nothing more arrives after the amount asked for: the worker idles.
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(f.close(), 0);
        EXPECT_EQ(ev.error.load(), 0);
        EXPECT_EQ(ev.readDone.load(), c.expected);
        EXPECT_EQ(ev.readDoneCalls.load(), 1);
    }
}

TEST_F(AsyncFileStreamTest, QueuedSeekRewindsTheReader) {
    const std::string path = dir.file("f");
    makeFile(path, 50000, 9);
    AsyncFile f;
    ASSERT_EQ(f.open(path, kIn), 0);
    f.setCallback(events.callbacks());
    std::shared_ptr<Semaphore> arrived;
    auto buffer = makeBuffer(kBufferBytes, &arrived);
    buffer->onWrite = arrived;
    ASSERT_EQ(f.startAsyncRead(buffer, -1), 0);
    std::string first, second;
    drain(
        f, *buffer, *arrived, 50000,
        [&](const char* d, int32_t n) { first.append(d, static_cast<size_t>(n)); },
        [] { return false; });
    ASSERT_EQ(first.size(), 50000u);
    const auto waitUntil = [](auto done) {
        // Polls about once a millisecond for up to 60000 rounds, then checks one last time, so a
        // condition that never comes true fails the test instead of blocking it.
        for (int i = 0; i < 60000 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done();
    };
    EXPECT_TRUE(waitUntil([&] { return events.readDone.load() == 50000; }));
    // Reset before the seek is queued. Done afterwards, it could wipe out the report of the second
    // read and the wait for 25000 would fail.
    events.readDone = -1;
    // The reader has reached the end but its worker is still there to take the request, so no new
    // start is needed. From 25000 the remaining 25000 of the 50000 bytes are read again.
    ASSERT_EQ(f.seekAsync(0, 25000), 0);
    drain(
        f, *buffer, *arrived, 25000,
        [&](const char* d, int32_t n) { second.append(d, static_cast<size_t>(n)); },
        [] { return false; });
    EXPECT_EQ(second, first.substr(25000)) << "read again from the new position";
    EXPECT_TRUE(waitUntil([&] { return events.readDone.load() == 25000; }));
    EXPECT_EQ(events.seeks.load(), 1);
    f.close();

    // The object keeps its stream buffer: synchronous reads stay refused.
    ASSERT_EQ(f.open(path, kIn), 0);
    char c;
    EXPECT_EQ(f.readFile(&c, 1), AsyncFile::NotAvailable);
}

TEST_F(AsyncFileStreamTest, StartChecksModeAndPosition) {
    const std::string path = dir.file("f");
    makeFile(path, 10, 1);
    std::shared_ptr<Semaphore> own;
    auto buffer = makeBuffer(1024, &own);
    AsyncFile reader;
    ASSERT_EQ(reader.open(path, kIn), 0);
    EXPECT_EQ(reader.startAsyncWrite(buffer), AsyncFile::WrongMode);
    char all[16];
    EXPECT_EQ(reader.readFile(all, 16), 10);
    // Reading the file to its end makes the start fail with EndOfFile. A position set by seek is
    // treated differently: in ReaderStopsAtTheAmountAskedFor a start at the end succeeds and
    // reports 0 bytes.
    EXPECT_EQ(reader.startAsyncRead(buffer, -1), AsyncFile::EndOfFile);
    AsyncFile writer;
    ASSERT_EQ(writer.open(dir.file("w"), kOut), 0);
    EXPECT_EQ(writer.startAsyncRead(buffer, -1), AsyncFile::WrongMode);
    // A refused start must not leave a worker busy.
    EXPECT_TRUE(writer.isIdle());
}

TEST_F(AsyncFileStreamTest, WriterSeeksOnceItsBufferIsDrained) {
    const std::string path = dir.file("w");
    AsyncFile f;
    ASSERT_EQ(f.open(path, kOut), 0);
    f.setCallback(events.callbacks());
    std::shared_ptr<Semaphore> own;
    auto buffer = makeBuffer(1024, &own);
    ASSERT_EQ(f.startAsyncWrite(buffer), 0);
    {
        std::lock_guard<std::mutex> lock(f.bufferMutex());
        ASSERT_EQ(buffer->write("AAAA", 4), nullptr);
    }
    // Let the worker finish with the first four bytes before the seek is queued, so that they land
    // at the start of the file.
    for (int i = 0; i < 60000 && !f.isIdle(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(f.seekAsync(0, 1), 0);
    // The next bytes may go in only after the seek is reported, so that they are written from
    // offset 1 and turn "AAAA" into "ABBA".
    for (int i = 0; i < 60000 && events.seeks.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    {
        std::lock_guard<std::mutex> lock(f.bufferMutex());
        ASSERT_EQ(buffer->write("BB", 2), nullptr);
    }
    f.close();
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "ABBA");
    // Position 1 plus two bytes gives 3, although six bytes were written in all and the file holds
    // four.
    EXPECT_EQ(events.writeDone.load(), 3) << "the total counts from the new position";
}

// A worker that stopped on an error stays counted as running until it is
// joined: a start meanwhile changes nothing, a start after the join streams
// again.
TEST_F(AsyncFileStreamTest, WorkerEndedByAnErrorHoldsOffANewStartUntilJoined) {
    AsyncFile f;
    // Linux fails each write to /dev/full with "no space left", so a single byte brings on
    // DiskFull without filling a disk.
    ASSERT_EQ(f.open("/dev/full", kOut), 0);
    f.setCallback(events.callbacks());
    std::shared_ptr<Semaphore> own;
    auto first = makeBuffer(1024, &own);
    auto second = makeBuffer(1024, &own);
    const auto put = [&f](SystemBuffer& buffer) {
        std::lock_guard<std::mutex> lock(f.bufferMutex());
        return buffer.write("x", 1) == nullptr;
    };
    ASSERT_EQ(f.startAsyncWrite(first), AsyncFile::Ok);
    ASSERT_TRUE(put(*first));
    ASSERT_TRUE(events.waitForErrors(1));
    EXPECT_EQ(events.error.load(), AsyncFile::DiskFull);

    EXPECT_EQ(f.startAsyncWrite(second), AsyncFile::Ok);
    // The start returned Ok without doing anything, so the return value cannot tell the two cases
    // apart. A start that takes a buffer sets its onWrite, as the check after the join shows, so
    // null means this one was left alone.
    EXPECT_EQ(second->onWrite, nullptr) << "a start before the join took the buffer";
    EXPECT_EQ(f.stopWorker(), AsyncFile::Ok);
    // Joining the stopped worker must not report its error a second time.
    EXPECT_EQ(events.errorCalls.load(), 1);

    ASSERT_EQ(f.startAsyncWrite(second), AsyncFile::Ok);
    EXPECT_NE(second->onWrite, nullptr);
    ASSERT_TRUE(put(*second));
    // The count runs across both workers, so the second failure brings it to 2.
    ASSERT_TRUE(events.waitForErrors(2));
    EXPECT_EQ(events.error.load(), AsyncFile::DiskFull);
    f.close();
}

TEST_F(AsyncFileStreamTest, FullDiskEndsTheWriterWithDiskFull) {
    // The body reports through its return value: 100 to 102 mean that the setup failed, 1 to 4
    // that a check failed, and 0 that all held.
    auto run = halvo::test::runInMountNamespace([&] {
        // The file system holds 128 KiB while the loop below offers up to 64 chunks of 16 KiB, 1
        // MiB in all, so the writer is bound to run out of space.
        if (!halvo::test::mountTmpfs(dir.path(), 128 * 1024)) return 100;
        halvo::test::LogCapture log;
        Events ev;
        AsyncFile f;
        if (f.open(dir.file("full"), kOut) != 0) return 101;
        f.setCallback(ev.callbacks());
        auto buffer = std::make_shared<SystemBuffer>();
        buffer->allocate(kBufferBytes);
        if (f.startAsyncWrite(buffer) != 0) return 102;
        std::string chunk(16 * 1024, 'z');
        // `i` counts accepted chunks only; a chunk that finds no room is offered again after a
        // short sleep. The error check ends the loop once the writer has stopped, when no more
        // room would be freed.
        for (int i = 0; i < 64 && ev.error.load() == 0;) {
            bool wrote;
            {
                std::lock_guard<std::mutex> lock(f.bufferMutex());
                wrote = buffer->write(chunk.data(), static_cast<int32_t>(chunk.size())) == nullptr;
            }
            if (wrote) {
                ++i;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        for (int i = 0; i < 60000 && ev.error.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        f.close();
        if (ev.error.load() != AsyncFile::DiskFull) return 1;
        // The error ends the writer: one report, one line, and no end of writing.
        if (ev.errorCalls.load() != 1) return 2;
        if (ev.writeDone.load() != -1) return 3;
        // The log is taken after close, when the writer has finished and can add no further line.
        const std::string lines = log.take();
        size_t errorLines = 0;
        for (size_t at = lines.find("AVSyncFile: error:"); at != std::string::npos;
             at = lines.find("AVSyncFile: error:", at + 1)) {
            ++errorLines;
        }
        return errorLines == 1 ? 0 : 4;
    });
    if (!run.available) GTEST_SKIP() << "no mount namespace: " << run.why;
    EXPECT_EQ(run.result, 0);
}

}  // namespace
