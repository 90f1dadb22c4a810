/*
 * Compares md5OfFile with the md5sum program on files of random bytes, then checks that each
 * failure returns false and leaves the output string as it was.
 */
#include "util/file/file_digest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "tests/support/child_process.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/temp_dir.h"

namespace {

using kutil::file::md5OfFile;

TEST(FileDigestTest, FilesAroundTheChunkSizeMatchMd5sum) {
    if (!halvo::test::haveProgram("md5sum")) GTEST_SKIP() << "md5sum not installed";
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    halvo::test::TempDir dir;
    // MD5 works on 64-byte blocks, and reading goes by chunks. Sizes just below, at and above such
    // borders, as 1023, 1024 and 1025, catch a lost or repeated tail.
    const size_t sizes[] = {1, 63, 64, 1023, 1024, 1025, 2048, 4097, 262143, 262144, 262145, 1000003};
    std::vector<std::string> argv = {"md5sum"};
    for (size_t size : sizes) {
        std::string data(size, '\0');
        for (auto& c : data) c = char(rng());
        argv.push_back(dir.file("f" + std::to_string(size)));
        // The temporary stream is destroyed at the end of this statement, so the data is flushed
        // before md5sum reads the file.
        std::ofstream(argv.back(), std::ios::binary) << data;
    }
    const auto result = halvo::test::runCommand(argv);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    size_t at = 0;
    // Starts at 1 because argv[0] is the program. md5sum prints one line per file in argument
    // order, each starting with 32 digits, and `at` steps past the newline to the next.
    for (size_t i = 1; i < argv.size(); ++i) {
        const std::string expected = result.out.substr(at, 32);
        at = result.out.find('\n', at) + 1;
        std::string hex;
        EXPECT_TRUE(md5OfFile(argv[i], &hex)) << argv[i];
        EXPECT_EQ(hex, expected) << argv[i];
    }
}

TEST(FileDigestTest, Failures) {
    halvo::test::TempDir dir;
    std::ofstream(dir.file("empty")).close();
    std::ofstream(dir.file("one")) << "a";
    const struct {
        std::string path;
        const char* why;
    } cases[] = {
        {dir.file("missing"), "cannot be opened"},
        {dir.file("empty"), "the first read returns nothing"},
        {dir.path(), "a directory cannot be read"},
        {"", "no path"},
    };
    for (const auto& c : cases) {
        // A marker value: a failing call that cleared or half filled the output would change it.
        std::string hex = "kept";
        EXPECT_FALSE(md5OfFile(c.path, &hex)) << c.why;
        EXPECT_EQ(hex, "kept") << c.why;
    }
    // The file is readable, so the null output alone makes this call fail.
    EXPECT_FALSE(md5OfFile(dir.file("one"), nullptr));
    std::string hex;
    EXPECT_TRUE(md5OfFile(dir.file("one"), &hex));
    EXPECT_EQ(hex, "0cc175b9c0f1b6a831c399e269772661");
}

}  // namespace
