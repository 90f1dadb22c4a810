/*
 * Checks the free functions of kutil::file on names and on real files in temporary folders. The
 * name functions are run over tables of input and expected output; the others are called on files,
 * folders, missing paths and empty paths, and their result is compared with the state of the disk.
 * Failed deletions and exact free space need a mount namespace, and those checks are skipped where
 * none is available.
 */
#include "util/file/file_functions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/mount_namespace.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::TempDir;
namespace file = kutil::file;

// The content does not matter to these tests, just the size.
void writeFile(const std::string& path, size_t bytes) {
    std::ofstream out(path, std::ios::binary);
    out << std::string(bytes, 'x');
}

TEST(FileFunctionsTest, SanitizeFileNameRemovesTheNineCharacters) {
    // The first case holds each of the nine characters once between the letters a to j. The last
    // one gives its length of 8 explicitly, because a string built from the literal alone would
    // end at the NUL byte.
    const std::pair<std::string, std::string> cases[] = {
        {"a/b\\c:d*e?f\"g<h>i|j", "abcdefghij"},
        {"cam 01 (front).jpg", "cam 01 (front).jpg"},
        {"", ""},
        {"////", ""},
        {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(file::sanitizeFileName(in), out) << in;
}

TEST(FileFunctionsTest, SplitPathAndFileNameUseTheLastSlash) {
    struct Case {
        std::string path, directory, name;
    };
    // The slash itself belongs to neither part. "/top" and "name.txt" therefore both have an empty
    // directory, and a path that ends in a slash has an empty name.
    const Case cases[] = {
        {"name.txt", "", "name.txt"},
        {"/a/", "/a", ""},
        {"/a/b/c.jpg", "/a/b", "c.jpg"},
        {"/top", "", "top"},
        {"C:\\pics\\cam.jpg", "", "C:\\pics\\cam.jpg"},  // a backslash is an ordinary character
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        file::PathParts parts = file::splitPath(c.path);
        EXPECT_EQ(parts.directory, c.directory);
        EXPECT_EQ(parts.name, c.name);
        EXPECT_EQ(file::fileNameOf(c.path), c.name);
    }
}

TEST(FileFunctionsTest, UniqueFileNameCountsUpFromOne) {
    TempDir dir;
    const std::string d = dir.path();
    writeFile(d + "/x.jpg", 1);
    writeFile(d + "/x(1).jpg", 1);
    writeFile(d + "/README", 1);
    writeFile(d + "/cam.tar.gz", 1);
    // A folder takes a name just as a file does, so "d.e" has to become "d(1).e".
    ASSERT_EQ(::mkdir((d + "/d.e").c_str(), 0755), 0);
    writeFile(d + "/d.e/x", 1);
    struct Case {
        std::string path, expected;
    };
    // The number goes before the first dot of the name, so "cam.tar.gz" gives "cam(1).tar.gz", and
    // at the end if there is no dot. For "x.jpg" both the name and "x(1).jpg" are on disk, which
    // leaves 2 as the first free number.
    const Case cases[] = {
        {d + "/new.jpg", d + "/new.jpg"},
        {d + "/x.jpg", d + "/x(2).jpg"},
        {d + "/README", d + "/README(1)"},
        {d + "/cam.tar.gz", d + "/cam(1).tar.gz"},
        // Only the name is searched for the extension, not the folders.
        {d + "/d.e/x", d + "/d.e/x(1)"},
        {d + "/d.e", d + "/d(1).e"},
    };
    for (const Case& c : cases) EXPECT_EQ(file::uniqueFileName(c.path), c.expected) << c.path;
    // Names the caller holds without a file count as taken too.
    const auto held = [&d](const std::string& name) { return name == d + "/new.jpg" || name == d + "/x(2).jpg"; };
    EXPECT_EQ(file::uniqueFileName(d + "/new.jpg", held), d + "/new(1).jpg");
    // The disk rules out "x.jpg" and "x(1).jpg" and the callback rules out "x(2).jpg", so the
    // count goes on to 3. The callback is given the full path, not the bare name.
    EXPECT_EQ(file::uniqueFileName(d + "/x.jpg", held), d + "/x(3).jpg");
    // A null callback means that the disk alone decides.
    EXPECT_EQ(file::uniqueFileName(d + "/README", nullptr), d + "/README(1)");
}

TEST(FileFunctionsTest, FileInfoReportsSizeTypeAndTime) {
    TempDir dir;
    const std::string f = dir.file("f.bin");
    writeFile(f, 12345);
    file::FileEntry e;
    ASSERT_TRUE(file::getFileInfo(f, e));
    EXPECT_EQ(e.size, 12345u);
    EXPECT_EQ(e.type, 0);
    EXPECT_EQ(e.name, "f.bin");
    EXPECT_GT(e.time, 1600000000);

    file::FileEntry d;
    // The overload that takes a pointer returns 0 or -1, where the one that takes a reference
    // returns true or false. A null pointer gives -1 too.
    EXPECT_EQ(file::getFileInfo(dir.path(), &d), 0);
    EXPECT_EQ(d.type, file::FileEntry::kDirectory);

    file::FileEntry untouched;
    // A marker: a failed query must leave the caller's entry unchanged.
    untouched.name = "keep";
    EXPECT_FALSE(file::getFileInfo(dir.file("missing"), untouched));
    EXPECT_EQ(untouched.name, "keep");
    EXPECT_EQ(file::getFileInfo(dir.file("missing"), &untouched), -1);
    EXPECT_EQ(file::getFileInfo(f, nullptr), -1);
}

// The size is 5 GiB + 7 = 5368709127 bytes. Cut to 32 bits it would read as 1073741831, so a
// narrow field on the way cannot go unnoticed.
TEST(FileFunctionsTest, SizesPastFourGigabytesAreKept) {
    TempDir dir;
    const std::string f = dir.file("sparse");
    { std::ofstream out(f, std::ios::binary); }
    ASSERT_EQ(::truncate(f.c_str(), (int64_t{5} << 30) + 7), 0);  // sparse: takes no disk
    file::FileEntry e;
    ASSERT_TRUE(file::getFileInfo(f, e));
    EXPECT_EQ(e.size, (uint64_t{5} << 30) + 7);
}

TEST(FileFunctionsTest, ExistsAndRemoveFile) {
    TempDir dir;
    const std::string f = dir.file("a");
    EXPECT_FALSE(file::exists(f));
    EXPECT_FALSE(file::exists(""));
    writeFile(f, 1);
    EXPECT_TRUE(file::exists(f));
    EXPECT_TRUE(file::exists(dir.path()));
    EXPECT_TRUE(file::removeFile(f));
    // Nothing is left to delete, and that counts as a failure.
    EXPECT_FALSE(file::removeFile(f));
    EXPECT_FALSE(file::removeFile(dir.path())) << "directories are not files";
    EXPECT_TRUE(file::exists(dir.path()));
}

TEST(FileFunctionsTest, RemoveFilesInDeletesOnlyThePlainFiles) {
    TempDir dir;
    const std::string d = dir.path();
    writeFile(d + "/a", 1);
    writeFile(d + "/.hidden", 1);
    ASSERT_EQ(::mkdir((d + "/sub").c_str(), 0755), 0);
    writeFile(d + "/sub/inner", 1);
    // No length limit on the paths it deletes.
    const std::string longName(250, 'n');
    // A folder name of 200 characters and a file name of 250 each fit the usual limit of 255 per
    // name, while the joined path is longer than 450.
    ASSERT_EQ(::mkdir((d + "/" + std::string(200, 'p')).c_str(), 0755), 0);
    const std::string deep = d + "/" + std::string(200, 'p');
    writeFile(deep + "/" + longName, 1);

    // Subfolders are skipped and do not count as a failure, so the result is true although two of
    // them remain.
    EXPECT_TRUE(file::removeFilesIn(d));
    EXPECT_FALSE(file::exists(d + "/a"));
    EXPECT_FALSE(file::exists(d + "/.hidden"));
    EXPECT_TRUE(file::exists(d + "/sub/inner"));
    EXPECT_TRUE(file::removeFilesIn(deep));
    EXPECT_FALSE(file::exists(deep + "/" + longName));
    EXPECT_TRUE(file::removeFilesIn(d)) << "an empty folder is cleared";
    EXPECT_FALSE(file::removeFilesIn(""));
    EXPECT_FALSE(file::removeFilesIn(d + "/missing"));
}

TEST(FileFunctionsTest, RemoveFilesInReportsAFailedDeletion) {
    TempDir dir;
    writeFile(dir.file("a"), 1);
    auto run = halvo::test::runInMountNamespace([&] {
        // A read-only mount refuses deletion even to root, whom permission bits would not stop.
        if (!halvo::test::bindReadOnly(dir.path())) return 100;
        return file::removeFilesIn(dir.path()) ? 1 : 0;
    });
    if (!run.available) GTEST_SKIP() << "no mount namespace: " << run.why;
    EXPECT_EQ(run.result, 0) << "a read-only folder: nothing deleted, and it says so";
    EXPECT_TRUE(file::exists(dir.file("a")));
}

TEST(FileFunctionsTest, FreeDiskSpaceOfAKnownVolume) {
    TempDir dir;
    // A volume that cannot be queried reports 0, the same value as a full one.
    EXPECT_EQ(file::freeDiskSpace(dir.file("no/such/volume")), 0u);
    EXPECT_EQ(file::freeDiskSpace(""), 0u);
    auto run = halvo::test::runInMountNamespace([&] {
        if (!halvo::test::mountTmpfs(dir.path(), 1 << 20)) return 100;
        // 1 MiB less 256 KiB leaves 768 KiB. The amount is a whole number of memory pages, so
        // tmpfs rounds nothing up and the comparison can be exact.
        writeFile(dir.file("quarter"), 256 * 1024);
        uint64_t free = file::freeDiskSpace(dir.path());
        return free == 768u * 1024 ? 0 : 1;
    });
    if (!run.available) GTEST_SKIP() << "no mount namespace: " << run.why;
    EXPECT_EQ(run.result, 0) << "a 1 MiB tmpfs with 256 KiB written";
}

}  // namespace
