#include "media/avprocess/video_pixel_format_convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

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

// Runs a converter to I420 over `in` until it waits for input; the pictures
// it put out, each packed, in order.
std::vector<std::string> convertToI420(const std::shared_ptr<FrameQueue>& in) {
    auto out = std::make_shared<FrameQueue>(4);
    VideoPixelFormatConvert convert(kmedia::format::kYUV420P);
    convert.setInputs({in});
    convert.setOutput(out);
    std::vector<std::string> pictures;
    while (convert.process() == 0) {
        for (; out->front(); out->pop()) pictures.push_back(packed(out->front()->avFrame()));
    }
    return pictures;
}

// Queues a picture of media format `code` whose own buffer holds `bytes`, as
// a raw picture from a device arrives.
void pushOwnBufferPicture(FrameQueue& queue, int32_t code, int width, int height, int lineBytes,
                          const std::string& bytes, int64_t pts) {
    FrameQueue::Slot* slot = queue.writeSlot();
    ASSERT_NE(slot, nullptr);
    ASSERT_TRUE(slot->resizeBuffer(static_cast<int32_t>(bytes.size())));
    std::memcpy(slot->avFrame()->data[0], bytes.data(), bytes.size());
    slot->setFormat(code);
    slot->avFrame()->width = width;
    slot->avFrame()->height = height;
    slot->setLineSize(0, lineBytes);
    slot->avFrame()->pts = pts;
    slot->clockRate = 90000;
    queue.push();
}

TEST(VideoPixelFormatConvertTest, Nv12ToI420IsBitExactWithFfmpeg) {
    TempDir dir;
    const std::string src = ffmpegPictures(dir.file("src.nv12"), 1920, 1080, "nv12", kPictures);
    const auto ref = halvo::test::ffmpeg({"-f", "rawvideo", "-pix_fmt", "nv12", "-s", "1920x1080", "-i",
                                          dir.file("src.nv12"), "-f", "rawvideo", "-pix_fmt", "yuv420p",
                                          dir.file("ref.yuv")});
    ASSERT_EQ(ref.exitCode, 0) << ref.err;
    const std::string expected = halvo::test::readWholeFile(dir.file("ref.yuv"));
    auto in = std::make_shared<FrameQueue>(8);
    for (int i = 0; i < kPictures; ++i) ASSERT_TRUE(pushRawPicture(*in, src, i, 1920, 1080, AV_PIX_FMT_NV12, i));
    const std::vector<std::string> pictures = convertToI420(in);
    EXPECT_EQ(pictures.size(), size_t{kPictures});
    std::string all;
    for (const std::string& picture : pictures) all += picture;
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
            pushOwnBufferPicture(*in, row.code, kWidth, kHeight, lineBytes, bytes, i);
        }
        const std::vector<std::string> pictures = convertToI420(in);
        EXPECT_EQ(pictures.size(), size_t{kCount});
        std::string all;
        for (const std::string& picture : pictures) all += picture;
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
        pushOwnBufferPicture(*in, row.code, row.width, row.height, row.lineBytes,
                             std::string(static_cast<size_t>(row.bufferBytes), '\x80'), 0);
        const size_t pictures = convertToI420(in).size();
        EXPECT_EQ(in->size(), 0);
        EXPECT_EQ(pictures, row.converted ? 1u : 0u);
    }
}

}  // namespace
