/*
 * Exercises AsyncFile mostly against real files in a temporary directory: opening, positioning,
 * direct reads and writes, and the error codes for each refusal. Content is set up and checked
 * through plain standard streams, so a fault in AsyncFile cannot hide itself on both sides.
 * Disk-full and size-limit failures are provoked for real inside a mount namespace, while the
 * quota case sets errno by hand. Of the asynchronous calls, only the refusals are covered here.
 */
#include "util/file/async_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <functional>
#include <ios>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::TempDir;
using kutil::AsyncFile;

// Kept as plain int, the form in which the tests pass modes to open() and compare them with
// openMode().
constexpr int kIn = std::ios_base::in | std::ios_base::binary;
constexpr int kOut = std::ios_base::out | std::ios_base::binary;

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// A path that cannot be opened yields an empty string, so a missing file looks the same as an
// empty one.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AsyncFileTest, OpenChecksItsArguments) {
    TempDir dir;
    AsyncFile f;
    EXPECT_EQ(f.open("", kIn), AsyncFile::InvalidArgument);
    EXPECT_EQ(f.open(dir.file("x"), 0), AsyncFile::InvalidArgument);
    EXPECT_EQ(f.open(dir.file("missing"), kIn), AsyncFile::StreamError);
    EXPECT_EQ(f.seek(0, 0), AsyncFile::StreamError) << "a failed open leaves no usable file";
    EXPECT_EQ(f.tell(), AsyncFile::StreamError);
    EXPECT_EQ(f.seekAsync(0, 0), AsyncFile::StreamError);
    // Closing with nothing open counts as success, both after a failed open and when repeated
    // after a real close.
    EXPECT_EQ(f.close(), 0);

    ASSERT_EQ(f.open(dir.file("new"), kOut), 0) << "output creates the file";
    EXPECT_EQ(f.openMode(), kOut);
    EXPECT_EQ(f.open(dir.file("other"), kOut), AsyncFile::StreamError) << "one file at a time";
    EXPECT_EQ(f.close(), 0);
    EXPECT_EQ(f.openMode(), 0);
    EXPECT_EQ(f.close(), 0);
}

TEST(AsyncFileTest, ReadFileReportsTheByteCount) {
    TempDir dir;
    writeFile(dir.file("f"), "0123456789");
    AsyncFile f;
    ASSERT_EQ(f.open(dir.file("f"), kIn), 0);
    // Asking for the size must not move the position: the read that follows still starts at
    // "0123".
    EXPECT_EQ(f.size(), 10);
    char buf[8];
    EXPECT_EQ(f.readFile(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_EQ(f.tell(), 4);
    EXPECT_EQ(f.readFile(buf, 8), 6) << "a short read is reported as short";
    EXPECT_EQ(std::string(buf, 6), "456789");
    // End of file gives the same code as a failed read, so a caller needs atEnd() to tell the two
    // apart.
    EXPECT_EQ(f.readFile(buf, 8), AsyncFile::ReadError) << "nothing left";
    EXPECT_TRUE(f.atEnd());
    // Origin 2 counts from the end: 10 - 3 = 7, which leaves three bytes although eight are asked
    // for.
    EXPECT_EQ(f.seek(2, -3), 0);
    EXPECT_EQ(f.readFile(buf, 8), 3);
    EXPECT_EQ(f.seek(0, 1), 0);
    EXPECT_EQ(f.readFile(buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "12");
    // Origin 1 counts from the current position: the read of two bytes from offset 1 ended at 3,
    // and 3 + 2 = 5.
    EXPECT_EQ(f.seek(1, 2), 0);
    EXPECT_EQ(f.tell(), 5);
    EXPECT_EQ(f.writeFile("x", 1), AsyncFile::WrongMode);
}

// A read that fails (here a folder opened as a file: EISDIR) says so apart
// from the end of the file, so a reader does not take it for a whole file.
TEST(AsyncFileTest, AFailingReadIsNotTheEndOfTheFile) {
    TempDir dir;
    AsyncFile f;
    // Opening a folder for reading succeeds; the error only shows up at the first read, which is
    // why this must return 0.
    ASSERT_EQ(f.open(dir.path(), kIn), 0);
    char buf[8];
    halvo::test::LogCapture log;
    EXPECT_EQ(f.readFile(buf, 8), AsyncFile::ReadError);
    EXPECT_FALSE(f.atEnd());
}

TEST(AsyncFileTest, BadArgumentsAreLoggedAndRefused) {
    TempDir dir;
    writeFile(dir.file("f"), "abc");
    AsyncFile f;
    ASSERT_EQ(f.open(dir.file("f"), kIn), 0);
    char buf[4];
    halvo::test::LogCapture log;
    struct Case {
        const char* name;
        std::function<int64_t()> call;
        const char* logged;
    };
    // The file is open for input only, yet the two write cases expect InvalidArgument and not
    // WrongMode, so arguments are checked before the mode. The lambdas hold f and buf by reference
    // and must not outlive them.
    const Case cases[] = {
        {"read of 0 bytes", [&] { return f.readFile(buf, 0); }, "readFile args invalid"},
        {"read into null", [&] { return f.readFile(nullptr, 2); }, "readFile args invalid"},
        {"write of a negative length", [&] { return f.writeFile("x", -1); },
         "writeFile args invalid"},
        {"null write buffer", [&] { return int64_t{f.startAsyncWrite(nullptr)}; },
         "write buffer is nullptr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), AsyncFile::InvalidArgument);
        std::string lines = log.take();
        EXPECT_NE(lines.find(c.logged), std::string::npos) << lines;
        EXPECT_NE(lines.find("AVSyncFile"), std::string::npos) << lines;
    }
    EXPECT_EQ(f.startAsyncRead(nullptr, -1), AsyncFile::InvalidArgument);
}

TEST(AsyncFileTest, WriteFileAndOpenModes) {
    TempDir dir;
    const std::string path = dir.file("w");
    {
        // No explicit close here: the end of the scope destroys f, and that alone must get the
        // bytes to disk before the file is read back.
        AsyncFile f;
        ASSERT_EQ(f.open(path, kOut), 0);
        // Success is 0 and not the number of bytes written, unlike readFile, which returns a
        // count.
        EXPECT_EQ(f.writeFile("hello ", 6), 0);
        EXPECT_EQ(f.writeFile("world", 5), 0);
        char buf[2];
        EXPECT_EQ(f.readFile(buf, 2), AsyncFile::WrongMode);
    }
    EXPECT_EQ(readFile(path), "hello world");
    struct Case {
        const char* name;
        int mode;
        std::string expected;
    };
    // Each row writes "new" over "hello world". With in|out the three bytes replace "hel" and the
    // rest stays, giving "newlo world".
    const Case cases[] = {
        {"out truncates", kOut, "new"},
        {"app appends", std::ios_base::app | std::ios_base::binary, "hello worldnew"},
        {"in|out writes in place", kIn | kOut, "newlo world"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the starting content, since the previous row has changed the file.
        writeFile(path, "hello world");
        AsyncFile f;
        ASSERT_EQ(f.open(path, c.mode), 0);
        EXPECT_EQ(f.writeFile("new", 3), 0);
        // f lives until the end of the loop body, so it has to be closed by hand before the
        // content is compared.
        f.close();
        EXPECT_EQ(readFile(path), c.expected);
    }
}

TEST(AsyncFileTest, OffsetsAndSizesPastFourGigabytes) {
    TempDir dir;
    const std::string path = dir.file("sparse");
    // 6 GiB + 11 needs more than 32 bits; cut to 32 it would become 2 GiB + 11, and the checks on
    // tell() and size() would fail. The shift is done in int64_t because it would overflow an int.
    const int64_t far = (int64_t{6} << 30) + 11;
    {
        AsyncFile f;
        ASSERT_EQ(f.open(path, kOut), 0);
        // Seeking past the end of an empty file is allowed; the write then leaves a hole before
        // "tail", so little disk is used on file systems with sparse files.
        ASSERT_EQ(f.seek(0, far), 0);
        ASSERT_EQ(f.writeFile("tail", 4), 0);
        EXPECT_EQ(f.tell(), far + 4);
    }
    AsyncFile f;
    ASSERT_EQ(f.open(path, kIn), 0);
    EXPECT_EQ(f.size(), far + 4);
    ASSERT_EQ(f.seek(2, -4), 0);
    EXPECT_EQ(f.tell(), far);
    char buf[4];
    EXPECT_EQ(f.readFile(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "tail");
}

// A full disk (a small tmpfs) gives -10; another write failure (the file
// size limit) gives -4.
TEST(AsyncFileTest, WriteFailuresAreMapped) {
    TempDir dir;
    auto run = halvo::test::runInMountNamespace([&] {
        // Results of 100 and above mean the setup failed, and 1 means the wrong error code came
        // back, so a failing run shows which it was.
        if (!halvo::test::mountTmpfs(dir.path(), 64 * 1024)) return 100;
        AsyncFile f;
        if (f.open(dir.file("full"), kOut) != 0) return 101;
        std::string chunk(16 * 1024, 'x');
        int rc = 0;
        // 64 KiB holds at most four chunks of 16 KiB, while the loop offers up to 256 KiB and
        // stops at the first error.
        for (int i = 0; i < 16 && rc == 0; ++i)
            rc = f.writeFile(chunk.data(), static_cast<int64_t>(chunk.size()));
        return rc == AsyncFile::DiskFull ? 0 : 1;
    });
    if (!run.available) GTEST_SKIP() << "no mount namespace: " << run.why;
    EXPECT_EQ(run.result, 0) << "disk full";

    auto limited = halvo::test::runInMountNamespace([&] {
        // By default SIGXFSZ ends the process when a write passes the limit; ignored, the write
        // fails with EFBIG instead. The 4096-byte chunk is well over the 1024-byte limit.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim {
            1024, 1024
        };
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 100;
        AsyncFile f;
        if (f.open(dir.file("limited"), kOut) != 0) return 101;
        std::string chunk(4096, 'x');
        return f.writeFile(chunk.data(), 4096) == AsyncFile::WriteError ? 0 : 1;
    });
    EXPECT_EQ(limited.result, 0) << "file size limit";
}

// A full quota is a full disk to the writer's owner; no file system here
// enforces quotas for root, so the system's error is given directly.
TEST(AsyncFileTest, AFullQuotaMapsAsAFullDisk) {
    // EIO is the counter-example: an error that does not mean a full disk must give back the
    // fallback code passed in.
    const std::pair<int, int> rows[] = {
        {ENOSPC, AsyncFile::DiskFull}, {EDQUOT, AsyncFile::DiskFull}, {EIO, AsyncFile::WriteError}};
    for (const auto& [error, code] : rows) {
        halvo::test::LogCapture log;
        AsyncFile f;
        // Set last, directly before the call, because constructing the log capture or the file
        // could overwrite errno.
        errno = error;
        EXPECT_EQ(f.errorFromLastError(AsyncFile::WriteError), code) << error;
    }
}

}  // namespace
