#include "media/player/snapshot_task.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace kmedia::player {
namespace {

using halvo::test::TempDir;

std::shared_ptr<Frame> picture(int32_t code, AVPixelFormat pixfmt) {
    auto frame = std::make_shared<Frame>();
    frame->format = code;
    AVFrame* av = frame->avFrame();
    av->format = pixfmt;
    av->width = 32;
    av->height = 16;
    if (av_frame_get_buffer(av, 0) < 0) return nullptr;
    for (int p = 0; p < AV_NUM_DATA_POINTERS && av->data[p]; ++p) {
        const int rows = p == 0 ? 16 : 8;
        for (int i = 0; i < av->linesize[p] * rows; ++i) av->data[p][i] = static_cast<uint8_t>(i * 3);
    }
    return frame;
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

TEST(SnapshotTaskTest, WritesTheImageTypeAndReportsItsCode) {
    TempDir dir;
    struct Row {
        const char* name;
        int32_t imageType;
        bool withFrame;
        bool withFile;
        int32_t code;
        const char* magick;  // identify's format of the file, or empty for none
    };
    const Row rows[] = {
        {"jpeg", 0, true, true, 0, "JPEG"},
        {"an unknown type writes JPEG", 7, true, true, 0, "JPEG"},
        {"bmp", 2, true, true, 0, "BMP3"},
        {"png", 3, true, true, 0, "PNG"},
        {"tiff", 4, true, true, 0, "TIFF"},
        {"no frame", 0, false, true, -600801, ""},
        {"no file name", 0, true, false, -600801, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = row.withFile ? dir.file(std::string(row.name) + ".img") : std::string();
        std::optional<SnapshotStatus> seen;
        SnapshotTask task([&](const SnapshotStatus& r, uint32_t) { seen = r; }, {0, row.imageType, 1, path});
        if (row.withFrame) task.frame = picture(10, AV_PIX_FMT_YUV420P);
        EXPECT_EQ(task.run(), 0);
        task.onFinished();
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(seen->status, 0);
        EXPECT_EQ(seen->error, row.code);
        EXPECT_EQ(seen->kind, 0);
        EXPECT_EQ(seen->path, path);
        if (*row.magick) {
            EXPECT_EQ(halvo::test::runCommand({"identify", "-format", "%m", path}).out, row.magick);
        } else if (!path.empty()) {
            EXPECT_FALSE(exists(path));
        }
    }
}

TEST(SnapshotTaskTest, CancelledAndClearedTasks) {
    TempDir dir;
    // Cancelled before it ran: reported, as a failure, since nothing was written.
    std::optional<SnapshotStatus> seen;
    SnapshotTask cancelled([&](const SnapshotStatus& r, uint32_t) { seen = r; }, {1, 0, 0, dir.file("c.jpg")});
    cancelled.frame = picture(10, AV_PIX_FMT_YUV420P);
    cancelled.onFinished();
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->error, -600801);
    EXPECT_EQ(seen->kind, 1);
    EXPECT_FALSE(exists(dir.file("c.jpg")));

    // A cleared callback: the file is written, nothing is reported.
    bool called = false;
    SnapshotTask cleared([&](const SnapshotStatus&, uint32_t) { called = true; }, {3, 0, 0, dir.file("s.jpg")});
    cleared.frame = picture(10, AV_PIX_FMT_YUV420P);
    cleared.clearCallback();
    cleared.run();
    cleared.onFinished();
    EXPECT_FALSE(called);
    EXPECT_TRUE(exists(dir.file("s.jpg")));
}

TEST(CaptureFrameTaskTest, ConvertsIntoTheTargetOrReportsNothingWhenCancelled) {
    auto target = std::make_shared<Frame>();
    target->setFormat(13);
    std::optional<CaptureStatus> seen;
    CaptureFrameTask task([&](const CaptureStatus& r, uint32_t) { seen = r; }, target);
    task.source = picture(11, AV_PIX_FMT_NV12);
    // Cancelled: the pool calls only onFinished, which reports nothing.
    task.onFinished();
    EXPECT_FALSE(seen.has_value());
    EXPECT_EQ(task.run(), 0);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->error, 0);
    EXPECT_EQ(seen->frame, target);
    EXPECT_EQ(target->avFrame()->format, AV_PIX_FMT_RGB24);
    EXPECT_EQ(target->avFrame()->width, 32);

    CaptureFrameTask noSource(task.callback, std::make_shared<Frame>());
    seen.reset();
    noSource.run();
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->error, -600801);
}

}  // namespace
}  // namespace kmedia::player
