/*
 * Checks how finish reasons become user-facing errors, and how a search picks the unfinished
 * download left beside a target file. The search tests fill a fresh folder with entries of set
 * ages and compare the path found, since both names and modification times decide the choice.
 */
#include "business/transfer/media_download_functions.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "business/transfer/transfer_error.h"
#include "tests/support/temp_dir.h"

namespace {

using kbusiness::transfer::findUnfinishedDownload;
using kbusiness::transfer::toTransferError;
namespace error = kbusiness::transfer::error;

// Zero and above map to 0, up to the largest 32-bit value, and a negative reason without its own
// mapping becomes kNetwork. Neighbours can differ, so a range test would not do: -600723 and
// -600725 are refused passwords while -600724 is a network error. The smallest value is written as
// a subtraction because 2147483648 does not fit an int before the minus applies.
TEST(ToTransferErrorTest, FinishReasonsMapToWhatTheUserIsShown) {
    struct Case {
        int32_t reason;
        int32_t expected;
    } cases[] = {
        {0, 0},
        {1, 0},
        {2147483647, 0},
        {-600866, error::kStorageFull},
        {-600865, error::kStorageFull},
        {-600810, error::kDeviceStorage},
        {-600713, error::kDeviceStorage},
        {-52409, error::kDeviceStorage},
        {-600806, error::kPasswordRefused},
        {-600725, error::kPasswordRefused},
        {-600723, error::kPasswordRefused},
        {-600707, error::kPasswordRefused},
        {-52415, error::kNotFound},
        {-1, error::kNetwork},
        {-52410, error::kNetwork},
        {-600724, error::kNetwork},
        {-2147483647 - 1, error::kNetwork},
    };
    for (const Case& c : cases) EXPECT_EQ(toTransferError(c.reason), c.expected) << c.reason;
}

// Files made with the given ages in seconds (larger is older).
struct Entry {
    std::string name;
    int ageSeconds;
};

// A name ending in "/" makes a folder, anything else a file; names must not be empty, as back()
// reads the last character. A failed assertion leaves only this function, not the test that called
// it.
void makeEntries(const std::string& dir, const std::vector<Entry>& entries) {
    // One clock reading serves all entries, so ages of 0 and 100 lie exactly 100 seconds apart.
    const timespec now = [] {
        timespec t{};
        clock_gettime(CLOCK_REALTIME, &t);
        return t;
    }();
    for (const Entry& e : entries) {
        const std::string path = dir + "/" + e.name;
        if (e.name.back() == '/') {
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
        } else {
            // The stream closes at the end of this statement, before the times are set; a later
            // flush would renew the modification time.
            std::ofstream(path) << e.name;
        }
        timespec times[2] = {now, now};
        // The first element is the access time and the second the modification time.
        times[0].tv_sec -= e.ageSeconds;
        times[1].tv_sec -= e.ageSeconds;
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
    }
}

// For "clip.mp4" both "clip.tmp" and names like "clip.mp4_1.tmp" count, matched from the start of
// the name, so "myclip.mp4_1.tmp" does not. An index is the temporary name plus "info.bin", and a
// file that has one wins over a newer file without: "clip.tmp" aged 100 with its index beats
// "clip.mp4_9.tmp" aged 0. Otherwise the newest is taken.
TEST(FindUnfinishedDownloadTest, OnlyTheTargetsOwnTemporaryFilesCount) {
    struct Case {
        const char* what;
        std::string target;
        std::vector<Entry> entries;
        std::string expected;  // a name in the folder, or empty
    } cases[] = {
        {"a temporary file and its index", "clip.mp4", {{"clip.tmp", 0}, {"clip.tmpinfo.bin", 0}}, "clip.tmp"},
        {"a temporary file alone", "clip.mp4", {{"clip.tmp", 0}}, "clip.tmp"},
        {"an index alone", "clip.mp4", {{"clip.tmpinfo.bin", 0}}, ""},
        {"another clip whose name ends like it", "clip.mp4", {{"myclip.mp4_1.tmp", 0}}, ""},
        {"the download's own temporary name", "clip.mp4", {{"clip.mp4_1700000000000.tmp", 0}},
         "clip.mp4_1700000000000.tmp"},
        {"a longer name on the same base", "clip.mp4", {{"clipper.mp4_1.tmp", 0}}, ""},
        {"not a temporary file", "clip.mp4", {{"clip.mp4", 0}, {"clip.mp4_1.part", 0}}, ""},
        {"a folder with a temporary name", "clip.mp4", {{"clip.mp4_1.tmp/", 0}}, ""},
        {"two temporary files: the newest", "clip.mp4",
         {{"clip.mp4_1.tmp", 0}, {"clip.mp4_2.tmp", 100}}, "clip.mp4_1.tmp"},
        {"two temporary files the other way round", "clip.mp4",
         {{"clip.mp4_1.tmp", 100}, {"clip.mp4_2.tmp", 0}}, "clip.mp4_2.tmp"},
        {"the indexed one before a newer one", "clip.mp4",
         {{"clip.tmp", 100}, {"clip.tmpinfo.bin", 100}, {"clip.mp4_9.tmp", 0}}, "clip.tmp"},
        {"an index pairs only with its own file", "clip.mp4",
         {{"clip.tmp", 100}, {"clip.mp4_1.tmpinfo.bin", 0}, {"clip.mp4_2.tmp", 0}}, "clip.mp4_2.tmp"},
        {"a name without an extension", "clip", {{"clip_5.tmp", 0}}, "clip_5.tmp"},
        {"an empty folder", "clip.mp4", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        halvo::test::TempDir dir;
        makeEntries(dir.path(), c.entries);
        const std::string found = findUnfinishedDownload(dir.file(c.target));
        // An empty expectation has to stay empty, since passing it through dir.file would turn it
        // into a path.
        EXPECT_EQ(found, c.expected.empty() ? std::string() : dir.file(c.expected));
    }
}

// The subfolder "missing" is never created, and the empty target names no folder at all; both give
// an empty result, the same as finding nothing.
TEST(FindUnfinishedDownloadTest, AFolderThatCannotBeListedGivesNothing) {
    halvo::test::TempDir dir;
    EXPECT_EQ(findUnfinishedDownload(dir.file("missing/clip.mp4")), "");
    EXPECT_EQ(findUnfinishedDownload(""), "");
}

}  // namespace
