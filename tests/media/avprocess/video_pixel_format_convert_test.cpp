#include "media/avprocess/video_pixel_format_convert.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/media/avprocess/video_frames.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::TempDir;
using halvo::test::avprocess::ffmpegPictures;
using halvo::test::avprocess::packed;
using halvo::test::avprocess::psnr;
using halvo::test::avprocess::pushRawPicture;
using kmedia::FrameQueue;
using kmedia::avprocess::VideoPixelFormatConvert;

constexpr int kPictures = 3;

TEST(VideoPixelFormatConvertTest, Nv12ToI420IsBitExactWithFfmpeg) {
    TempDir dir;
    const std::string src = ffmpegPictures(dir.file("src.nv12"), 1920, 1080, "nv12", kPictures);
    const auto ref = halvo::test::ffmpeg({"-f", "rawvideo", "-pix_fmt", "nv12", "-s", "1920x1080", "-i",
                                          dir.file("src.nv12"), "-f", "rawvideo", "-pix_fmt", "yuv420p",
                                          dir.file("ref.yuv")});
    ASSERT_EQ(ref.exitCode, 0) << ref.err;
    const std::string expected = halvo::test::readWholeFile(dir.file("ref.yuv"));
    auto in = std::make_shared<FrameQueue>(8);
    auto out = std::make_shared<FrameQueue>(8);
    for (int i = 0; i < kPictures; ++i) ASSERT_TRUE(pushRawPicture(*in, src, i, 1920, 1080, AV_PIX_FMT_NV12, i));
    VideoPixelFormatConvert convert(kmedia::format::kYUV420P);
    convert.setInputs({in});
    convert.setOutput(out);
    std::string all;
    int pictures = 0;
    while (convert.process() == 0) {
        for (; out->front(); out->pop()) {
            all += packed(out->front()->avFrame());
            ++pictures;
        }
    }
    EXPECT_EQ(pictures, kPictures);
    EXPECT_TRUE(all == expected) << "PSNR " << psnr(all, expected);
}

}  // namespace
