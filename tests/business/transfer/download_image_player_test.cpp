// Device image downloads: a player takes one snapshot of a source into a
// temporary file that moves to the target, checked with `file`.

#include "business/transfer/download_image_player.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "business/transfer/transfer_error.h"
#include "media/player/data_source_file.h"
#include "media/player/status_reports.h"
#include "tests/business/transfer/download_player_support.h"
#include "tests/media/codec/media_tools.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::transfer::exists;
using halvo::test::transfer::Heard;
using kbusiness::transfer::DownloadImagePlayer;
namespace error = kbusiness::transfer::error;

// A source that plays nothing and never ends by itself.
class SilentSource : public kmedia::player::DataSource {
public:
    int32_t play(const kmedia::player::PlayParams*) override { return 0; }
    int32_t stop() override { return 0; }
    void setProgramQueues(int32_t, std::shared_ptr<kutil::container::ESBufferQueue>,
                          std::shared_ptr<kutil::container::ESBufferQueue>) override {}
    bool queryMediaInfo(int32_t, kmedia::player::MediaInfo*) override { return false; }
};

class DownloadImagePlayerTest : public halvo::test::transfer::ClipSuite<DownloadImagePlayerTest> {
public:
    static bool makeClips(halvo::test::TempDir& media) {
        return halvo::test::haveProgram("ffmpeg") && halvo::test::haveProgram("file") &&
               halvo::test::transfer::makeClip(media.file("clip.ts"), "320x240", "2");
    }
};

TEST_F(DownloadImagePlayerTest, ASnapshotLandsAsAJpegUnderAFreeTargetName) {
    struct Case {
        const char* what;
        bool targetTaken;
        std::string landsAs;
    } cases[] = {
        {"a free target", false, "pic.jpg"},
        {"a taken target", true, "pic(1).jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        halvo::test::TempDir dir;
        const std::string target = dir.file("pic.jpg");
        if (c.targetTaken) halvo::test::writeWholeFile(target, "older");
        Heard ends;
        auto image = std::make_shared<DownloadImagePlayer>();
        ASSERT_TRUE(image->prepare(target, ends.listeners()));
        ASSERT_TRUE(image->setSource(
            std::make_shared<kmedia::player::DataSourceFile>(clipUri("clip.ts"), -1)));
        ASSERT_TRUE(image->start());
        Heard::End end{};
        ASSERT_TRUE(ends.waitEnd(&end)) << "no finish";
        EXPECT_EQ(end.code, 0);
        // The finish reason of the play: 1 when the source had ended by then.
        EXPECT_GE(end.realCode, 0);
        EXPECT_EQ(end.path, dir.file(c.landsAs));
        const auto kind = halvo::test::runCommand({"file", "-b", "--", dir.file(c.landsAs)});
        EXPECT_EQ(kind.out.compare(0, 15, "JPEG image data"), 0) << kind.out;
        EXPECT_FALSE(exists(image->tempPath()));
        if (c.targetTaken) {
            EXPECT_EQ(halvo::test::readWholeFile(target), "older");
        }
        kmedia::player::Player::stopThreadOf(image->player());
        EXPECT_EQ(ends.endCount(), 1u);
    }
}

TEST_F(DownloadImagePlayerTest, ASnapshotErrorDeletesTheFileAndReportsTheMappedCode) {
    const std::string target = out.file("pic.jpg");
    Heard ends;
    auto image = std::make_shared<DownloadImagePlayer>();
    ASSERT_TRUE(image->prepare(target, ends.listeners()));
    ASSERT_TRUE(image->setSource(std::make_shared<SilentSource>()));
    ASSERT_TRUE(image->start());
    // start's own report of the running data id is no end.
    EXPECT_EQ(ends.endCount(), 0u);
    ASSERT_TRUE(exists(image->tempPath()));
    image->player()->onSnapshotStatus(kmedia::player::SnapshotStatus{0, -600810, 2, image->tempPath()},
                                      kmedia::player::MediaID{DownloadImagePlayer::kDataId, -1, 0});
    EXPECT_EQ(ends.endCount(), 0u) << "a snapshot report alone does not finish";
    image->player()->stop(DownloadImagePlayer::kDataId, true);
    Heard::End end{};
    ASSERT_TRUE(ends.waitEnd(&end));
    EXPECT_EQ(end.code, error::kDeviceStorage);
    EXPECT_EQ(end.realCode, -600810);
    EXPECT_EQ(end.path, image->tempPath());
    EXPECT_FALSE(exists(image->tempPath()));
    EXPECT_FALSE(exists(target));
    kmedia::player::Player::stopThreadOf(image->player());
}

// Before prepare there is no player: neither a source nor a start is taken.
TEST_F(DownloadImagePlayerTest, WithoutPrepareNothingIsTaken) {
    auto image = std::make_shared<DownloadImagePlayer>();
    EXPECT_FALSE(image->setSource(std::make_shared<SilentSource>()));
    EXPECT_FALSE(image->start());
    EXPECT_FALSE(image->player());
}

// A picture download that ends before it starts (no source could be
// opened) leaves no empty temporary file beside its target.
TEST_F(DownloadImagePlayerTest, APictureThatNeverStartsLeavesNoTemporaryFile) {
    halvo::test::TempDir dir;
    Heard ends;
    auto image = std::make_shared<DownloadImagePlayer>();
    ASSERT_TRUE(image->prepare(dir.file("pic.jpg"), ends.listeners()));
    ASSERT_TRUE(exists(image->tempPath()));
    image.reset();
    EXPECT_EQ(halvo::test::namesIn(dir.path()), std::vector<std::string>{});
}

// A picture taken whole that cannot be moved onto its target (its folder
// was moved away meanwhile) is a failure, never a success naming a
// temporary file that is not there.
TEST_F(DownloadImagePlayerTest, APictureThatCannotBeMovedInPlaceIsAFailure) {
    const std::string target = out.file("sub/pic.jpg");
    Heard ends;
    auto image = std::make_shared<DownloadImagePlayer>();
    ASSERT_TRUE(image->prepare(target, ends.listeners()));
    ASSERT_TRUE(image->setSource(std::make_shared<SilentSource>()));
    ASSERT_TRUE(image->start());
    image->player()->onSnapshotStatus(kmedia::player::SnapshotStatus{0, 0, 2, image->tempPath()},
                                      kmedia::player::MediaID{DownloadImagePlayer::kDataId, -1, 0});
    ASSERT_EQ(::rename(out.file("sub").c_str(), out.file("elsewhere").c_str()), 0);
    image->player()->stop(DownloadImagePlayer::kDataId, true);
    Heard::End end{};
    ASSERT_TRUE(ends.waitEnd(&end));
    EXPECT_EQ(end.code, error::kCannotCreateFile);
    EXPECT_EQ(end.realCode, -ENOENT);
    EXPECT_EQ(end.path, "");
    kmedia::player::Player::stopThreadOf(image->player());
}

}  // namespace
