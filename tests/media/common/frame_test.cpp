/*
 * Pins down how a Frame pairs its own properties with the AVFrame inside it. The format tests map
 * media codes to FFmpeg pixel or sample formats and back, with -1 where there is no match. The
 * remaining tests follow ownership: surfaces are shared between frames and counted as they die,
 * while a frame's own byte buffer outlives a plain release and goes with a full one. Moves,
 * self-moves and plane indexes out of range are covered as well.
 */
#include "media/common/frame.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using kmedia::Frame;

// The expected value is a plain int because it holds pixel formats in one table and sample formats
// in another, with -1 for no match in both.
struct CodeRow {
    int32_t code;
    int expected;
};

TEST(FrameFormatTable, MediaCodesMapByFFmpegNamesInRowOrder) {
    const CodeRow rows[] = {
        {10, AV_PIX_FMT_YUV420P},       {11, AV_PIX_FMT_NV12},
        {12, AV_PIX_FMT_ARGB},          {13, AV_PIX_FMT_RGB24},
        {14, AV_PIX_FMT_RGB565LE},      {15, AV_PIX_FMT_VIDEOTOOLBOX},
        {17, AV_PIX_FMT_BGR24},         {23, AV_PIX_FMT_GRAY8},
        {28, AV_PIX_FMT_GRAY16LE},      {29, AV_PIX_FMT_BAYER_RGGB8},
        {32, AV_PIX_FMT_BAYER_RGGB16LE}, {33, AV_PIX_FMT_BAYER_GBRG8},
        {36, AV_PIX_FMT_BAYER_GBRG16LE}, {37, AV_PIX_FMT_UYVY422},
        {38, AV_PIX_FMT_YUYV422},       {39, AV_PIX_FMT_BAYER_BGGR8},
        {44, AV_PIX_FMT_BAYER_BGGR16LE}, {45, AV_PIX_FMT_BAYER_GRBG8},
        {50, AV_PIX_FMT_BAYER_GRBG16LE},
        // No FFmpeg format: the hardware picture, raw camera layouts, unknown codes.
        {16, -1}, {24, -1}, {30, -1}, {42, -1}, {54, -1}, {26, -1}, {27, -1}, {-1, -1}, {99, -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(kmedia::mediaFormatToPixelFormat(row.code), row.expected);
    }
}

TEST(FrameFormatTable, PixelFormatsMapBackToTheFirstRow) {
    EXPECT_EQ(kmedia::pixelFormatToMediaFormat(AV_PIX_FMT_YUV420P), 10);
    // The full-range YUVJ420P shares code 10 with YUV420P, so the way back is not one to one: code
    // 10 gives YUV420P in the table above.
    EXPECT_EQ(kmedia::pixelFormatToMediaFormat(AV_PIX_FMT_YUVJ420P), 10);
    EXPECT_EQ(kmedia::pixelFormatToMediaFormat(AV_PIX_FMT_NV12), 11);
    EXPECT_EQ(kmedia::pixelFormatToMediaFormat(AV_PIX_FMT_BAYER_GRBG16LE), 50);
    EXPECT_EQ(kmedia::pixelFormatToMediaFormat(AV_PIX_FMT_NONE), -1);  // row 1
    EXPECT_EQ(kmedia::pixelFormatToMediaFormat(AV_PIX_FMT_YUV444P), -1);
}

TEST(FrameFormatTable, SetFormatFallsBackToTheAudioTable) {
    const CodeRow rows[] = {{10, AV_PIX_FMT_YUV420P}, {20, AV_SAMPLE_FMT_S16}, {21, AV_SAMPLE_FMT_FLTP},
                            {22, AV_SAMPLE_FMT_FLT},  {16, -1},               {99, -1}};
    // The frame keeps the code it was given even when FFmpeg has no format for it: 16 stays in the
    // frame's own field while the AVFrame gets -1.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        Frame f;
        f.setFormat(row.code);
        EXPECT_EQ(f.format, row.code);
        EXPECT_EQ(f.avFrame()->format, row.expected);
    }
}

// Counts its own destruction, so a test can tell when the last reference went. The counter is
// borrowed, so it has to outlive the frames; the tests declare it before them because locals are
// destroyed in reverse order.
struct FakeSurface : kmedia::Surface {
    explicit FakeSurface(int* released) : released(released) {}
    ~FakeSurface() override { ++*released; }
    int* released;
};

TEST(Frame, ConstructedWithDefaultProperties) {
    Frame f;
    EXPECT_EQ(f.format, -1);
    EXPECT_EQ(f.clockRate, 1);
    EXPECT_EQ(f.sideValue, 0);
    EXPECT_EQ(f.mark, 0);
    EXPECT_EQ(f.bufferSize, 0);
    EXPECT_EQ(f.time, 0);
    EXPECT_EQ(f.timeScale, 1);
    EXPECT_NE(f.avFrame(), nullptr);
    EXPECT_EQ(f.surface(), nullptr);
    EXPECT_EQ(f.surfaceLock(), nullptr);
}

TEST(Frame, CopyPropertiesTakesTheSurfaceAndTheHardwareLineSize) {
    int released = 0;
    Frame src;
    src.setFormat(kmedia::format::kHardware);
    src.clockRate = 90000;
    src.sideValue = 77;
    src.time = 1234;
    src.timeScale = 1000;
    src.aux = 5;
    // The line size is copied for the hardware format, code 16, and not for the software one
    // further down, where the destination must still read 0.
    src.setLineSize(0, 1088);
    src.setSurface(std::make_shared<FakeSurface>(&released));

    Frame dst;
    dst.copyProperties(src);
    EXPECT_EQ(dst.format, 16);
    EXPECT_EQ(dst.clockRate, 90000);
    EXPECT_EQ(dst.sideValue, 77);
    EXPECT_EQ(dst.time, 1234);
    EXPECT_EQ(dst.timeScale, 1000);
    EXPECT_EQ(dst.aux, 5);
    EXPECT_EQ(dst.lineSize(0), 1088);
    EXPECT_EQ(dst.surface(), src.surface());

    // A software picture's line size is the picture's own business.
    Frame soft;
    soft.setFormat(10);
    soft.setLineSize(0, 640);
    Frame other;
    other.copyProperties(soft);
    EXPECT_EQ(other.lineSize(0), 0);

    src.clearSurface();
    EXPECT_EQ(released, 0);  // dst still shares it
    dst.release(false);
    EXPECT_EQ(released, 1);
}

TEST(Frame, SetSurfaceKeepsTheHolderForTheSameSurface) {
    int released = 0;
    auto s = std::make_shared<FakeSurface>(&released);
    Frame f;
    f.setSurface(s);
    std::mutex* lock = f.surfaceLock();
    f.setSurface(s);
    EXPECT_EQ(f.surfaceLock(), lock);
    f.setSurface(std::make_shared<FakeSurface>(&released));
    // The local pointer is the last owner of the first surface once the frame has taken the second
    // one. Without this reset the count would still be 0.
    s.reset();
    EXPECT_EQ(released, 1);
}

TEST(Frame, MoveTakesTheReferencesAndResetsTheSource) {
    Frame src;
    ASSERT_TRUE(src.resizeBuffer(100));
    src.setFormat(20);
    src.time = 9;
    uint8_t* data = src.avFrame()->data[0];
    Frame dst;
    dst = std::move(src);
    EXPECT_EQ(dst.avFrame()->data[0], data);
    EXPECT_EQ(dst.bufferSize, 100);
    EXPECT_EQ(dst.time, 9);
    EXPECT_EQ(src.format, -1);
    EXPECT_EQ(src.bufferSize, 0);
    EXPECT_EQ(src.avFrame()->buf[0], nullptr);
    // The move goes through an alias so that source and target are the same object. An assignment
    // that released its target first would lose the buffer here.
    Frame& self = dst;
    dst = std::move(self);
    EXPECT_EQ(dst.avFrame()->data[0], data);
}

TEST(Frame, ResizeBufferGrowsKeepsAndDrops) {
    Frame f;
    ASSERT_TRUE(f.resizeBuffer(16));
    EXPECT_EQ(f.bufferSize, 16);
    ASSERT_NE(f.avFrame()->data[0], nullptr);
    f.avFrame()->data[0][0] = 0x5A;
    ASSERT_TRUE(f.resizeBuffer(4096));
    EXPECT_EQ(f.avFrame()->data[0][0], 0x5A);  // realloc keeps the bytes
    f.release(false);                          // an own buffer survives release
    EXPECT_EQ(f.bufferSize, 4096);
    EXPECT_NE(f.avFrame()->data[0], nullptr);
    // A negative size is treated like 0: the call succeeds and the buffer is dropped.
    ASSERT_TRUE(f.resizeBuffer(-3));
    EXPECT_EQ(f.bufferSize, 0);
    EXPECT_EQ(f.avFrame()->data[0], nullptr);
    ASSERT_TRUE(f.resizeBuffer(8));
    f.release(true);
    EXPECT_EQ(f.bufferSize, 0);
    EXPECT_EQ(f.avFrame()->buf[0], nullptr);
}

TEST(Frame, LineSizeOutsideThePlanesReadsZero) {
    Frame f;
    // Planes run from 0 to 7. Index 8 and -1 are ignored when written and read as 0, so a caller's
    // bad index doesn't reach the AVFrame's array.
    f.setLineSize(7, 3);
    f.setLineSize(8, 4);
    f.setLineSize(-1, 4);
    EXPECT_EQ(f.lineSize(7), 3);
    EXPECT_EQ(f.lineSize(8), 0);
    EXPECT_EQ(f.lineSize(-1), 0);
    f.setFormat(20);
    EXPECT_EQ(f.bytesPerSample(), 2);
}

}  // namespace
