/*
 * Starts uploads with StartHttpUpload on the process-wide transfer facade and checks what a local
 * nginx stored and logged. The callbacks made by events record progress under 'p' and finishes
 * under 'f', which the tests look up by transfer id after waitFinish. The facade outlasts a single
 * test, so each test has to leave its upload kind idle.
 */
#include "business/transfer/http_upload_start.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/business/transfer/facade_kinds.h"
#include "tests/business/transfer/upload_nginx.h"

namespace {

using halvo::test::TransferEvents;
using halvo::test::UploadNginx;
using kbusiness::transfer::HttpUploadParams;
using kbusiness::transfer::StartHttpUpload;
using kbusiness::transfer::TransferID;

class HttpUploadStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!halvo::test::haveProgram("nginx")) GTEST_SKIP() << "nginx is not installed";
        ASSERT_TRUE(halvo::test::facadeKinds().started);
        ASSERT_TRUE(peer.start()) << peer.nginx().errorLog();
    }
    // Cancelling alone is not enough: the callbacks come from events, which is destroyed with the
    // fixture, so the upload kind must be idle before this returns.
    void TearDown() override {
        kbusiness::transfer::TransferManager::instance().cancelKind(kbusiness::transfer::kHttpUploadKind);
        EXPECT_TRUE(halvo::test::waitIdle(*halvo::test::facadeKinds().upload));
    }
    HttpUploadParams params(const std::string& path, const std::string& filePath) {
        HttpUploadParams p;
        p.host = peer.host();
        p.port = peer.port();
        p.path = path;
        p.filePath = filePath;
        p.headers = {{"Connection", "keep-alive"}};
        p.onProgress = events.progress();
        p.onFinish = events.finish();
        return p;
    }
    // The log's /store lines, once there are at least `count`.
    size_t storeLines(size_t count) {
        // Polls, because nginx may write a request's log line after the client already has its
        // reply. The steady clock keeps the deadline clear of changes to the system time.
        const auto end = std::chrono::steady_clock::now() + halvo::test::kTransferDeadline;
        size_t lines = 0;
        do {
            // The whole log is read again on each round, so the count starts over.
            lines = 0;
            std::istringstream in(peer.uploadLog());
            for (std::string line; std::getline(in, line);) lines += halvo::test::logField(line, 3) == "/store";
            if (lines >= count) return lines;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (std::chrono::steady_clock::now() < end);
        // At the deadline the smaller count is returned, so the caller's comparison fails and
        // shows how many lines there were.
        return lines;
    }

    UploadNginx peer;
    halvo::test::TempDir files;
    TransferEvents events;
};

TEST_F(HttpUploadStartTest, TheStoredBodyIsHeadPrefixFileAndTail) {
    struct Case {
        const char* name;
        int64_t size;  // -1: no file
    } cases[] = {{"empty file", 0}, {"4096 multiple", 8192}, {"10000 bytes", 10000}, {"no file", -1}};
    for (const Case& c : cases) {
        std::string filePath;
        std::string bytes;
        if (c.size >= 0) {
            bytes = halvo::test::randomBytes(static_cast<size_t>(c.size), 60);
            filePath = files.file(std::string(c.name) + ".bin");
            halvo::test::writeFile(filePath, bytes);
        }
        HttpUploadParams p = params("/store", filePath);
        p.bodyHead = "--b\r\nContent-Disposition: form-data; name=\"f\"\r\n";
        p.bodyPrefix = "\r\n";
        p.bodyTail = "\r\n--b--\r\n";
        const TransferID id = StartHttpUpload(p);
        ASSERT_TRUE(events.waitFinish(id)) << c.name;
        const auto finish = events.of(id, 'f')[0];
        EXPECT_EQ(finish.code, 0) << c.name;
        const std::string stored = UploadNginx::storedFile(finish.path);
        ASSERT_FALSE(stored.empty()) << c.name << ": " << finish.path;
        const std::string expected = p.bodyHead + p.bodyPrefix + bytes + p.bodyTail;
        // A folder of its own for each case keeps the expected body away from the uploaded files,
        // and it is removed when the case ends.
        halvo::test::TempDir work;
        halvo::test::writeFile(work.file("expected"), expected);
        const auto ours = halvo::test::runCommand({"md5sum", stored});
        const auto want = halvo::test::runCommand({"md5sum", work.file("expected")});
        EXPECT_EQ(ours.out.substr(0, 32), want.out.substr(0, 32)) << c.name;

        // Starting at -1 lets a first report of 0 pass. Equal neighbours are allowed, only a step
        // back fails; the final value is checked just for files with content, as the other cases
        // need not report at all.
        int64_t last = -1;
        for (const auto& e : events.of(id, 'p')) {
            EXPECT_GE(e.done, last) << c.name << ": progress went back";
            last = e.done;
        }
        if (c.size > 0) { EXPECT_EQ(last, c.size) << c.name; }
    }
}

// The finish code is the general one for a failed transfer, and the HTTP status 413 survives only
// in realCode.
TEST_F(HttpUploadStartTest, ARefusedUploadFailsWithTheStatus) {
    const std::string file = files.file("big.bin");
    halvo::test::writeFile(file, halvo::test::randomBytes(100000, 61));
    const TransferID id = StartHttpUpload(params("/refuse", file));
    ASSERT_TRUE(events.waitFinish(id));
    const auto finish = events.of(id, 'f')[0];
    EXPECT_EQ(finish.code, -600609);
    EXPECT_EQ(finish.realCode, 413);
}

// Both uploads are started before either is waited for. Each id gets its own finish, and both
// finishes name the same stored file.
TEST_F(HttpUploadStartTest, TwoUploadsWithOneKeyAreOneUpload) {
    const std::string file = files.file("same.bin");
    halvo::test::writeFile(file, halvo::test::randomBytes(1 << 20, 62));
    const TransferID a = StartHttpUpload(params("/store", file));
    const TransferID b = StartHttpUpload(params("/store", file));
    ASSERT_TRUE(events.waitFinish(a));
    ASSERT_TRUE(events.waitFinish(b));
    EXPECT_EQ(events.of(a, 'f')[0].code, 0);
    EXPECT_EQ(events.of(a, 'f')[0].path, events.of(b, 'f')[0].path);
    // Another file, so that every earlier upload is in the log.
    const std::string other = files.file("other.bin");
    halvo::test::writeFile(other, "x");
    const TransferID c = StartHttpUpload(params("/store", other));
    ASSERT_TRUE(events.waitFinish(c));
    // One line stands for a and b together and one for c. Had the shared upload been sent twice,
    // its second line would make the count 3.
    EXPECT_EQ(storeLines(2), 2u);
}

}  // namespace
