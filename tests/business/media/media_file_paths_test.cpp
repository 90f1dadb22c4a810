// Media file paths under a temporary root: the forms of every builder, the
// refusals, the cleaned device ids and the cover fallback.

#include "business/media/media_file_paths.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <vector>
#include <sys/stat.h>

#include "tests/support/temp_dir.h"

namespace {

using namespace kbusiness::media;
using halvo::test::TempDir;

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void touch(const std::string& path) { std::ofstream(path) << "x"; }

class MediaFilePathsTest : public ::testing::Test {
protected:
    void SetUp() override { AssignMediaRoot(root.path()); }
    void TearDown() override { AssignMediaRoot(""); }
    std::string under(const std::string& rest) const { return root.path() + "/" + rest; }
    TempDir root;
};

// Each builder's form; "<ms>" stands for the time part, numbered when a
// row before made the same name in the same millisecond.
TEST_F(MediaFilePathsTest, Forms) {
    struct Row {
        const char* name;
        std::string path;
        std::string pattern;  // under the root; empty: refused
    };
    const Row rows[] = {
        {"snapshot default", BuildSnapshotPath("dev", 0, 0), "picture/default/dev_0_<ms>.jpg"},
        {"snapshot preset", BuildSnapshotPath("dev", 1, 4), "picture/preset/dev_1_<ms>.jpg"},
        {"snapshot preset 8", BuildSnapshotPath("dev", 1, 8), "picture/preset/dev_1_<ms>.jpg"},
        {"snapshot cover", BuildSnapshotPath("dev", -1, 5), "picture/cover/dev_-1.jpg"},
        {"snapshot heat map", BuildSnapshotPath("dev", 2, 6), "picture/heatMap/dev_2_<ms>.jpg"},
        {"snapshot setting", BuildSnapshotPath("dev", 2, 7), "picture/setting/dev_2_<ms>.jpg"},
        {"snapshot kind 1", BuildSnapshotPath("dev", 2, 1), ""},
        {"record ts", BuildRecordFilePath("dev", 3, 0), "video/ts/dev_3_<ms>.ts"},
        {"record mp4", BuildRecordFilePath("dev", 3, 1), "video/mp4/dev_3_<ms>.mp4"},
        {"record type 2", BuildRecordFilePath("dev", 3, 2), ""},
        {"last frame preview", BuildLastFramePath("dev", 0, 1), "picture/lastFrame/preview/dev_0.jpg"},
        {"last frame playback", BuildLastFramePath("dev", 0, 2), "picture/lastFrame/playback/dev_0.jpg"},
        {"last frame cloud", BuildLastFramePath("dev", 0, 4), ""},
        {"cover temporary", BuildCoverPath("dev", 0, true), "picture/cover/dev_0.temp"},
        {"preset picture", BuildPresetPicturePath("dev", 0, 3), "picture/preset/dev_0_3.jpg"},
        // Mended: path characters leave a device id, dot-only ids are refused.
        {"device id with slashes", BuildSnapshotPath("../../etc/dev", 0, 5), "picture/cover/....etcdev_0.jpg"},
        {"dot-only device id", BuildSnapshotPath("..", 0, 5), ""},
        {"dot-only after cleaning", BuildPresetPicturePath("./.", 0, 1), ""},
        {"dot-only before a NUL", BuildSnapshotPath(std::string("..\0", 3), 0, 0), ""},
        {"NUL inside a device id", BuildSnapshotPath(std::string("..\0x", 4), 0, 5), "picture/cover/..x_0.jpg"},
        {"empty device id", BuildRecordFilePath("", 0, 0), ""},
        {"name too long", BuildSnapshotPath(std::string(NAME_MAX, 'a'), 0, 5), ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.pattern.empty()) {
            EXPECT_EQ(r.path, "");
            continue;
        }
        std::string re = std::regex_replace(root.path() + "/" + r.pattern, std::regex(R"([.])"), R"(\.)");
        re = std::regex_replace(re, std::regex("<ms>"), R"([0-9]{13}(\([0-9]+\))?)");
        EXPECT_TRUE(std::regex_match(r.path, std::regex(re))) << r.path;
        const std::string folder = r.path.substr(0, r.path.rfind('/'));
        EXPECT_TRUE(isDirectory(folder)) << "folder made";
        EXPECT_EQ(r.path.compare(0, root.path().size() + 1, root.path() + "/"), 0) << "stays under the root";
    }
}

TEST_F(MediaFilePathsTest, EmptyRootGivesNoPath) {
    AssignMediaRoot("");
    EXPECT_EQ(BuildSnapshotPath("dev", 0, 0), "");
    EXPECT_EQ(BuildRecordFilePath("dev", 0, 1), "");
    EXPECT_EQ(BuildCoverPath("dev", 0, false), "");
    EXPECT_EQ(BuildPresetPicturePath("dev", 0, 1), "");
}

TEST_F(MediaFilePathsTest, FolderThatCannotBeMadeGivesNoPath) {
    touch(under("picture"));  // a file where the folder should be
    EXPECT_EQ(BuildSnapshotPath("dev", 0, 0), "");
    EXPECT_NE(BuildRecordFilePath("dev", 0, 0), "");
}

// Two snapshots of one window in one millisecond get two files, not one.
TEST_F(MediaFilePathsTest, SnapshotsNeverShareAFile) {
    const std::string first = BuildSnapshotPath("dev", 0, 0);
    touch(first);
    const std::string second = BuildSnapshotPath("dev", 0, 0);
    EXPECT_NE(second, first);
    EXPECT_NE(second, "");
    // The engine writes a file only after it was handed its path: paths
    // made back to back, none written yet, still differ (one channel shown
    // in two windows and recorded or pictured from both).
    for (const auto& build : std::vector<std::function<std::string()>>{
             [] { return BuildSnapshotPath("dev", 1, 0); }, [] { return BuildRecordFilePath("dev", 1, 0); },
             [] { return BuildRecordFilePath("dev", 1, 1); }}) {
        std::set<std::string> paths;
        for (int i = 0; i < 50; ++i) {
            const std::string path = build();
            ASSERT_NE(path, "");
            EXPECT_TRUE(paths.insert(path).second) << path << " handed out twice";
        }
    }
    // The cover has no time part: it is written over each time.
    const std::string cover = BuildSnapshotPath("dev", 0, 5);
    touch(cover);
    EXPECT_EQ(BuildSnapshotPath("dev", 0, 5), cover);
}

TEST_F(MediaFilePathsTest, CoverFallsBackToTheMacNamedFile) {
    const std::string mac = "AA-BB-CC-DD-EE-01";
    EXPECT_EQ(BuildCoverPath(mac, 2, false), "") << "neither file exists";
    touch(under("187723572702721_2.jpg"));
    EXPECT_EQ(BuildCoverPath(mac, 2, false), under("187723572702721_2.jpg"));
    touch(under("187723572702721_-1.jpg"));
    EXPECT_EQ(BuildCoverPath(mac, -7, false), under("187723572702721_-1.jpg")) << "channels below -1 as -1";
    touch(under("0_1.jpg"));
    EXPECT_EQ(BuildCoverPath("not-a-mac", 1, false), under("0_1.jpg"));
    touch(under("picture/cover/" + mac + "_2.jpg"));
    EXPECT_EQ(BuildCoverPath(mac, 2, false), under("picture/cover/" + mac + "_2.jpg")) << "its own cover first";
}

}  // namespace
