/*
 * Checks the path and file helpers that carry a finished download to its final name, against real
 * files in a fresh temporary folder. Text helpers run over plain strings, while the creating and
 * moving helpers are judged by what is on disk afterwards. The last two tests wrap a finish
 * callback and call it by hand, so the rename happens inside that call and the callback reports
 * the path where the file ended up. Clocks are passed in as lambdas, which makes the generated
 * names exact.
 */
#include "business/transfer/temp_file_functions.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "business/transfer/transfer_error.h"
#include "tests/support/child_process.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace kbusiness::transfer;
using knet::gateway::Error;

// Any stat failure counts as absent, not just a missing file.
bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// proves that the file is there.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// md5sum prints 32 hex digits before the file name. If the command fails the result is shorter, so
// check the length before relying on a comparison: two empty sums would be equal.
std::string md5(const std::string& path) {
    const auto result = halvo::test::runCommand({"md5sum", path});
    return result.out.substr(0, 32);
}

TEST(TempFileFunctionsTest, TextForms) {
    const WallClockMs fixed = [] { return int64_t{1734567890123}; };
    EXPECT_EQ(makeTempFilePath("/dl/a.mp4", fixed), "/dl/a.mp4_1734567890123.tmp");

    struct Row {
        const char* name;
        void (*op)(std::string&);
        std::string in;
        std::string out;
    };
    const Row rows[] = {
        {"scheme stripped", stripFileScheme, "file:///x/y.jpg", "/x/y.jpg"},
        {"no scheme unchanged", stripFileScheme, "/x/y.jpg", "/x/y.jpg"},
        {"scheme only at the start", stripFileScheme, "/a/file://b", "/a/file://b"},
        {"cut at the last dot", cutAtLastDot, "a.b.mp4", "a.b"},
        {"no dot unchanged", cutAtLastDot, "abc", "abc"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The operations edit their argument in place, so each row works on a copy of its const
        // input.
        std::string text = row.in;
        row.op(text);
        EXPECT_EQ(text, row.out);
    }
}

TEST(TempFileFunctionsTest, TemporaryFilesAreCreatedExclusivelyWithTheirFolders) {
    halvo::test::TempDir dir;
    const WallClockMs fixed = [] { return int64_t{42}; };
    const std::string target = dir.file("new/deep/v.mp4");
    const std::string first = makeTempFilePathWithDirs(target, fixed);
    const std::string second = makeTempFilePathWithDirs(target, fixed);
    EXPECT_EQ(first, target + "_42.tmp");
    EXPECT_EQ(second, target + "_42(1).tmp") << "one millisecond, two files";
    EXPECT_TRUE(exists(first));
    EXPECT_TRUE(exists(second));
    // A folder that cannot be made: no file, no name.
    std::ofstream(dir.file("plain")) << "x";
    // "plain" is a regular file, so no folder can be made beneath it. The failure shows as an
    // empty string, which callers must test before opening the path.
    EXPECT_EQ(makeTempFilePathWithDirs(dir.file("plain/sub/v.mp4"), fixed), "");
}

TEST(TempFileFunctionsTest, MoveTakesTheFirstFreeNameAndNeverReplaces) {
    halvo::test::TempDir dir;
    const std::string target = dir.file("v.tar.gz");
    std::ofstream(target) << "old";
    std::ofstream(dir.file("v(1).tar.gz")) << "old1";
    std::ofstream(dir.file("dl.tmp")) << "new";
    // The source goes in as a file URI and comes back in the same variable as a plain path. With
    // v.tar.gz and v(1).tar.gz taken, the next free name is v(2).tar.gz: the number goes before
    // the whole ".tar.gz", not before the last dot.
    std::string path = "file://" + dir.file("dl.tmp");
    EXPECT_EQ(moveToUniqueTarget(path, target), 0);
    EXPECT_EQ(path, dir.file("v(2).tar.gz"));
    EXPECT_EQ(contents(path), "new");
    EXPECT_EQ(contents(target), "old");

    std::string missing = dir.file("nothing.tmp");
    EXPECT_LT(moveToUniqueTarget(missing, dir.file("w.bin")), 0);
    EXPECT_EQ(missing, dir.file("nothing.tmp")) << "a failed move leaves the path as it was";

    std::string gone = dir.file("v(2).tar.gz");
    removeFileUri(gone);
    EXPECT_FALSE(exists(gone));
    removeFileUri(gone);  // a missing file is no error
}

TEST(TempFileFunctionsTest, WrapperMovesASuccessfulDownloadOntoAnExistingTarget) {
    struct Row {
        const char* name;
        int code;           // errorCode of the finish
        bool targetExists;
        bool samePath;      // the download was written to the target itself
        bool expectMoved;
    };
    const Row rows[] = {
        {"success onto an existing target", 0, true, false, true},
        {"failure passes through untouched", -600609, true, false, false},
        {"no file at the target", 0, false, false, false},
        {"already at the target", 0, true, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        halvo::test::TempDir dir;
        const std::string target = dir.file("v.mp4");
        // With samePath the later write truncates "old" and leaves "new" in the target, as if the
        // download had gone straight there.
        const std::string written = row.samePath ? target : dir.file("v(1).mp4");
        if (row.targetExists) std::ofstream(target) << "old";
        std::ofstream(written) << "new";
        std::vector<std::string> heard;
        // Starts at 1, a code no row uses, so a value that was never set cannot pass for success.
        int heardCode = 1;
        FinishCallback finish = [&](uint32_t, Error e1, Error, const std::string& path) {
            heard.push_back(path);
            heardCode = e1.code;
        };
        // The wrapper replaces finish in place; the next line therefore calls the wrapped version,
        // which must still reach the lambda above exactly once.
        wrapFinishWithRename(finish, target);
        finish(7, Error(row.code), Error(), written);
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heardCode, row.code);
        EXPECT_EQ(heard[0], row.expectMoved ? target : written);
        if (row.expectMoved) {
            EXPECT_EQ(contents(target), "new");
            EXPECT_FALSE(exists(written));
        } else {
            EXPECT_EQ(contents(written), "new");
        }
    }
}

TEST(TempFileFunctionsTest, FailedMoveInAReadOnlyFolderKeepsBothFiles) {
    halvo::test::TempDir dir;
    const std::string folder = dir.file("ro");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string target = folder + "/v.mp4";
    const std::string written = folder + "/v(1).mp4";
    std::ofstream(target) << "the old recording";
    std::ofstream(written) << "the new one";
    // Taken before the move attempt, so the comparison at the end covers the old file's full
    // content.
    const std::string oldSum = md5(target);
    ASSERT_EQ(oldSum.size(), 32u);

    // Each return value names the step that failed: 10 the read-only mount, 11 the reported error,
    // 12 the underlying errno, 13 the path. The test expects 0.
    const halvo::test::NamespaceRun run = halvo::test::runInMountNamespace([&] {
        // A read-only mount refuses renames even for root, whom permission bits on the folder
        // would not stop.
        if (!halvo::test::bindReadOnly(folder)) return 10;
        int code = 0;
        int realCode = 0;
        std::string reported;
        FinishCallback finish = [&](uint32_t, Error e1, Error e2, const std::string& path) {
            code = e1.code;
            realCode = e2.code;
            reported = path;
        };
        wrapFinishWithRename(finish, target);
        finish(1, Error(), Error(), written);
        if (code != error::kCannotCreateFile) return 11;
        // The second error carries the system's reason as a negative errno, beside the general
        // code in the first.
        if (realCode != -EROFS) return 12;
        if (reported != written) return 13;
        return 0;
    });
    if (!run.available) GTEST_SKIP() << run.why;
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(md5(target), oldSum);
    EXPECT_EQ(contents(written), "the new one");
}

}  // namespace
