/*
 * Sends uploads through a real TransferEngine to a local nginx and checks the finish codes, the
 * stored bytes and the progress reports. A test builds a request, and submit ties its callbacks to
 * the fixture's finishes and progress list; upload also waits for the one finish. Progress arrives
 * on the engine thread, so the test thread takes progressMutex before it touches the list or the
 * hook. The engine has to be stopped before the fixture's members go away, since the callbacks use
 * them.
 */
#include "business/transfer/http_upload_process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "business/transfer/http_transfer.h"
#include "business/transfer/http_upload_request.h"
#include "business/transfer/transfer_engine.h"
#include "business/transfer/transfer_error.h"
#include "tests/business/transfer/transfer_waits.h"
#include "tests/business/transfer/upload_nginx.h"
#include "tests/support/child_process.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::Finish;
using halvo::test::Finishes;
using halvo::test::UploadNginx;
using kbusiness::transfer::HttpTransfer;
using kbusiness::transfer::HttpUploadProcess;
using kbusiness::transfer::HttpUploadRequest;
using kbusiness::transfer::TransferCallbacks;
using kbusiness::transfer::TransferDataParams;
using kbusiness::transfer::TransferEngine;
namespace error = kbusiness::transfer::error;

const char kKind[] = "transfer.httpUploadTransfer";

// Takes the low eight bits of one generator draw per byte. The salt shifts the shared test seed,
// so the same seed and salt give the same bytes again while each salt starts its own sequence.
std::string randomBytes(size_t size, uint32_t salt) {
    std::mt19937 random(halvo::test::testSeed() + salt);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(random() & 0xFF);
    return out;
}

void writeFile(const std::string& path, const std::string& bytes) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file, so a reader started afterwards sees all the bytes.
    std::ofstream(path, std::ios::binary) << bytes;
}

// The digest is the first 32 characters md5sum prints. A failure gives "none:" and the path
// instead, so two different files that both cannot be read never compare as equal.
std::string md5Of(const std::string& path) {
    const auto result = halvo::test::runCommand({"md5sum", "--", path});
    return result.exitCode == 0 ? result.out.substr(0, 32) : std::string("none:" + path);
}

// A missing file gives -1, which keeps it apart from an empty one, whose size is 0.
int64_t sizeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

class HttpUploadTest : public ::testing::Test {
protected:
    // GoogleTest still calls TearDown after a skip or a failed assertion here, so engine.stop()
    // also runs on an engine that was never started.
    void SetUp() override {
        if (!halvo::test::haveProgram("nginx")) GTEST_SKIP() << "nginx is not installed";
        ASSERT_TRUE(peer.start()) << peer.nginx().errorLog();
        transfer = std::make_shared<HttpTransfer>([] { return std::make_shared<HttpUploadProcess>(); }, 6);
        engine.registerTransfer(kKind, transfer);
        engine.start();
    }
    // Members are destroyed in reverse order, so the mutex, the list and finishes go before the
    // engine does. Stopping it here comes ahead of all that.
    void TearDown() override { engine.stop(); }

    std::shared_ptr<HttpUploadRequest> request(const std::string& path, const std::string& filePath) {
        auto r = std::make_shared<HttpUploadRequest>();
        r->host = peer.host();
        r->port = peer.port();
        r->path = path;
        r->filePath = filePath;
        r->headers.emplace("Connection", "keep-alive");
        return r;
    }
    uint32_t submit(std::shared_ptr<HttpUploadRequest> r) {
        TransferCallbacks callbacks = finishes.callbacks();
        callbacks.progress = [this](uint32_t, const TransferDataParams& params) {
            std::lock_guard<std::mutex> lock(progressMutex);
            progress.push_back(params);
            // The hook runs with progressMutex held, so it must not call progressDone or lock the
            // mutex itself: std::mutex is not recursive.
            if (onProgress) onProgress(params);
            progressCond.notify_all();
        };
        ++submitted;
        return engine.submit(kKind, std::move(r), callbacks);
    }
    Finish upload(std::shared_ptr<HttpUploadRequest> r) {
        const uint32_t id = submit(std::move(r));
        // The count passed is the running total, because finishes gathers results over the whole
        // test: the third upload of a loop waits with 3.
        EXPECT_TRUE(finishes.waitFor(submitted));
        const auto all = finishes.of(id);
        EXPECT_EQ(all.size(), 1u);
        // The stand-by result has code 1, so a caller that expects 0 or one of the error codes
        // does not mistake a lost finish for its own.
        return all.empty() ? Finish{1, 1, ""} : all.front();
    }
    // Copies the sizes out under the lock, so the caller can compare them without holding it. A
    // caller that already holds progressMutex would deadlock.
    std::vector<int64_t> progressDone() {
        std::lock_guard<std::mutex> lock(progressMutex);
        std::vector<int64_t> done;
        for (const auto& p : progress) done.push_back(p.doneSize);
        return done;
    }

    UploadNginx peer;
    halvo::test::TempDir files;
    TransferEngine engine;
    std::shared_ptr<HttpTransfer> transfer;
    Finishes finishes;
    size_t submitted = 0;
    std::mutex progressMutex;
    std::condition_variable progressCond;
    std::vector<TransferDataParams> progress;
    // Runs on the engine thread with each progress report, under progressMutex.
    std::function<void(const TransferDataParams&)> onProgress;
};

// Progress counts file bytes only, not the head, prefix or tail. With 4096-byte blocks, 10000
// bytes report 4096, 8192 and then 10000, the last block being 1808 bytes; an empty or absent file
// reports nothing.
TEST_F(HttpUploadTest, TheServerStoresHeadPrefixFileAndTailInOrder) {
    struct Case {
        const char* what;
        size_t fileBytes;  // SIZE_MAX: no file at all
        int32_t chunkSize;  // 0: the request's own
        std::vector<int64_t> progress;
    } cases[] = {
        {"no file", SIZE_MAX, 4096, {}},
        {"empty file", 0, 4096, {}},
        {"a multiple of the block", 8192, 4096, {4096, 8192}},
        {"10000 bytes in default blocks", 10000, 0, {4096, 8192, 10000}},
        {"a negative block size sends default blocks", 10000, -1, {4096, 8192, 10000}},
        {"one short block", 100, 4096, {100}},
    };
    uint32_t salt = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // The fixture lives through the whole loop, so the previous case's reports have to go
            // first.
            std::lock_guard<std::mutex> lock(progressMutex);
            progress.clear();
        }
        // The name uses salt before the next line raises it, and a case without a file leaves it
        // alone, so the files are up0.bin, up1.bin and so on without a clash.
        const std::string file = files.file("up" + std::to_string(salt) + ".bin");
        const std::string fileBytes = c.fileBytes == SIZE_MAX ? std::string() : randomBytes(c.fileBytes, ++salt);
        if (c.fileBytes != SIZE_MAX) writeFile(file, fileBytes);
        auto r = request("/store", c.fileBytes == SIZE_MAX ? std::string() : file);
        if (c.chunkSize != 0) r->chunkSize = c.chunkSize;
        r->bodyHead = "--b\r\nContent-Disposition: form-data; name=\"f\"\r\n";
        r->bodyPrefix = "\r\n";
        r->bodyTail = "\r\n--b--\r\n";
        const std::string expected = r->bodyHead + r->bodyPrefix + fileBytes + r->bodyTail;
        writeFile(files.file("expected"), expected);

        const Finish f = upload(r);
        EXPECT_EQ(f.code, 0) << f.realCode << peer.nginx().errorLog();
        EXPECT_EQ(f.realCode, 0);
        const std::string stored = UploadNginx::storedFile(f.path);
        ASSERT_FALSE(stored.empty()) << f.path;
        EXPECT_EQ(md5Of(stored), md5Of(files.file("expected")));
        EXPECT_EQ(progressDone(), c.progress);
        // Locked only now, because progressDone above takes the same mutex.
        std::lock_guard<std::mutex> lock(progressMutex);
        for (const auto& p : progress) {
            EXPECT_EQ(p.totalSize, static_cast<int64_t>(c.fileBytes));
            EXPECT_EQ(p.extra, 0);
        }
    }
}

// A refusal by the server gives the general network code with the HTTP status in realCode, while a
// local file problem puts the same code in both. The folder case differs from the missing file:
// Linux lets a directory be opened for reading, and it is the read that fails.
TEST_F(HttpUploadTest, FailuresFinishWithTheirCodesAndNeverAsSuccess) {
    const std::string file = files.file("ten.bin");
    writeFile(file, randomBytes(10000, 7));
    struct Case {
        const char* what;
        std::string path;
        std::string filePath;
        int code;
        int realCode;
    } cases[] = {
        {"the server refuses", "/refuse", file, error::kNetwork, 413},
        {"the file cannot be opened", "/store", files.file("missing.bin"), HttpUploadProcess::kFileUnreadable,
         HttpUploadProcess::kFileUnreadable},
        {"the file is a folder", "/store", files.path(), HttpUploadProcess::kFileUnreadable,
         HttpUploadProcess::kFileUnreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Finish f = upload(request(c.path, c.filePath));
        EXPECT_EQ(f.code, c.code);
        EXPECT_EQ(f.realCode, c.realCode);
        EXPECT_EQ(f.path, "");
    }
}

// The file starts with 12288 bytes and is cut to 4106 once 4096 are reported, leaving 10 bytes for
// the second block. The upload must end with the file error, with no report after the first.
TEST_F(HttpUploadTest, ABlockTheFileNoLongerHoldsIsNotSent) {
    const std::string file = files.file("shrinks.bin");
    writeFile(file, randomBytes(3 * 4096, 3));
    // After the first block the file loses its end: the second block cannot
    // be read whole.
    {
        // The engine thread reads the hook under this mutex, so it is set under it too.
        std::lock_guard<std::mutex> lock(progressMutex);
        onProgress = [file](const TransferDataParams& p) {
            if (p.doneSize == 4096) {
                EXPECT_EQ(::truncate(file.c_str(), 4096 + 10), 0);
            }
        };
    }
    const Finish f = upload(request("/store", file));
    EXPECT_EQ(f.code, HttpUploadProcess::kFileUnreadable);
    EXPECT_EQ(f.realCode, HttpUploadProcess::kFileUnreadable);
    EXPECT_EQ(progressDone(), std::vector<int64_t>{4096});
}

TEST_F(HttpUploadTest, ACancelledUploadDoesNotFinishAsSuccess) {
    const std::string file = files.file("c.bin");
    writeFile(file, randomBytes(4096, 11));
    const uint32_t id = submit(request("/slow", file));
    {
        std::unique_lock<std::mutex> lock(progressMutex);
        // The predicate also covers a report that came before the wait began. The lock ends with
        // this scope, ahead of the cancel, as the progress callback needs it.
        ASSERT_TRUE(progressCond.wait_for(lock, halvo::test::kTransferDeadline, [&] { return !progress.empty(); }));
    }
    engine.cancel(kKind, id);
    ASSERT_TRUE(finishes.waitFor(1));
    const auto all = finishes.of(id);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].code, error::kCannotStart);
    EXPECT_EQ(all[0].realCode, error::kCannotStart);
}

// The declared length covers the whole body past 2^31 bytes.
TEST_F(HttpUploadTest, ATwoGibFileIsStoredWithItsWholeLength) {
    // 2147483648, one more than a signed 32-bit integer can hold.
    constexpr int64_t kFileBytes = int64_t{2} << 30;
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(files.path().c_str(), &fs), 0);
    // f_bavail counts units of f_frsize bytes; both are widened before multiplying so that the
    // product is 64-bit.
    const int64_t freeBytes = static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
    // The source is sparse; nginx writes the whole body.
    if (freeBytes < kFileBytes + (int64_t{1} << 30)) {
        GTEST_SKIP() << "needs " << kFileBytes + (int64_t{1} << 30) << " bytes free, has " << freeBytes;
    }
    const std::string file = files.file("big.bin");
    ASSERT_EQ(halvo::test::runCommand({"truncate", "-s", std::to_string(kFileBytes), "--", file}).exitCode, 0);
    auto r = request("/store", file);
    // Blocks of 1 MiB make 2048 reads of the file, where 4096-byte blocks would make 524288.
    r->chunkSize = 1 << 20;
    r->bodyHead = "head";
    r->bodyTail = "tail";
    const Finish f = upload(r);
    EXPECT_EQ(f.code, 0) << f.realCode;
    const std::string stored = UploadNginx::storedFile(f.path);
    // The extra 8 bytes are "head" and "tail", four each, which the progress checks below leave
    // out.
    EXPECT_EQ(sizeOf(stored), kFileBytes + 8);
    if (!stored.empty()) ::unlink(stored.c_str());
    std::lock_guard<std::mutex> lock(progressMutex);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().doneSize, kFileBytes);
    EXPECT_EQ(progress.back().totalSize, kFileBytes);
}

}  // namespace
