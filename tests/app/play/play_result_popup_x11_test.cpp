// The result popup of a recording on an X server of its own: the first
// frame of a real MP4 file in the picture, a click handing the file's URL to
// the desktop's opener (a stub on PATH that logs its arguments), and no
// temporary picture left behind.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTest>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/app/play/play_test_page.h"
#include "tests/support/child_process.h"
#include "tests/support/gui/gui_session.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::TempDir;
using halvo::test::play::TestPlayPage;
using halvo::test::gui::waitUntil;

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// ffprobe's codec, width and height of the file's first video stream.
std::string probe(const std::string& path) {
    return halvo::test::runCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                    "stream=codec_name,width,height", "-of", "csv=p=0", path})
        .out;
}

class ResultPopupX11 : public testing::Test {
protected:
    void SetUp() override {
        HALVO_REQUIRE_X11();
        // The opener the desktop would run, logging what it was given.
        ASSERT_EQ(halvo::test::runCommand({"mkdir", "-p", bin()}).exitCode, 0);
        std::ofstream(bin() + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << openLog() << "'\n";
        ASSERT_EQ(halvo::test::runCommand({"chmod", "755", bin() + "/xdg-open"}).exitCode, 0);
        oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (bin() + ":" + oldPath_).c_str(), 1);
    }
    void TearDown() override {
        if (!oldPath_.empty()) ::setenv("PATH", oldPath_.c_str(), 1);
    }
    std::string bin() const { return dir_.file("bin"); }
    std::string openLog() const { return dir_.file("opened.log"); }

    TempDir dir_;
    std::string oldPath_;
};

TEST_F(ResultPopupX11, ARecordingShowsItsFirstFrameAndAClickOpensIt) {
    // A name of 30 characters: two rows, broken after the 24th.
    const std::string clip = dir_.file("recording_2026_12_21_0530.mp4");
    const auto made = halvo::test::runCommand(
        {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=320x240:r=25", "-t",
         "2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-x264-params", "log-level=error", clip});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    ASSERT_EQ(probe(clip), "h264,320,240\n");

    TestPlayPage page(4);
    page.show();
    kbusiness::media::DevMediaFileInfo info;
    info.type = 1;
    info.errorCode = 0;
    info.files.push_back({0, 1, clip});
    page.handleMediaFileStatus(info, QPoint(600, 500));
    ASSERT_TRUE(waitUntil([&] { return page.resultPopup()->isVisible(); }, 30000));
    EXPECT_TRUE(page.toasts.isEmpty());
    EXPECT_EQ(page.resultFilePath(), QString::fromStdString(clip));

    const QString thumbnail = page.thumbnailPath();
    ASSERT_FALSE(thumbnail.isEmpty());
    EXPECT_EQ(probe(thumbnail.toStdString()), "mjpeg,320,240\n");
    const auto labels = page.resultPopup()->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels.at(0)->text(), QString("recording_2026_12_21_053\n0.mp4"));
    EXPECT_FALSE(labels.at(1)->pixmap(Qt::ReturnByValue).isNull());

    QTest::mouseClick(page.resultPopup(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    EXPECT_FALSE(page.resultPopup()->isVisible());
    EXPECT_FALSE(QFile::exists(thumbnail));
    ASSERT_TRUE(waitUntil([&] { return !readFile(openLog()).empty(); }, 30000));
    EXPECT_EQ(readFile(openLog()), "file://" + clip + "\n");
}

TEST_F(ResultPopupX11, AFileWithoutAPictureGivesNoPopupAndLeavesNoTemporaryFile) {
    const std::string broken = dir_.file("broken.mp4");
    std::ofstream(broken) << "not a recording";
    TestPlayPage page(4);
    page.show();
    page.showRecordResult(QPoint(600, 500), QString::fromStdString(broken));
    // The task's picture file lives until its result has reached the page.
    const QDir temp(QDir::tempPath());
    auto pictures = [&] { return temp.entryList({"recordThumb*.jpg"}, QDir::Files).size(); };
    ASSERT_TRUE(waitUntil([&] { return pictures() == 0; }, 30000));
    EXPECT_FALSE(page.resultPopup()->isVisible());
    EXPECT_TRUE(page.thumbnailPath().isEmpty());
}

}  // namespace
