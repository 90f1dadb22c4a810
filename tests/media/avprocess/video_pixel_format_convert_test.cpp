#include "media/avprocess/video_pixel_format_convert.h"

#include <gtest/gtest.h>

#include <cstring>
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


// Raw grey samples of 10 or 12 bits, held in 16-bit words or two to three
// bytes, have no FFmpeg pixel format of their own: they are converted as
// ffmpeg converts the same samples, not dropped.
TEST(VideoPixelFormatConvertTest, RawGreyPicturesComeOutAsFfmpegConvertsThem) {
    struct Row {
        const char* name;
        int32_t code;
        const char* pixFmt;  // ffmpeg's name for the same samples in 16-bit words
        int bits;
        bool packed;
    };
    const Row rows[] = {
        {"tenBitWords", 24, "gray10le", 10, false},
        {"tenBitPacked", 25, "gray10le", 10, true},
        {"twelveBitWords", 26, "gray12le", 12, false},
        {"twelveBitPacked", 27, "gray12le", 12, true},
    };
    constexpr int kWidth = 64;
    constexpr int kHeight = 48;
    constexpr int kCount = 2;
    constexpr size_t kWordBytes = size_t{kWidth} * kHeight * 2;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string words = ffmpegPictures(dir.file("src.raw"), kWidth, kHeight, row.pixFmt, kCount);
        ASSERT_EQ(words.size(), kWordBytes * kCount);
        const auto ref = halvo::test::ffmpeg({"-f", "rawvideo", "-pix_fmt", row.pixFmt, "-s", "64x48", "-i",
                                              dir.file("src.raw"), "-f", "rawvideo", "-pix_fmt", "yuv420p",
                                              dir.file("ref.yuv")});
        ASSERT_EQ(ref.exitCode, 0) << ref.err;
        const std::string expected = halvo::test::readWholeFile(dir.file("ref.yuv"));
        auto in = std::make_shared<FrameQueue>(4);
        for (int i = 0; i < kCount; ++i) {
            std::string bytes = words.substr(kWordBytes * i, kWordBytes);
            int lineBytes = kWidth * 2;
            if (row.packed) {
                // Two samples in three bytes: the high bits of each in its own
                // byte, the low bits of both in the middle one.
                const int low = row.bits - 8;
                std::string packedBytes;
                for (size_t j = 0; j < bytes.size(); j += 4) {
                    const auto sample = [&](size_t at) {
                        return static_cast<unsigned>(static_cast<uint8_t>(bytes[at]) |
                                                     static_cast<uint8_t>(bytes[at + 1]) << 8);
                    };
                    const unsigned s0 = sample(j);
                    const unsigned s1 = sample(j + 2);
                    const unsigned mask = (1u << low) - 1;
                    packedBytes.push_back(static_cast<char>(s0 >> low));
                    packedBytes.push_back(static_cast<char>((s0 & mask) | (s1 & mask) << 4));
                    packedBytes.push_back(static_cast<char>(s1 >> low));
                }
                bytes = packedBytes;
                lineBytes = kWidth * 3 / 2;
            }
            FrameQueue::Slot* slot = in->writeSlot();
            ASSERT_NE(slot, nullptr);
            ASSERT_TRUE(slot->resizeBuffer(static_cast<int32_t>(bytes.size())));
            std::memcpy(slot->avFrame()->data[0], bytes.data(), bytes.size());
            slot->setFormat(row.code);
            slot->avFrame()->width = kWidth;
            slot->avFrame()->height = kHeight;
            slot->setLineSize(0, lineBytes);
            slot->avFrame()->pts = i;
            slot->clockRate = 90000;
            in->push();
        }
        auto out = std::make_shared<FrameQueue>(4);
        VideoPixelFormatConvert convert(kmedia::format::kYUV420P);
        convert.setInputs({in});
        convert.setOutput(out);
        std::string all;
        int pictures = 0;
        while (convert.process() == 0) {
            for (; out->front(); out->pop()) {
                EXPECT_EQ(out->front()->avFrame()->pts, pictures);
                all += packed(out->front()->avFrame());
                ++pictures;
            }
        }
        EXPECT_EQ(pictures, kCount);
        EXPECT_GE(psnr(all, expected), 40.0);
    }
}

// A raw picture from a device carries its own buffer, whose size says how
// much of it arrived. One whose size, line size and format claim more rows
// than the buffer holds is dropped: converting it would read past the data.
TEST(VideoPixelFormatConvertTest, RawPictureShorterThanItsSizeIsDropped) {
    struct Row {
        const char* name;
        int32_t code;
        int width, height, lineBytes;
        int32_t bufferBytes;
        bool converted;
    };
    const Row rows[] = {
        {"greyWhole", 23, 64, 48, 64, 64 * 48, true},
        {"greyOneRowShort", 23, 64, 48, 64, 64 * 47, false},
        {"greyHeightFarBeyond", 23, 64, 4096, 64, 64 * 48, false},
        {"uyvyHalf", 37, 64, 48, 128, 128 * 24, false},
        {"bayerPaddedLastRowShort", 29, 64, 48, 80, 80 * 47 + 63, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto in = std::make_shared<FrameQueue>(2);
        FrameQueue::Slot* slot = in->writeSlot();
        ASSERT_NE(slot, nullptr);
        ASSERT_TRUE(slot->resizeBuffer(row.bufferBytes));
        std::memset(slot->avFrame()->data[0], 0x80, static_cast<size_t>(row.bufferBytes));
        slot->setFormat(row.code);
        slot->avFrame()->width = row.width;
        slot->avFrame()->height = row.height;
        slot->setLineSize(0, row.lineBytes);
        slot->clockRate = 90000;
        in->push();
        auto out = std::make_shared<FrameQueue>(2);
        VideoPixelFormatConvert convert(kmedia::format::kYUV420P);
        convert.setInputs({in});
        convert.setOutput(out);
        int pictures = 0;
        while (convert.process() == 0) {
            for (; out->front(); out->pop()) ++pictures;
        }
        EXPECT_EQ(in->size(), 0);
        EXPECT_EQ(pictures, row.converted ? 1 : 0);
    }
}

}  // namespace
