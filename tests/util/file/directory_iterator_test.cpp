/*
 * Runs DirectoryIterator over a small known tree and compares names, types and sizes. A search can
 * be stepped by hand with first() and next(), summed with totalFileSize(), or fetched in pages
 * with listFiles(). All take a folder path ending in a wildcard pattern. The iterator holds the
 * state of the open search between calls, so much of the checking is about when it is open and
 * when it has closed.
 */
#include "util/file/directory_iterator.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using halvo::test::TempDir;
using kutil::file::DirectoryIterator;
using kutil::file::FileEntry;

void writeFile(const std::string& path, size_t bytes) {
    std::ofstream out(path, std::ios::binary);
    out << std::string(bytes, 'x');
}

std::vector<std::string> namesOf(const std::vector<FileEntry>& entries) {
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
}

// Provides three files of 10, 20 and 5 bytes, one of them hidden, and a folder. The 1000-byte file
// inside that folder must never show up: if a search went into subfolders, totals and listings
// would give it away.
class DirectoryIteratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(dir.file("ten"), 10);
        writeFile(dir.file("twenty.log"), 20);
        writeFile(dir.file(".hidden"), 5);
        ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
        writeFile(dir.file("sub/inner"), 1000);
    }
    TempDir dir;
};

TEST_F(DirectoryIteratorTest, FirstAndNextWalkEveryMatchingEntry) {
    DirectoryIterator it;
    ASSERT_TRUE(it.first(dir.path() + "/*"));
    EXPECT_TRUE(it.isOpen());
    std::vector<std::string> seen;
    // first() already stands on an entry, so it is read before next() is called; a plain while
    // loop would lose it.
    do {
        FileEntry e = it.currentEntry();
        seen.push_back(e.name + (e.type == FileEntry::kDirectory ? "/" : ""));
    } while (it.next());
    EXPECT_FALSE(it.next()) << "stays at the end";
    // Directory order is not fixed, so names are sorted before comparing. "../" comes before "./"
    // because '.' sorts below '/'.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen,
              (std::vector<std::string>{"../", "./", ".hidden", "sub/", "ten", "twenty.log"}));
    it.close();
    EXPECT_FALSE(it.isOpen());
    EXPECT_EQ(it.currentEntry().name, "");
    EXPECT_EQ(it.currentEntry().size, 0u);
}

TEST_F(DirectoryIteratorTest, PatternsSelectTheEntries) {
    struct Case {
        std::string pattern;
        bool found;
        std::string firstName;
    };
    // Each matching pattern fits exactly one entry, so firstName does not depend on directory
    // order. A path ending in "/" has an empty pattern and finds nothing.
    const Case cases[] = {
        {dir.path() + "/*.log", true, "twenty.log"}, {dir.path() + "/t?n", true, "ten"},
        {dir.path() + "/*.none", false, ""},         {dir.path() + "/", false, ""},
        {dir.file("missing") + "/*", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        DirectoryIterator it;
        EXPECT_EQ(it.first(c.pattern), c.found);
        EXPECT_EQ(it.currentEntry().name, c.firstName);
        EXPECT_EQ(it.isOpen(), c.found);
    }
}

TEST_F(DirectoryIteratorTest, TotalFileSizeCountsFilesOnly) {
    DirectoryIterator it;
    // 10 + 20 + 5 = 35: hidden files count, folders do not. No match at all gives -1, which keeps
    // it apart from a match that adds up to 0.
    EXPECT_EQ(it.totalFileSize(dir.path() + "/*"), 35);
    EXPECT_EQ(it.totalFileSize(dir.path() + "/*.none"), -1);
    EXPECT_EQ(it.totalFileSize(dir.path() + "/su*"), 0) << "only a directory matches";
    EXPECT_FALSE(it.isOpen());
}

TEST_F(DirectoryIteratorTest, ListFilesSkipsDirectoriesAndPagesWithoutLosingEntries) {
    DirectoryIterator all;
    auto files = all.listFiles(dir.path() + "/*", SIZE_MAX);
    EXPECT_EQ(namesOf(files), (std::vector<std::string>{".hidden", "ten", "twenty.log"}));
    EXPECT_FALSE(all.isOpen()) << "closed at the end of the search";
    for (const auto& f : files) {
        if (f.name == "twenty.log") {
            EXPECT_EQ(f.size, 20u);
        }
    }

    DirectoryIterator paged;
    std::vector<FileEntry> collected;
    // While the search is open, a repeated call must carry on where the last page stopped. Three
    // files at two a page take two calls; the bound of five keeps a search that never closes from
    // looping forever.
    for (int page = 0; page < 5; ++page) {
        auto part = paged.listFiles(dir.path() + "/*", 2);
        collected.insert(collected.end(), part.begin(), part.end());
        if (!paged.isOpen()) break;
    }
    EXPECT_EQ(namesOf(collected), (std::vector<std::string>{".hidden", "ten", "twenty.log"}))
        << "each entry exactly once across pages";
    EXPECT_TRUE(paged.listFiles(dir.path() + "/*", 0).empty());

    DirectoryIterator none;
    EXPECT_TRUE(none.listFiles(dir.file("missing") + "/*", SIZE_MAX).empty());
}

// Sizes are whole 64-bit sizes: a search record elsewhere may carry only 32
// bits, but a recording of 5 GiB listed as 1 GiB would make the storage
// totals and the folder clean-up wrong. Every form of the search agrees.
TEST(DirectoryIteratorSizeTest, FilesOfFourGiBAndMoreKeepTheirWholeSize) {
    TempDir dir;
    const std::string big = dir.file("big");
    { std::ofstream out(big, std::ios::binary); }
    // 5368709127 bytes; cut to 32 bits it would read 1073741831.
    const uint64_t whole = (uint64_t{5} << 30) + 7;
    // truncate() does not create files, hence the empty one made just before.
    ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(whole)), 0);  // sparse: takes no disk
    writeFile(dir.file("small"), 10);

    DirectoryIterator it;
    ASSERT_TRUE(it.first(dir.file("bi*")));
    EXPECT_EQ(it.currentEntry().size, whole);
    // listFiles() continues a search that is still open, as paging relies on, so the "bi*" search
    // is ended before a new pattern is used.
    it.close();
    for (const FileEntry& e : it.listFiles(dir.path() + "/*", SIZE_MAX)) {
        EXPECT_EQ(e.size, e.name == "big" ? whole : 10u) << e.name;
    }
    EXPECT_EQ(it.totalFileSize(dir.path() + "/*"), static_cast<int64_t>(whole) + 10);
}

}  // namespace
