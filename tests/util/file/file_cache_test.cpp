/*
 * Drives FileCache against real temporary folders, where a key's file is named by the MD5 of the
 * key and a key counts as held by its entry, not by what lies on disk. The fixture opens a cache
 * on a new folder for each test, and the tests then compare the cache's answers with the files
 * they find. getPath fills in the path even when it returns false, and several tests use that to
 * learn where a key's file would lie. Cases that need a read-only folder or a separate file system
 * run in a mount namespace and are skipped where there is none.
 */
#include "util/file/file_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/temp_dir.h"
#include "util/file/file_functions.h"

namespace {

using halvo::test::TempDir;
using kutil::FileCache;
namespace file = kutil::file;

// Replaces any earlier content. A failed open is not reported here; it shows up later, when a put
// or a comparison fails. The stream's destructor flushes, so the bytes are in the file on return.
void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// A missing file reads as an empty string, so callers compare with non-empty text to prove that
// the file is there.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

using halvo::test::namesIn;

// md5sum as the oracle for cache names.
std::string md5sumOf(const std::string& text) {
    // md5sum reads the text from standard input and prints 32 hex digits, then a file name; the
    // cut keeps the digits. The fallback text can equal no digest, so a run without md5sum fails
    // instead of passing by accident.
    auto r = halvo::test::runCommand({"md5sum"}, text);
    return r.exitCode == 0 ? r.out.substr(0, 32) : "md5sum failed";
}

class FileCacheTest : public ::testing::Test {
protected:
    // open answers whether it found files to register, so false is the normal result for a new
    // folder and not an error. Neither "data" nor "data/cache" exists beforehand, so open has to
    // make both levels.
    void SetUp() override {
        folder = dir.file("data/cache");
        EXPECT_FALSE(cache.open(folder)) << "a new folder holds nothing";
        EXPECT_TRUE(file::exists(folder)) << "made with its parents";
    }
    // Declared before the cache and therefore destroyed after it, so the folder's owner outlives
    // the cache that works in it.
    TempDir dir;
    std::string folder;
    FileCache cache;
};

TEST_F(FileCacheTest, NamesAreTheMd5OfTheKey) {
    // The URL key holds slashes and the last key is not ASCII. Hashing turns both into plain hex
    // names, so a key cannot reach into a subfolder.
    for (const std::string key :
         {"", "download_any_file_https://example.com/a.png", "cloud_snapshot_7", "键"}) {
        SCOPED_TRACE(key);
        std::string path;
        EXPECT_FALSE(cache.getPath(path, key));
        EXPECT_EQ(FileCache::cacheName(key), md5sumOf(key));
        EXPECT_EQ(path, folder + "/" + md5sumOf(key));
    }
    // Compared with a literal digest, so this check does not depend on running md5sum.
    std::string empty;
    cache.getPath(empty, "");
    EXPECT_EQ(file::fileNameOf(empty), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST_F(FileCacheTest, PutGetAndRemove) {
    const std::string source = dir.file("download.part");
    writeFile(source, "picture bytes");
    ASSERT_TRUE(cache.put(source, "pic", false));
    EXPECT_FALSE(file::exists(source)) << "moved";
    std::string path;
    EXPECT_TRUE(cache.getPath(path, "pic"));
    EXPECT_EQ(readFile(path), "picture bytes");

    EXPECT_TRUE(cache.remove("pic"));
    EXPECT_FALSE(file::exists(path));
    EXPECT_FALSE(cache.getPath(path, "pic"));
    // remove reports whether an entry went away, so the second call for the same key is false, as
    // is one with an empty key.
    EXPECT_FALSE(cache.remove("pic"));
    EXPECT_FALSE(cache.remove(""));
}

// The download flows' repair step: a held key whose file was deleted from
// outside is still reported held (the disk is not looked at), and removing
// it succeeds although there is no file left to delete, so the next
// download can be put under the same key.
TEST_F(FileCacheTest, AKeyWhoseFileVanishedIsHeldUntilRemoved) {
    const std::string source = dir.file("first");
    writeFile(source, "one");
    ASSERT_TRUE(cache.put(source, "pic", false));
    std::string path;
    ASSERT_TRUE(cache.getPath(path, "pic"));
    ASSERT_TRUE(file::removeFile(path));

    EXPECT_TRUE(cache.getPath(path, "pic")) << "held while its entry is";
    EXPECT_TRUE(cache.remove("pic")) << "the entry goes even without a file";
    EXPECT_FALSE(cache.getPath(path, "pic"));
    EXPECT_EQ(cache.entryCount(), 0u);

    // The first put moved the source away, so it has to be written again before the second put.
    writeFile(source, "two");
    ASSERT_TRUE(cache.put(source, "pic", false));
    EXPECT_TRUE(cache.getPath(path, "pic"));
    EXPECT_EQ(readFile(path), "two");
}

TEST_F(FileCacheTest, PutRefusesWhatItCannotStore) {
    const std::string source = dir.file("src");
    writeFile(source, "new");
    EXPECT_FALSE(cache.put(source, "", false)) << "empty key";
    EXPECT_FALSE(cache.put(dir.file("missing"), "k", false)) << "missing source";

    // A file already lies at the key's path: the move must not replace it.
    std::string path;
    // The key is not held, so the result is ignored; the call is made for the path it fills in.
    cache.getPath(path, "k");
    writeFile(path, "old");
    EXPECT_FALSE(cache.put(source, "k", false));
    EXPECT_EQ(readFile(path), "old");
    EXPECT_EQ(readFile(source), "new");
    // The file at the key's path does not make the key held: a refused put registers nothing and
    // leaves the source where it was.
    EXPECT_FALSE(cache.getPath(path, "k"));
}

TEST_F(FileCacheTest, PutInPlaceRegistersWithoutMoving) {
    std::string path;
    cache.getPath(path, "k");
    writeFile(path, "downloaded straight to the cache path");
    // With true as the last argument the file is taken to be in place already, and put adds just
    // the entry.
    ASSERT_TRUE(cache.put(path, "k", true));
    EXPECT_TRUE(cache.getPath(path, "k"));
    ASSERT_TRUE(cache.put(path, "k", true)) << "a held key: its entry is replaced";
    EXPECT_EQ(cache.entryCount(), 1u);
    // The download flows also hand the key's own path with a move.
    ASSERT_TRUE(cache.put(path, "k", false));
    // Source and target were the same file in that last put. The rule against replacing a file at
    // the key's path must not refuse it, and the move must not delete the content.
    EXPECT_EQ(readFile(path), "downloaded straight to the cache path");
    EXPECT_EQ(cache.entryCount(), 1u);
}

TEST_F(FileCacheTest, OpenRegistersOnlyCacheFiles) {
    // Of the names written below, two get registered: this digest name and "ab". The .tmp files,
    // the hidden file, "abcd" and the subfolder are passed over.
    const std::string name = FileCache::cacheName("left from the last run");
    writeFile(folder + "/" + name, "x");
    writeFile(folder + "/a.tmp", "x");
    writeFile(folder + "/" + name + ".tmp", "x");
    writeFile(folder + "/.hidden", "x");
    writeFile(folder + "/abcd", "x");
    writeFile(folder + "/ab", "x");
    ASSERT_EQ(::mkdir((folder + "/sub").c_str(), 0755), 0);

    FileCache reopened;
    EXPECT_TRUE(reopened.open(folder + "/"));
    std::string path;
    EXPECT_TRUE(reopened.getPath(path, "left from the last run"));
    EXPECT_EQ(path, folder + "/" + name) << "a folder given with its slash gets no second one";
    // forget takes a file name, while getPath and remove take a key. It drops the entry alone, so
    // its second call for the same name is false.
    EXPECT_TRUE(reopened.forget("ab"));
    EXPECT_FALSE(reopened.forget("abcd")) << "four characters are never registered";
    EXPECT_TRUE(reopened.forget(name));
    EXPECT_FALSE(reopened.forget(name));
    EXPECT_EQ(reopened.entryCount(), 0u)
        << "not a.tmp, .hidden, the folder, nor the unfinished download";
    EXPECT_TRUE(file::exists(folder + "/" + name)) << "forget leaves the file";

    // scan takes a pattern and registers again what forget dropped, since both files are still on
    // disk. A pattern that matches nothing gives false and leaves the two entries alone.
    EXPECT_TRUE(reopened.scan(folder + "/*"));
    EXPECT_FALSE(reopened.scan(folder + "/*.none"));
    EXPECT_EQ(reopened.entryCount(), 2u);
}

TEST_F(FileCacheTest, ClearEmptiesTheFolderAndSaysSoOnlyWhenItIs) {
    const std::string source = dir.file("s");
    writeFile(source, "x");
    ASSERT_TRUE(cache.put(source, "a", false));
    ASSERT_EQ(::mkdir((folder + "/sub").c_str(), 0755), 0);
    writeFile(folder + "/sub/kept", "x");
    // This file was put there behind the cache's back. Clearing has to go by the folder's content,
    // not by the entries, to remove it.
    writeFile(folder + "/stray", "x");

    EXPECT_TRUE(cache.clearAndReport());
    std::string path;
    EXPECT_FALSE(cache.getPath(path, "a"));
    EXPECT_FALSE(file::exists(path));
    EXPECT_FALSE(file::exists(folder + "/stray"));
    EXPECT_TRUE(file::exists(folder + "/sub/kept")) << "subfolders stay";
    EXPECT_TRUE(cache.clearAndReport()) << "an empty cache is cleared";

    FileCache never;
    EXPECT_FALSE(never.clearAndReport()) << "no folder";

    // A folder whose files cannot be deleted (read-only here) is not empty.
    writeFile(source, "y");
    ASSERT_TRUE(cache.put(source, "b", false));
    // The body hands back a number, so each check has its own code: 100 means the set-up failed, 1
    // and 2 name the failed check, and 0 is success.
    auto run = halvo::test::runInMountNamespace([&] {
        if (!halvo::test::bindReadOnly(folder)) return 100;
        if (cache.clearAndReport()) return 1;
        std::string p;
        // The entry must be gone even though its file could not be deleted and clearAndReport said
        // false.
        return cache.getPath(p, "b") ? 2 : 0;
    });
    if (!run.available) GTEST_SKIP() << "no mount namespace: " << run.why;
    EXPECT_EQ(run.result, 0);
}

// Downloads often land on another file system (a tmpfs /tmp): the move then
// copies, still never over a file at the key's path, and leaves no copy
// behind in the cache folder when it is refused.
TEST_F(FileCacheTest, PutMovesAFileFromAnotherFileSystem) {
    // The mount point has to exist before the tmpfs is mounted on it.
    const std::string downloads = dir.file("downloads");
    ASSERT_EQ(::mkdir(downloads.c_str(), 0755), 0);
    auto run = halvo::test::runInMountNamespace([&] {
        if (!halvo::test::mountTmpfs(downloads, 1 << 20)) return 100;
        const std::string source = downloads + "/clip.part";
        writeFile(source, "clip bytes");
        // A rename keeps the mode by itself, but a copy has to carry it over. 0640 differs from
        // the 0644 that a new file gets under the common umask of 022, so a forgotten mode is
        // noticed.
        if (::chmod(source.c_str(), 0640) != 0) return 101;
        if (!cache.put(source, "clip", false)) return 1;
        if (file::exists(source)) return 2;
        std::string path;
        if (!cache.getPath(path, "clip") || readFile(path) != "clip bytes") return 3;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || (st.st_mode & 0777) != 0640) return 4;

        // The key's path is taken: nothing moves, nothing is left over.
        const std::string second = downloads + "/other.part";
        writeFile(second, "other bytes");
        std::string taken;
        cache.getPath(taken, "taken");
        writeFile(taken, "old");
        if (cache.put(second, "taken", false)) return 5;
        if (readFile(taken) != "old" || readFile(second) != "other bytes") return 6;
        if (namesIn(folder).size() != 2) return 7;  // the clip and the old file only
        return 0;
    });
    if (!run.available) GTEST_SKIP() << "no mount namespace: " << run.why;
    EXPECT_EQ(run.result, 0);
}

TEST_F(FileCacheTest, PutOfAFileLargerThanTheFreeSpaceMovesNothing) {
    const std::string source = dir.file("big");
    writeFile(source, std::string(512 * 1024, 'b'));
    auto run = halvo::test::runInMountNamespace([&] {
        // The source has 512 KiB and the volume 256 KiB, so the copy must run out of space. The
        // mount hides the folder the fixture's cache was opened on, so a second cache is opened
        // after it.
        if (!halvo::test::mountTmpfs(folder, 256 * 1024)) return 100;
        FileCache small;
        small.open(folder);
        if (small.put(source, "big", false)) return 1;
        if (!file::exists(source)) return 2;
        std::string p;
        // Neither an entry nor a partly written file may remain at the key's path.
        if (small.getPath(p, "big") || file::exists(p)) return 3;
        return 0;
    });
    if (!run.available) GTEST_SKIP() << "no mount namespace: " << run.why;
    EXPECT_EQ(run.result, 0);
}

}  // namespace
