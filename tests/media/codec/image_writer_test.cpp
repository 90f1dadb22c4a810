/*
 * Builds small pictures in memory, sends them through the image writers and judges the files by
 * their bytes, by outside tools (ImageMagick, tiffinfo, pngcheck, ffmpeg) or by a reference
 * picture. makePicture lays planes out in FFmpeg's buffers, while makeRaw uses one buffer of an
 * exact size, so it can also make frames too short for their own rows. A frame carries two labels,
 * the project's format code and FFmpeg's pixel format, and the tests set them to agree or to
 * clash. The later tests cover refusals and file errors: an exact result code, no partial file,
 * and an older picture left as it was.
 */
#include "media/codec/image_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "media/codec/disk_full_error.h"
#include "tests/media/codec/av_packets.h"
#include "tests/media/codec/decoded_frames.h"
#include "tests/media/codec/media_tools.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/temp_dir.h"

namespace kmedia::codec {
namespace {

using halvo::test::readWholeFile;
using halvo::test::runCommand;
using halvo::test::TempDir;

// Any failure of stat counts as absent, so a path in a missing folder gives false as well.
bool fileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The casts to uint8_t matter where char is signed: without them a byte such as 0xC8 would widen
// to a negative number and spoil the sum. The caller must make sure that at + 1 lies inside the
// string.
uint32_t le16(const std::string& b, size_t at) {
    return static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8);
}
// le16 returns an unsigned 32-bit value, so moving the upper half up by 16 cannot overflow. Bytes
// 3A 00 00 00 give 58.
uint32_t le32(const std::string& b, size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }

// A picture frame in FFmpeg's own buffers, every plane filled by `fill`
// (plane, x, y -> byte) over its bytes.
void makePicture(Frame* frame, int32_t code, AVPixelFormat pixfmt, int w, int h,
                 const std::function<uint8_t(int, int, int)>& fill) {
    // The code and the AVFrame's format are set apart from each other, so a test can pass a pair
    // that does not match, as the mislabelled NV12 case does.
    frame->format = code;
    AVFrame* av = frame->avFrame();
    av->format = pixfmt;
    av->width = w;
    av->height = h;
    // ASSERT returns from the function it stands in, which must be void; the frame is therefore
    // filled through a pointer. On failure only this helper ends, not the test that called it.
    ASSERT_GE(av_frame_get_buffer(av, 0), 0);
    for (int p = 0; p < AV_NUM_DATA_POINTERS && av->data[p]; ++p) {
        const int rows = av_image_get_linesize(pixfmt, w, p) > 0 ? h : 0;
        // Chroma rows are halved only for the two 4:2:0 formats, rounded up so that an odd height
        // keeps its last row: 361 luma rows give 181. 4:2:2 and the packed formats use the full
        // height.
        const int planeRows = (p == 1 || p == 2) && (pixfmt == AV_PIX_FMT_YUV420P || pixfmt == AV_PIX_FMT_NV12)
                                  ? (h + 1) / 2
                                  : rows;
        for (int y = 0; y < planeRows; ++y) {
            // x counts bytes, not pixels, and runs over the padding at the end of the line too. In
            // RGB24 the second pixel of a row is therefore x = 3, 4 and 5.
            for (int x = 0; x < av->linesize[p]; ++x) av->data[p][y * av->linesize[p] + x] = fill(p, x, y);
        }
    }
}

// A raw sample frame: `bytes` in one own buffer, line size given.
void makeRaw(Frame* frame, int32_t code, int w, int h, const std::string& bytes, int lineSize) {
    // The buffer gets just the size of the bytes, whatever w, h and lineSize claim. The refusal
    // tests rely on that to make frames whose rows run past their data.
    ASSERT_TRUE(frame->resizeBuffer(static_cast<int32_t>(bytes.size())));
    std::memcpy(frame->avFrame()->data[0], bytes.data(), bytes.size());
    frame->setFormat(code);
    frame->avFrame()->width = w;
    frame->avFrame()->height = h;
    frame->setLineSize(0, lineSize);
}

// The luma ramp wraps at 256 through the cast, while the chroma planes start at 120 and 140 and
// rise by one every eight steps.
uint8_t smooth(int p, int x, int y) { return static_cast<uint8_t>(p == 0 ? (x + 2 * y) : 100 + p * 20 + (x + y) / 8); }

// Gives for example "PNG 64 48": the format is the one ImageMagick finds in the file, so a wrong
// kind shows as well as a wrong size.
std::string identify(const std::string& path) {
    return runCommand({"identify", "-format", "%m %w %h", path}).out;
}

// Crosses seven source layouts with four file kinds. It shows that outside readers accept the
// files and see the right type and size; pixel values are the business of the tests below.
TEST(ImageWriterTest, EveryKindOfEveryFormatReadsBack) {
    struct Row {
        const char* name;
        int32_t code;
        AVPixelFormat pixfmt;
    };
    // yuvj422p goes in with the code -1, so only the AVFrame's own format tells the writers its
    // layout.
    const Row rows[] = {
        {"nv12", 11, AV_PIX_FMT_NV12},     {"yuv420p", 10, AV_PIX_FMT_YUV420P}, {"yuvj422p", -1, AV_PIX_FMT_YUVJ422P},
        {"rgb24", 13, AV_PIX_FMT_RGB24},   {"bgr24", 17, AV_PIX_FMT_BGR24},     {"gray8", 23, AV_PIX_FMT_GRAY8},
        {"gray16", 28, AV_PIX_FMT_GRAY16LE},
    };
    struct Kind {
        int kind;
        const char* ext;
        const char* magick;
    };
    // Kind 1 is left out: the tests below hand it a raw frame, and it is no picture type that
    // identify is asked about here.
    const Kind kinds[] = {{0, "jpg", "JPEG"}, {2, "bmp", "BMP3"}, {3, "png", "PNG"}, {4, "tiff", "TIFF"}};
    TempDir dir;
    for (const Row& row : rows) {
        Frame frame;
        makePicture(&frame, row.code, row.pixfmt, 64, 48, smooth);
        for (const Kind& kind : kinds) {
            const std::string path = dir.file(std::string(row.name) + "." + kind.ext);
            SCOPED_TRACE(path);
            ASSERT_EQ(saveFrameAs(kind.kind, &frame, path, 1), 0);
            EXPECT_EQ(identify(path), std::string(kind.magick) + " 64 48");
            if (kind.kind == image::kKindTiff) {
                // tiffinfo prints warnings about odd tags to its error output, so an exit code of
                // 0 alone would let them pass; the output must be empty too.
                const auto info = runCommand({"tiffinfo", path});
                EXPECT_EQ(info.exitCode, 0);
                EXPECT_EQ(info.err, "");
            }
            if (kind.kind == image::kKindPng) { EXPECT_EQ(runCommand({"pngcheck", "-q", path}).exitCode, 0); }
        }
    }
}

// Pins the exact layout with pictures of a few bytes, so that each offset can be worked out by
// hand.
TEST(ImageWriterTest, BmpAndTiffLayouts) {
    TempDir dir;
    Frame bgr;
    makePicture(&bgr, 17, AV_PIX_FMT_BGR24, 1, 1, [](int, int x, int) { return static_cast<uint8_t>(x + 1); });
    ASSERT_EQ(saveFrameAsBmp(&bgr, dir.file("a.bmp")), 0);
    const std::string bmp = readWholeFile(dir.file("a.bmp"));
    // 14 bytes of file header, 40 of info header and one row: 3 bytes of BGR padded to 4, which
    // makes 58.
    ASSERT_EQ(bmp.size(), 58u);
    EXPECT_EQ(le32(bmp, 2), 58u);
    EXPECT_EQ(le32(bmp, 10), 54u);
    // The height field is negative, which in BMP means that the top row comes first. The rows can
    // then be stored in the frame's order.
    EXPECT_EQ(static_cast<int32_t>(le32(bmp, 22)), -1);
    // The length is given because the string would otherwise end at the zero, which is the padding
    // byte under test.
    EXPECT_EQ(bmp.substr(54), std::string("\x01\x02\x03\x00", 4));

    Frame grey;
    makeRaw(&grey, 23, 2, 2, "abcd", 2);
    ASSERT_EQ(saveFrameAsBmp(&grey, dir.file("g.bmp")), 0);
    const std::string gbmp = readWholeFile(dir.file("g.bmp"));
    // An 8-bit BMP carries a palette: 54 + 256 * 4 = 1078 bytes before the pixels, then two rows
    // of 2 bytes padded to 4, so 1086.
    ASSERT_EQ(gbmp.size(), 1086u);
    EXPECT_EQ(le32(gbmp, 10), 1078u);
    EXPECT_EQ(le16(gbmp, 28), 8u);
    // Entry 200 of the palette must be the grey 200 (0xC8) in all three colours, so that a
    // sample's value is also its index.
    EXPECT_EQ(gbmp.substr(54 + 200 * 4, 4), std::string("\xc8\xc8\xc8\x00", 4));
    EXPECT_EQ(gbmp.substr(1078), std::string("ab\0\0cd\0\0", 8));

    Frame rgb;
    makePicture(&rgb, 13, AV_PIX_FMT_RGB24, 2, 1, [](int, int x, int) { return static_cast<uint8_t>(x); });
    ASSERT_EQ(saveFrameAsTiff(&rgb, dir.file("c.tiff")), 0);
    const std::string tiff = readWholeFile(dir.file("c.tiff"));
    // 8 bytes of header and 6 of pixels put the directory at 14. It takes 2 bytes for the count, 8
    // entries of 12 and 4 for the next offset, so it ends at 116; 6 more bytes hold the bit
    // depths, which makes 122.
    ASSERT_EQ(tiff.size(), 122u);
    EXPECT_EQ(tiff.substr(0, 4), std::string("II*\0", 4));
    EXPECT_EQ(le32(tiff, 4), 14u);
    EXPECT_EQ(tiff.substr(8, 6), std::string("\0\1\2\3\4\5", 6));
    EXPECT_EQ(le16(tiff, 14), 8u);
    // The third entry is tag 258, bits per sample. Entries start at 16, after the count, and
    // within one the value count lies at +4 and the value or its offset at +8.
    EXPECT_EQ(le16(tiff, 16 + 2 * 12), 258u);
    EXPECT_EQ(le32(tiff, 16 + 2 * 12 + 4), 3u);
    // Three 16-bit depths need 6 bytes and an entry has room for 4, so the field holds the offset
    // 116 where they follow the directory.
    EXPECT_EQ(le32(tiff, 16 + 2 * 12 + 8), 116u);
    EXPECT_EQ(tiff.substr(116), std::string("\x08\0\x08\0\x08\0", 6));

    // 16-bit grey: the bits sit in the entry itself, nothing follows.
    Frame g16;
    makeRaw(&g16, 28, 2, 1, std::string("\x01\x02\x03\x04", 4), 4);
    ASSERT_EQ(saveFrameAsTiff(&g16, dir.file("g16.tiff")), 0);
    const std::string t16 = readWholeFile(dir.file("g16.tiff"));
    EXPECT_EQ(t16.size(), 12u + 2 + 96 + 4);
    // Four bytes of pixels put the directory at 12, so its entries start at 14. A single depth
    // fits the value field, which holds 16 itself and not an offset.
    EXPECT_EQ(le32(t16, 12 + 2 + 2 * 12 + 4), 1u);
    EXPECT_EQ(le32(t16, 12 + 2 + 2 * 12 + 8), 16u);
    EXPECT_EQ(runCommand({"tiffinfo", dir.file("g16.tiff")}).err, "");

    // Odd data: the directory moves to the next even offset.
    Frame odd;
    makeRaw(&odd, 23, 3, 1, "xyz", 3);
    ASSERT_EQ(saveFrameAsTiff(&odd, dir.file("odd.tiff")), 0);
    // 8 + 3 bytes of data end at 11, and TIFF wants a directory on an even offset, so it starts at
    // 12 after one filler byte.
    EXPECT_EQ(le32(readWholeFile(dir.file("odd.tiff")), 4), 12u);
    EXPECT_EQ(runCommand({"tiffinfo", dir.file("odd.tiff")}).err, "");
}

// An odd-sized picture survives the lossless writers: compared with what
// ffmpeg makes of the same planes.
TEST(ImageWriterTest, OddSizeRoundTripsLosslessKinds) {
    TempDir dir;
    Frame frame;
    makePicture(&frame, 10, AV_PIX_FMT_YUV420P, 641, 361, smooth);
    const AVFrame* av = frame.avFrame();
    std::string planes;
    for (int p = 0; p < 3; ++p) {
        // An odd side rounds up for chroma: 641 x 361 luma goes with 321 x 181 in each chroma
        // plane.
        const int w = p == 0 ? 641 : 321, h = p == 0 ? 361 : 181;
        // Only the visible bytes of each line are taken. The frame's lines may be padded, and
        // rawvideo input has no padding, so copying whole lines would shear the reference.
        for (int y = 0; y < h; ++y) planes.append(reinterpret_cast<const char*>(av->data[p] + y * av->linesize[p]), w);
    }
    ASSERT_TRUE(halvo::test::writeWholeFile(dir.file("f.yuv"), planes));
    const auto made = halvo::test::ffmpeg({"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "641x361", "-i",
                                           dir.file("f.yuv"), "-frames:v", "1", dir.file("ref.png")});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    for (int kind : {image::kKindBmp, image::kKindPng, image::kKindTiff}) {
        // The name has no extension, so the kind argument alone decides the format and compare
        // must tell it from the content.
        const std::string path = dir.file("out" + std::to_string(kind));
        ASSERT_EQ(saveFrameAs(kind, &frame, path, 0), 0);
        const auto cmp = runCommand({"compare", "-metric", "PSNR", path, dir.file("ref.png"), "null:"});
        // compare prints the figure to its error output, with "inf" for equal pictures, which
        // becomes 1000 here. Text without a leading number reads as 0 and fails the check. The
        // exit code is not tested, since compare also returns nonzero for pictures that merely
        // differ.
        const double psnr = cmp.err.rfind("inf", 0) == 0 ? 1000.0 : std::atof(cmp.err.c_str());
        EXPECT_GE(psnr, 40.0) << kind << ": " << cmp.err;
    }
}

// JPEG samples use the full range, so video black and white must be stretched: (16 - 16) * 255 /
// 219 = 0 and (235 - 16) * 255 / 219 = 255.
TEST(ImageWriterTest, JpegIsFullRangeAndGrowsWithQuality) {
    TempDir dir;
    // Left half video black (16), right half video white (235).
    Frame bars;
    makePicture(&bars, 10, AV_PIX_FMT_YUV420P, 64, 32, [](int p, int x, int) {
        if (p != 0) return static_cast<uint8_t>(128);
        return static_cast<uint8_t>(x < 32 ? 16 : 235);
    });
    for (int32_t code : {10, 11}) {
        Frame nv12;
        Frame* frame = &bars;
        if (code == 11) {
            nv12.setFormat(11);
            // The target frame's code, set just before, tells convertPixelFormat what to make.
            ASSERT_EQ(convertPixelFormat(&bars, &nv12), 0);
            frame = &nv12;
        }
        const std::string path = dir.file("bars" + std::to_string(code) + ".jpg");
        ASSERT_EQ(saveFrameAsImage(frame, path, 2), 0);
        const std::string rgb = halvo::test::rgbOf(path);
        ASSERT_EQ(rgb.size(), 64u * 32 * 3);
        // Byte offset of row 16, the middle of the picture. Columns 8 and 56 lie far from the edge
        // at column 32, so compression noise around it does not reach the samples.
        const size_t row = 16 * 64 * 3;
        for (int c = 0; c < 3; ++c) {
            EXPECT_LE(static_cast<uint8_t>(rgb[row + 8 * 3 + c]), 3) << code;
            EXPECT_GE(static_cast<uint8_t>(rgb[row + 56 * 3 + c]), 252) << code;
        }
    }

    Frame busy;
    // A busy pattern compresses badly, so the quality and compression levels show in the file
    // sizes.
    makePicture(&busy, 10, AV_PIX_FMT_YUV420P, 320, 240,
                [](int p, int x, int y) { return static_cast<uint8_t>((x * 7 + y * 13 + p * 50) ^ (x * y)); });
    std::vector<size_t> jpeg, png;
    for (int level : {0, 1, 2}) {
        const std::string j = dir.file("q" + std::to_string(level) + ".jpg");
        const std::string p = dir.file("q" + std::to_string(level) + ".png");
        ASSERT_EQ(saveFrameAsImage(&busy, j, level), 0);
        ASSERT_EQ(saveFrameAsPng(&busy, p, level), 0);
        jpeg.push_back(readWholeFile(j).size());
        png.push_back(readWholeFile(p).size());
    }
    EXPECT_LE(jpeg[0], jpeg[1]);
    EXPECT_LE(jpeg[1], jpeg[2]);
    // Compression 6, 3, 0: the last stores the data.
    EXPECT_LE(png[0], png[1]);
    // This step must be strict: stored data has to be larger than deflated data.
    EXPECT_LT(png[1], png[2]);
    // 230400 bytes is the bare RGB data; a PNG that stores it uncompressed adds its own framing to
    // that.
    EXPECT_GE(png[2], 320u * 240 * 3);

    // A level outside 0-2 sets no quality: the JPEG encoder keeps its own
    // settings, whichever such level is asked, and PNG stores the data.
    const auto bytesAt = [&](int level, bool asPng) {
        // The level is part of the name, so no call overwrites the file of another level. Files
        // are compared by hash, and a mismatch prints two short strings.
        const std::string path = dir.file("other" + std::to_string(level) + (asPng ? ".png" : ".jpg"));
        EXPECT_EQ(asPng ? saveFrameAsPng(&busy, path, level) : saveFrameAsImage(&busy, path, level), 0) << level;
        const std::string bytes = readWholeFile(path);
        return halvo::test::md5Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    };
    const std::string noQuality = bytesAt(3, false);
    for (int level : {-1, 7}) EXPECT_EQ(bytesAt(level, false), noQuality) << level;
    // Without this check the one above would also pass if the level were ignored altogether.
    for (int level : {0, 1, 2}) EXPECT_NE(bytesAt(level, false), noQuality) << level;
    EXPECT_EQ(bytesAt(3, true), bytesAt(2, true));
}

// A full-range picture as the decoder hands it on (4:2:0 planes labelled by
// their range): every writer keeps its values, none stretches them again.
TEST(ImageWriterTest, AFullRangePictureKeepsItsValuesInEveryFormat) {
    TempDir dir;
    Frame bars;
    makePicture(&bars, 10, AV_PIX_FMT_YUV420P, 64, 32, [](int p, int x, int) {
        if (p != 0) return static_cast<uint8_t>(128);
        return static_cast<uint8_t>(x < 32 ? 16 : 235);
    });
    // The samples are the same 16 and 235 as in the JPEG test above; only this label differs.
    // There they end up near 0 and 255, here they must stay.
    bars.avFrame()->color_range = AVCOL_RANGE_JPEG;
    struct Writer {
        const char* ext;
        std::function<int32_t(const std::string&)> save;
    };
    const Writer writers[] = {
        {"jpg", [&](const std::string& path) { return saveFrameAsImage(&bars, path, 2); }},
        {"bmp", [&](const std::string& path) { return saveFrameAsBmp(&bars, path); }},
        {"png", [&](const std::string& path) { return saveFrameAsPng(&bars, path, 0); }},
        {"tiff", [&](const std::string& path) { return saveFrameAsTiff(&bars, path); }},
    };
    for (const Writer& w : writers) {
        const std::string path = dir.file(std::string("bars.") + w.ext);
        ASSERT_EQ(w.save(path), 0) << w.ext;
        const std::string rgb = halvo::test::rgbOf(path);
        ASSERT_EQ(rgb.size(), 64u * 32 * 3) << w.ext;
        const size_t row = 16 * 64 * 3;
        for (int c = 0; c < 3; ++c) {
            // The tolerance of 2 leaves room for rounding and JPEG loss, yet is far from the 0 and
            // 255 that a stretch would give.
            EXPECT_NEAR(static_cast<uint8_t>(rgb[row + 8 * 3 + c]), 16, 2) << w.ext;
            EXPECT_NEAR(static_cast<uint8_t>(rgb[row + 56 * 3 + c]), 235, 2) << w.ext;
        }
    }
    // Converted to another YUV layout, the range stays and is named.
    Frame nv12;
    nv12.setFormat(11);
    ASSERT_EQ(convertPixelFormat(&bars, &nv12), 0);
    EXPECT_EQ(nv12.avFrame()->color_range, AVCOL_RANGE_JPEG);
    // Reads the luma plane directly, row 0 at columns 8 and 56, one in each half.
    EXPECT_NEAR(nv12.avFrame()->data[0][8], 16, 1);
    EXPECT_NEAR(nv12.avFrame()->data[0][56], 235, 1);
}

// A decoded frame of a real stream against ffmpeg's own picture of it.
TEST(ImageWriterTest, JpegOfADecodedFrameMatchesFfmpeg) {
    TempDir dir;
    const std::string ts = dir.file("t.ts");
    const auto made = halvo::test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=640x360:r=25", "-t", "5", "-c:v",
                                           "libx264", "-g", "25", "-f", "mpegts", ts});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // At 25 frames a second the picture at 4 s is number 100 counted from 0, the same one that is
    // taken from the decoded frames below.
    const auto ref = halvo::test::ffmpeg({"-ss", "4", "-i", ts, "-frames:v", "1", dir.file("ref.png")});
    ASSERT_EQ(ref.exitCode, 0) << ref.err;
    const auto frames = halvo::test::decodeFile(ts, AVMEDIA_TYPE_VIDEO);
    // Five seconds give 125 frames; the check guards the index 100 used next.
    ASSERT_GT(frames.size(), 100u);
    ASSERT_EQ(saveFrameAsImage(frames[100].get(), dir.file("f.jpg"), 2), 0);
    // ffmpeg's own best JPEG of the frame is the yardstick: the test
    // pattern's sharp edges keep any 4:2:0 JPEG of it near 28.7 dB.
    const auto own = halvo::test::ffmpeg({"-ss", "4", "-i", ts, "-frames:v", "1", "-vf",
                                          "scale=out_range=full,format=yuvj420p", "-q:v", "2", dir.file("ff.jpg")});
    ASSERT_EQ(own.exitCode, 0) << own.err;
    auto psnr = [&](const std::string& file) {
        return std::atof(runCommand({"compare", "-metric", "PSNR", file, dir.file("ref.png"), "null:"}).err.c_str());
    };
    const double ours = psnr(dir.file("f.jpg"));
    const double theirs = psnr(dir.file("ff.jpg"));
    // The fixed floor holds whatever ffmpeg reaches; the relative check then allows at most half a
    // decibel less than ffmpeg's own JPEG.
    EXPECT_GE(ours, 25.0);
    EXPECT_GE(ours, theirs - 0.5) << "ours " << ours << " dB, ffmpeg's " << theirs << " dB";
}

// Each packing is worked out a second time by a short Python expression, and the two results must
// agree byte for byte.
TEST(ImageWriterTest, RawUnpackingMatchesAModelOfEachPacking) {
    struct Row {
        int32_t source, target;
        const char* model;  // Python expression over bytes b giving the 16-bit samples
    };
    // Samples move to the top of 16 bits: the 10-bit 0x3FF shifted by 6 gives 0xFFC0, and the mask
    // drops stray bits above the sample. Packed rows hold two samples in three bytes, high bytes
    // outside and low bits in the middle. With bytes AA 21 BB the 10-bit form gives AA40 and BB80,
    // the 12-bit form AA10 and BB20.
    const Row rows[] = {
        {24, 28, "[((b[i]|b[i+1]<<8)<<6)&0xFFFF for i in range(0,len(b),2)]"},
        {46, 50, "[((b[i]|b[i+1]<<8)<<6)&0xFFFF for i in range(0,len(b),2)]"},
        {26, 28, "[((b[i]|b[i+1]<<8)<<4)&0xFFFF for i in range(0,len(b),2)]"},
        {53, 36, "[((b[i]|b[i+1]<<8)<<4)&0xFFFF for i in range(0,len(b),2)]"},
        {25, 28, "[s for i in range(0,len(b),3) for s in ((b[i]<<8)+((b[i+1]&3)<<6),(b[i+2]<<8)+((b[i+1]&0x30)<<2))]"},
        {31, 32, "[s for i in range(0,len(b),3) for s in ((b[i]<<8)+((b[i+1]&3)<<6),(b[i+2]<<8)+((b[i+1]&0x30)<<2))]"},
        {27, 28, "[s for i in range(0,len(b),3) for s in ((b[i]<<8)+((b[i+1]&15)<<4),(b[i+2]<<8)+(b[i+1]&0xF0))]"},
        {52, 32, "[s for i in range(0,len(b),3) for s in ((b[i]<<8)+((b[i+1]&15)<<4),(b[i+2]<<8)+(b[i+1]&0xF0))]"},
    };
    std::string bytes;
    // 37 is odd, so the 96 bytes are all different, and a skipped or swapped byte changes the
    // result.
    for (int i = 0; i < 8 * 6 * 2; ++i) bytes.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.source);
        const bool packed = row.source == 25 || row.source == 27 || row.source == 31 || row.source == 52;
        // 8 x 6 pixels: 96 bytes shifted, 72 packed.
        const std::string in = packed ? bytes.substr(0, 72) : bytes;
        // The frames are new for each row, so no size or format is carried over from the packing
        // before.
        Frame source, out;
        // A line of 8 pixels takes 8 * 3 / 2 = 12 bytes packed and 8 * 2 = 16 as words.
        makeRaw(&source, row.source, 8, 6, in, packed ? 12 : 16);
        source.avFrame()->pts = 77;
        ASSERT_TRUE(unpackRaw(source, &out));
        EXPECT_EQ(out.format, row.target);
        EXPECT_EQ(out.lineSize(0), 16);
        // The time stamp must travel with the samples to the new frame.
        EXPECT_EQ(out.avFrame()->pts, 77);
        ASSERT_EQ(out.bufferSize, 96);
        std::string hex;
        // Every byte is written as an escape such as \x0b, so quotes, backslashes and zeros cannot
        // break the Python literal.
        for (unsigned char c : in) hex += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
        const auto py = runCommand({"/usr/bin/python3", "-c",
                                    "import struct,sys\nb=b'" + hex + "'\ns=" + row.model +
                                        "\nsys.stdout.buffer.write(struct.pack('<%dH'%len(s),*s))"});
        ASSERT_EQ(py.exitCode, 0) << py.err;
        // The length of 96 is given because the samples may contain zero bytes.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.avFrame()->data[0]), 96), py.out);
    }
    // Formats without a packing, and sizes that do not fit one.
    Frame plain, out;
    makeRaw(&plain, 23, 2, 1, "ab", 2);
    EXPECT_FALSE(unpackRaw(plain, &out));
    Frame ragged;
    // Four bytes are no whole number of three-byte groups, although 2 x 1 pixels need only three.
    makeRaw(&ragged, 25, 2, 1, "abcd", 3);
    EXPECT_FALSE(unpackRaw(ragged, &out));
    Frame shortShifted;
    // 4 x 4 words need 32 bytes and the buffer has 30.
    makeRaw(&shortShifted, 24, 4, 4, std::string(30, 'a'), 8);
    EXPECT_FALSE(unpackRaw(shortShifted, &out));
}

// A picture takes the mode the user's mask gives a new file, and one written
// over a file keeps that file's mode: a private temporary picture stays private.
TEST(ImageWriterTest, PicturesTakeTheMaskOrTheModeOfTheFileTheyReplace) {
    Frame picture;
    makePicture(&picture, 10, AV_PIX_FMT_YUV420P, 16, 16, smooth);
    struct Row {
        const char* name;
        mode_t mask;
        int existingMode;  // -1: no file there before
        mode_t expected;
    };
    // A new file gets 0666 without the mask's bits: 022 leaves 0644, 077 leaves 0600. In the last
    // two rows the mask alone would give 0644 and 0600, so the expected modes can only come from
    // the old file.
    const Row rows[] = {
        {"new file, usual mask", 022, -1, 0644},
        {"new file, private mask", 077, -1, 0600},
        {"over a private file", 022, 0600, 0600},
        {"over a group-readable file", 077, 0640, 0640},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A folder for each row, so that "no file there before" holds whatever the row above
        // wrote.
        TempDir dir;
        const std::string path = dir.file("thumb.jpg");
        if (row.existingMode >= 0) {
            std::FILE* f = std::fopen(path.c_str(), "w");
            ASSERT_NE(f, nullptr);
            std::fclose(f);
            // chmod is not subject to the mask, while the mode fopen gives is, so the old file's
            // mode is set exactly.
            ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(row.existingMode)), 0);
        }
        // The mask belongs to the whole process. It is put back straight after the call and before
        // any ASSERT, which would leave the test with the row's mask still in force.
        const mode_t before = ::umask(row.mask);
        const int result = saveFrameAsImage(&picture, path, 0);
        ::umask(before);
        ASSERT_EQ(result, 0);
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // st_mode also holds the file type; 07777 keeps only the permission bits.
        EXPECT_EQ(info.st_mode & 07777, row.expected);
    }
}

TEST(ImageWriterTest, RefusalsLeaveNoFile) {
    TempDir dir;
    const std::string path = dir.file("x");
    Frame empty;
    Frame picture;
    makePicture(&picture, 10, AV_PIX_FMT_YUV420P, 16, 16, smooth);
    Frame ragged;
    makeRaw(&ragged, 25, 2, 1, "abcd", 3);
    Frame shortGrey;
    // 4 x 4 samples of 16 bits need 32 bytes; the 8 given hold one row.
    makeRaw(&shortGrey, 28, 4, 4, std::string(8, 'a'), 8);
    // Grey pictures of a device whose own buffer ends before their last row.
    Frame greyShort;
    makeRaw(&greyShort, 23, 4, 4, std::string(8, 'a'), 4);
    Frame greyWideLines;
    // 16 bytes would do for 4 x 4 pixels, but with lines of 8 bytes the last row starts at 24,
    // past the end. A check of width times height alone would miss it.
    makeRaw(&greyWideLines, 23, 4, 4, std::string(16, 'a'), 8);
    Frame hardware;
    hardware.setFormat(format::kHardware);
    // Raw sensor samples name no FFmpeg format for the encoders to take.
    Frame rawWords;
    // The buffer has its full 32 bytes, so the refusal comes from the format and not from the
    // size.
    makeRaw(&rawWords, 24, 4, 4, std::string(32, 'a'), 8);
    struct Row {
        const char* name;
        std::function<int()> call;
        int expected;
    };
    // The codes tell the cases apart: -600801 for missing or ill-sized input, -600824 for samples
    // the encoders cannot take. A hardware picture gives -600823 from the JPEG writer but -600867
    // from BMP and from the conversion. The raw writer refuses a makePicture frame, whose planes
    // lie in FFmpeg's buffers.
    const Row rows[] = {
        {"jpeg without frame", [&] { return saveFrameAsImage(nullptr, path, 0); }, -600801},
        {"jpeg of an empty frame", [&] { return saveFrameAsImage(&empty, path, 0); }, -600801},
        {"jpeg empty path", [&] { return saveFrameAsImage(&picture, "", 0); }, -600801},
        {"jpeg of a hardware picture", [&] { return saveFrameAsImage(&hardware, path, 0); }, -600823},
        {"jpeg of raw 10-bit samples", [&] { return saveFrameAsImage(&rawWords, path, 0); }, -600824},
        {"png of raw 10-bit samples", [&] { return saveFrameAsPng(&rawWords, path, 0); }, -600824},
        {"png of an empty frame", [&] { return saveFrameAsPng(&empty, path, 0); }, -600801},
        {"bmp of an empty frame", [&] { return saveFrameAsBmp(&empty, path); }, -600801},
        {"bmp of a hardware picture", [&] { return saveFrameAsBmp(&hardware, path); }, -600867},
        {"tiff of ragged packed samples", [&] { return saveFrameAsTiff(&ragged, path); }, -600801},
        {"tiff of grey short of its rows", [&] { return saveFrameAsTiff(&shortGrey, path); }, -600801},
        {"bmp of grey short of its rows", [&] { return saveFrameAsBmp(&greyShort, path); }, -600801},
        {"jpeg of grey short of its rows", [&] { return saveFrameAsImage(&greyShort, path, 0); }, -600801},
        {"png of grey short of its rows", [&] { return saveFrameAsPng(&greyShort, path, 0); }, -600801},
        {"tiff of grey lines wider than its buffer", [&] { return saveFrameAsTiff(&greyWideLines, path); }, -600801},
        {"bmp of grey lines wider than its buffer", [&] { return saveFrameAsBmp(&greyWideLines, path); }, -600801},
        {"convert grey short of its rows", [&] { Frame d; d.setFormat(13); return convertPixelFormat(&greyShort, &d); }, -600801},
        {"raw without data", [&] { return saveFrameAsRaw(&picture, path); }, -600801},
        {"convert a hardware picture", [&] { Frame d; return convertPixelFormat(&hardware, &d); }, -600867},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.call(), row.expected) << row.name;
        // The rows share one path, so a file left by any of them would show here under that row's
        // name.
        EXPECT_FALSE(fileExists(path)) << row.name;
    }

    // An NV12 code over another picture format says so in the log.
    halvo::test::LogCapture log;
    Frame mislabelled;
    makePicture(&mislabelled, 11, AV_PIX_FMT_YUV420P, 16, 16, smooth);
    EXPECT_EQ(saveFrameAsImage(&mislabelled, path, 0), -600819);
    // The text must match the log message letter for letter, so the two can only change together.
    EXPECT_NE(log.take().find("snapshot failed unkonw format"), std::string::npos);
    EXPECT_FALSE(fileExists(path));
}

TEST(ImageWriterTest, FileFailures) {
    TempDir dir;
    Frame picture;
    makePicture(&picture, 13, AV_PIX_FMT_RGB24, 16, 16, smooth);
    for (int kind : {0, 1, 2, 3, 4}) {
        Frame raw;
        makeRaw(&raw, 23, 16, 16, std::string(256, 'r'), 16);
        // The parent folder is missing, so opening the file fails for every kind. Kind 1 gets a
        // makeRaw frame because the raw writer refuses the other sort.
        EXPECT_EQ(saveFrameAs(kind, kind == 1 ? &raw : &picture, dir.file("no/such/x"), 0), -600868) << kind;
    }
    // The thread's last error read as a file failure: a missing folder is
    // no full disk.
    EXPECT_EQ(std::fopen(dir.file("no/such/x").c_str(), "wb"), nullptr);
    // Reads the error left by the fopen above, so no other call that could fail may come between
    // them.
    EXPECT_EQ(fileErrorCode(), -600868);
    EXPECT_FALSE(isDiskFullError());

    // A 1 MB disk: every writer answers disk full and leaves nothing behind.
    auto run = halvo::test::runInMountNamespace([&] {
        // The steps in here report by number, since the outcome is read from run.result at the
        // end. 100, 101 and 102 mean that the setup failed: the mount, the filler or the older
        // pictures.
        if (!halvo::test::mountTmpfs(dir.path(), 1 << 20)) return 100;
        // Pictures written before, under the names written again below.
        for (int kind : {0, 1, 2, 3, 4}) {
            if (!halvo::test::writeWholeFile(dir.file("kept" + std::to_string(kind)), "older picture")) return 102;
        }
        // All but 8 KiB taken (each small picture holds a 4 KiB page), so
        // every image below runs out part way.
        const size_t filler = (1 << 20) - 8192 - 5 * 4096;
        // The disk has 256 pages of 4 KiB. The five older pictures take one each and the filler
        // 249, which leaves two. A change in the number of kept files must also change the 5 in
        // the sum.
        if (!halvo::test::writeWholeFile(dir.file("filler"), std::string(filler, 'f'))) return 101;
        Frame big;
        // Noise that hardly compresses: 196608 bytes of RGB stay far above the 8 KiB left, even as
        // JPEG or PNG.
        makePicture(&big, 13, AV_PIX_FMT_RGB24, 256, 256, [](int, int x, int y) {
            return static_cast<uint8_t>((x * 2654435761u + y * 40503u) >> 13);
        });
        Frame raw;
        makeRaw(&raw, 23, 256, 256, std::string(256 * 256, 'r'), 256);
        for (int kind : {0, 1, 2, 3, 4}) {
            const std::string path = dir.file("full" + std::to_string(kind));
            // -600865 is the full disk, as opposed to -600868 for other file errors; both the new
            // name and the existing one must give it.
            if (saveFrameAs(kind, kind == 1 ? &raw : &big, path, 2) != -600865) return 10 + kind;
            if (fileExists(path)) return 20 + kind;
            // A picture that could not be written again keeps the one before.
            const std::string kept = dir.file("kept" + std::to_string(kind));
            if (saveFrameAs(kind, kind == 1 ? &raw : &big, kept, 2) != -600865) return 10 + kind;
            // The old content must survive whole, so a writer may not empty the target before the
            // new picture is complete.
            if (halvo::test::readWholeFile(kept) != "older picture") return 30 + kind;
        }
        // A write of its own that finds the disk full leaves that error for
        // the thread.
        const std::string probe = dir.file("probe");
        FILE* file = std::fopen(probe.c_str(), "wb");
        if (!file) return 50;
        const std::string block(64 << 10, 'p');
        bool failed = false;
        for (int i = 0; i < 64 && !failed; ++i) {
            // The flush matters: fwrite may only fill the stream's buffer, and the full disk would
            // then show up later. 64 blocks of 64 KiB make 4 MiB, four times the disk, so the loop
            // is bound to hit the limit.
            failed = std::fwrite(block.data(), 1, block.size(), file) != block.size() || std::fflush(file) != 0;
        }
        // Must come before fclose and remove, which can replace the thread's last error.
        const bool full = failed && fileErrorCode() == -600865 && isDiskFullError();
        std::fclose(file);
        std::remove(probe.c_str());
        if (!full) return 50;
        // Nothing written part way stays beside them.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            names.push_back(entry.path().filename().string());
        }
        // A directory is listed in no fixed order, so the names are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        const std::vector<std::string> left = {"filler", "kept0", "kept1", "kept2", "kept3", "kept4"};
        // An exact match also catches leftovers under names this test does not know, such as a
        // writer's temporary file.
        if (names != left) return 40;
        return 0;
    });
    // Where the system does not allow a mount namespace the test is skipped, and run.result says
    // nothing; the checks above the namespace have run by then.
    if (!run.available) GTEST_SKIP() << "no mount namespace: " << run.why;
    EXPECT_EQ(run.result, 0) << "10+kind: not disk full; 20+kind: a partial file stayed; 30+kind: the picture "
                                "before was lost; 40: files left beside them; 50: a full disk not read as one";
}

}  // namespace
}  // namespace kmedia::codec
