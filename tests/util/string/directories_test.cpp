#include "util/string/directories.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace {

using namespace kutil::string;

bool isDir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

TEST(DirectoriesTest, CreatesEveryMissingLevel) {
    halvo::test::TempDir tmp;
    const struct {
        std::string path;
        std::string deepest;
    } cases[] = {
        {tmp.file("a/b/c"), tmp.file("a/b/c")},
        {tmp.file("a/b/d/"), tmp.file("a/b/d")},   // trailing slash
        {tmp.file("a//e"), tmp.file("a/e")},        // doubled slash
        {tmp.file("a/b/c"), tmp.file("a/b/c")},     // all present already
        {tmp.file("\xe4\xb8\xad/\xe6\x96\x87"), tmp.file("\xe4\xb8\xad/\xe6\x96\x87")},  // UTF-8 names
        {tmp.file("back\\slash"), tmp.file("back\\slash")},  // one name on Linux
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ensureDirectories(c.path), 0) << c.path;
        EXPECT_TRUE(isDir(c.deepest)) << c.deepest;
    }
    EXPECT_FALSE(exists(tmp.file("back"))) << "a backslash separates nothing";
    EXPECT_EQ(ensureDirectories(""), 0);
}

TEST(DirectoriesTest, NewDirectoriesHaveMode0755LessTheUmask) {
    halvo::test::TempDir tmp;
    const mode_t old = umask(022);
    EXPECT_EQ(ensureDirectories(tmp.file("m/n")), 0);
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(tmp.file("m/n").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST(DirectoriesTest, StopsAtTheFirstLevelThatIsNoDirectory) {
    halvo::test::TempDir tmp;
    std::ofstream(tmp.file("file")) << "x";
    EXPECT_EQ(ensureDirectories(tmp.file("file/x/y")), -5);
    EXPECT_FALSE(exists(tmp.file("file/x")));
    EXPECT_EQ(ensureDirectories(tmp.file("file")), -5) << "a file is not the directory asked for";
    EXPECT_EQ(ensureDirectories(tmp.file("ok/file2")), 0);
}

TEST(DirectoriesTest, RemoveDirectory) {
    halvo::test::TempDir tmp;
    ASSERT_EQ(ensureDirectories(tmp.file("full/inner")), 0);
    EXPECT_EQ(removeDirectory(""), -1);
    EXPECT_EQ(removeDirectory(tmp.file("missing")), -1);
    EXPECT_EQ(removeDirectory(tmp.file("full")), -5) << "not empty";
    EXPECT_EQ(removeDirectory(tmp.file("full/inner")), 0);
    EXPECT_FALSE(exists(tmp.file("full/inner")));
    std::ofstream(tmp.file("plain")) << "x";
    EXPECT_EQ(removeDirectory(tmp.file("plain")), -5);
}

}  // namespace
