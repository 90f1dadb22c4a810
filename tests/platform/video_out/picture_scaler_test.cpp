#include "platform/video_out/picture_scaler.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "tests/support/fixed_seed.h"

namespace {

using platform::video_out::PictureScaler;
using platform::video_out::PixelRect;

// Luma and chroma of the four quadrants (TL, TR, BL, BR) of the pattern.
constexpr std::array<std::array<uint8_t, 3>, 4> kQuadrantYuv = {{{81, 90, 240}, {145, 54, 34}, {41, 240, 110},
                                                                 {210, 16, 146}}};

struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// Four flat quadrants with a one-pixel black and white checkerboard in the
// middle eighth (grey on average, the worst case for skipped pixels).
FramePtr pattern(AVPixelFormat format, int width, int height) {
    FramePtr f(av_frame_alloc());
    f->format = format;
    f->width = width;
    f->height = height;
    if (av_frame_get_buffer(f.get(), 32) < 0) return nullptr;
    const auto* desc = av_pix_fmt_desc_get(format);
    auto inChecker = [&](int x, int y) {
        return std::abs(2 * x - width) < width / 8 && std::abs(2 * y - height) < height / 8;
    };
    for (int c = 0; c < desc->nb_components; ++c) {
        const bool chroma = c == 1 || c == 2;
        const int sx = chroma ? desc->log2_chroma_w : 0, sy = chroma ? desc->log2_chroma_h : 0;
        const int pw = AV_CEIL_RSHIFT(width, sx), ph = AV_CEIL_RSHIFT(height, sy);
        const int step = desc->comp[c].step;
        for (int y = 0; y < ph; ++y) {
            uint8_t* row = f->data[desc->comp[c].plane] + y * f->linesize[desc->comp[c].plane] + desc->comp[c].offset;
            for (int x = 0; x < pw; ++x) {
                const int lx = x << sx, ly = y << sy;
                const int q = (lx >= width / 2 ? 1 : 0) + (ly >= height / 2 ? 2 : 0);
                uint8_t v = kQuadrantYuv[q][c];
                if (inChecker(lx, ly)) v = c == 0 ? ((x + y) % 2 ? 235 : 16) : 128;
                row[x * step] = v;
            }
        }
    }
    return f;
}

// The BGR0 picture swscale's area filter makes of the same crop.
std::vector<uint8_t> reference(const AVFrame* f, const PixelRect& crop, int width, int height) {
    const auto* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
    const uint8_t* planes[4] = {};
    int strides[4] = {};
    for (int c = 0; c < desc->nb_components; ++c) {
        const int p = desc->comp[c].plane;
        if (planes[p]) continue;
        const bool chroma = c == 1 || c == 2;
        const int x = chroma ? crop.left >> desc->log2_chroma_w : crop.left;
        const int y = chroma ? crop.top >> desc->log2_chroma_h : crop.top;
        planes[p] = f->data[p] + y * f->linesize[p] + x * desc->comp[c].step;
        strides[p] = f->linesize[p];
    }
    SwsContext* context = sws_getContext(crop.width(), crop.height(), static_cast<AVPixelFormat>(f->format), width,
                                         height, AV_PIX_FMT_BGR0, SWS_AREA | SWS_ACCURATE_RND, nullptr, nullptr,
                                         nullptr);
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
    uint8_t* dst[4] = {out.data()};
    int dstStrides[4] = {width * 4};
    sws_scale(context, planes, strides, 0, crop.height(), dst, dstStrides);
    sws_freeContext(context);
    return out;
}

struct ScaleCase {
    const char* name;
    AVPixelFormat format;
    int sourceWidth, sourceHeight;
    PixelRect crop;  // empty: the whole picture
    int width, height;
};

TEST(PictureScaler, DownscalesMatchAnAreaFilterAndDoNotAlias) {
    const ScaleCase cases[] = {
        {"1080p to a third", AV_PIX_FMT_YUV420P, 1920, 1080, {}, 640, 360},
        {"1080p by 2.7 and 2.7", AV_PIX_FMT_YUV420P, 1920, 1080, {}, 700, 400},
        {"odd sizes, partial blocks", AV_PIX_FMT_YUV420P, 1001, 601, {}, 199, 119},
        {"odd crop", AV_PIX_FMT_YUV420P, 1920, 1080, {301, 97, 1633, 1001}, 333, 226},
        {"only one axis shrinks", AV_PIX_FMT_YUV420P, 1920, 1080, {}, 1280, 360},
        {"full-range 4:2:2", AV_PIX_FMT_YUVJ422P, 1280, 720, {}, 320, 180},
        {"4:4:4", AV_PIX_FMT_YUV444P, 1280, 720, {}, 427, 240},
        {"blocks wider than the largest", AV_PIX_FMT_YUV420P, 8192, 360, {}, 120, 180},
        {"interleaved chroma goes straight", AV_PIX_FMT_NV12, 1920, 1080, {}, 640, 360},
        {"no shrink below twice", AV_PIX_FMT_YUV420P, 640, 360, {}, 480, 270},
        {"odd width, no shrink", AV_PIX_FMT_YUV420P, 640, 360, {}, 631, 333},
        {"odd width, shrunk rows", AV_PIX_FMT_YUV420P, 640, 360, {}, 473, 177},
        {"odd width upscaled", AV_PIX_FMT_YUV420P, 640, 360, {}, 961, 540},
    };
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(c.name);
        FramePtr f = pattern(c.format, c.sourceWidth, c.sourceHeight);
        ASSERT_TRUE(f);
        const PixelRect crop = c.crop.width() > 0 ? c.crop : PixelRect{0, 0, c.sourceWidth, c.sourceHeight};
        const int stride = c.width * 4 + PictureScaler::kRowOverrun + 4;
        std::vector<uint8_t> out(static_cast<size_t>(stride) * c.height, 0xee);
        PictureScaler scaler;
        // Twice, so the second pass runs on the kept context and buffers.
        for (int pass = 0; pass < 2; ++pass)
            ASSERT_EQ(scaler.scaleInto(f.get(), crop, AV_PIX_FMT_BGR0, out.data(), stride, c.width, c.height), 0);
        // The reference crops where the scaler does: on whole chroma samples.
        const auto* desc = av_pix_fmt_desc_get(c.format);
        PixelRect aligned = crop;
        aligned.left = crop.left >> desc->log2_chroma_w << desc->log2_chroma_w;
        aligned.top = crop.top >> desc->log2_chroma_h << desc->log2_chroma_h;
        const std::vector<uint8_t> expected = reference(f.get(), aligned, c.width, c.height);

        // Pixels away from the edges between areas match closely; the
        // checkerboard shows as grey, not as black or white.
        double sum = 0;
        int far = 0;
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                for (int k = 0; k < 3; ++k) {
                    const int d = std::abs(out[y * stride + x * 4 + k] - expected[(y * c.width + x) * 4 + k]);
                    sum += d;
                    if (d > 24) ++far;
                }
            }
        }
        // Nothing lands beyond the room a destination leaves after its rows.
        for (int y = 0; y < c.height; ++y)
            for (int x = c.width * 4 + PictureScaler::kRowOverrun; x < stride; ++x)
                ASSERT_EQ(out[y * stride + x], 0xee) << "row " << y;
        const int samples = c.width * c.height * 3;
        EXPECT_LE(sum / samples, 3.0);
        // Packed RGB shares each chroma sample between a pair of pixels, so
        // a vertical colour edge inside a pair tints both of its columns: at
        // 199 columns those two are one per cent of the picture by themselves.
        EXPECT_LE(far, samples / 40);
        // Pictures of interleaved chroma go to swscale as they are.
        if (c.format != AV_PIX_FMT_NV12 && crop.width() == c.sourceWidth && crop.width() / c.width >= 2 &&
            crop.height() / c.height >= 2) {
            for (int y = c.height * 15 / 32; y < c.height * 17 / 32; ++y) {
                for (int x = c.width * 15 / 32; x < c.width * 17 / 32; ++x) {
                    for (int k = 0; k < 3; ++k) {
                        const int v = out[y * stride + x * 4 + k];
                        ASSERT_NEAR(v, 128, 24) << "checkerboard at " << x << "," << y;
                    }
                }
            }
        }
    }
}

TEST(PictureScaler, ShrinkPlaneAveragesEveryBlockRounded) {
    std::mt19937 random(halvo::test::testSeed());
    SCOPED_TRACE("seed " + std::to_string(halvo::test::testSeed()));
    struct {
        int width, height, blockWidth, blockHeight;
    } cases[] = {{48, 30, 3, 3},  {47, 29, 3, 3}, {33, 17, 2, 2},  {100, 9, 7, 1}, {5, 64, 1, 5},
                 {130, 70, 64, 64}, {17, 3, 4, 4}, {1, 1, 2, 2},   {200, 40, 4, 4}, {90, 20, 16, 1},
                 {64, 8, 2, 1},    {64, 9, 1, 2},  {300, 45, 17, 1}, {37, 8, 1, 2},  {101, 13, 1, 3},
                 {640, 360, 1, 2}, {640, 360, 2, 2}, {321, 181, 2, 2}, {95, 6, 2, 2},
                 {640, 360, 2, 3}, {321, 181, 2, 3}, {77, 10, 2, 4}, {640, 361, 2, 5}, {33, 11, 2, 5},
                 {640, 360, 4, 4}, {321, 181, 4, 4}, {319, 47, 4, 3}, {131, 30, 4, 8}, {70, 13, 4, 6},
                 {130, 11, 4, 5}, {67, 2, 4, 2}, {300, 14, 4, 7}, {64, 12, 2, 6}, {70, 14, 2, 7},
                 // Blocks 5 to 8 wide: four to a pass while a read stays in the row, then one at a time.
                 {1920, 14, 7, 7}, {961, 15, 7, 7}, {277, 64, 5, 64}, {83, 9, 6, 3}, {300, 64, 8, 32},
                 {45, 1, 5, 1}, {39, 16, 8, 8}, {58, 7, 7, 7}, {100, 3, 6, 8},
                 // Blocks 3 wide, from rows in the caches: sixteen to a pass, the last pass
                 // overlapping the one before; fewer than sixteen one at a time.
                 {640, 360, 3, 3}, {641, 17, 3, 8}, {95, 9, 3, 1}, {50, 12, 3, 4}, {96, 16, 3, 6},
                 {20, 7, 3, 7}, {1920, 24, 3, 5}, {146, 20, 3, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " by " + std::to_string(c.blockWidth) +
                     "x" + std::to_string(c.blockHeight));
        const int stride = c.width + 5;
        std::vector<uint8_t> plane(static_cast<size_t>(stride) * c.height);
        for (auto& p : plane) p = static_cast<uint8_t>(random());
        // The largest sums: white rows, and white columns in the others.
        for (int y = 0; y < c.height; y += 3)
            for (int x = 0; x < c.width; ++x) plane[y * stride + x] = 255;
        for (int y = 1; y < c.height; y += 3)
            for (int x = 0; x < c.width; x += 5) plane[y * stride + x] = 255;
        const int outWidth = (c.width + c.blockWidth - 1) / c.blockWidth;
        const int outHeight = (c.height + c.blockHeight - 1) / c.blockHeight;
        std::vector<uint8_t> out(static_cast<size_t>(outWidth) * outHeight);
        std::vector<uint16_t> sums(2 * c.width);
        for (const bool cached : {false, true}) {
            SCOPED_TRACE(cached ? "rows in the caches" : "rows from memory");
            std::fill(out.begin(), out.end(), 0xee);
            PictureScaler::shrinkPlane(plane.data(), stride, c.width, c.height, c.blockWidth, c.blockHeight,
                                       out.data(), outWidth, sums.data(), cached);
            for (int y = 0; y < outHeight; ++y) {
                for (int x = 0; x < outWidth; ++x) {
                    int sum = 0, count = 0;
                    for (int j = y * c.blockHeight; j < std::min(c.height, (y + 1) * c.blockHeight); ++j)
                        for (int i = x * c.blockWidth; i < std::min(c.width, (x + 1) * c.blockWidth); ++i, ++count)
                            sum += plane[j * stride + i];
                    ASSERT_EQ(out[y * outWidth + x], (sum + count / 2) / count) << "at " << x << "," << y;
                }
            }
        }
    }
}

// Sums whose mean lies exactly on a step, (sum + area / 2) a multiple of the
// area, in blocks wide enough for the four-block pass: a division by a
// rounded reciprocal lands just below the step there (28 in 5 x 11 came out
// 0, not 1).
TEST(PictureScaler, ShrinkPlaneMeansOnAStepRoundUp) {
    struct {
        int blockWidth, blockHeight, sum;
    } cases[] = {{5, 11, 28}, {5, 23, 58}, {5, 22, 55}, {7, 7, 25}, {8, 64, 256}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.blockWidth) + "x" + std::to_string(c.blockHeight) + " summing to " +
                     std::to_string(c.sum));
        const int blocks = 8, width = blocks * c.blockWidth, height = c.blockHeight;
        std::vector<uint8_t> plane(static_cast<size_t>(width) * height, 0);
        // Each block holds `sum` pixels of 1.
        for (int b = 0; b < blocks; ++b)
            for (int i = 0; i < c.sum; ++i) plane[(i / c.blockWidth) * width + b * c.blockWidth + i % c.blockWidth] = 1;
        std::vector<uint8_t> out(blocks, 0xee);
        std::vector<uint16_t> sums(2 * width);
        PictureScaler::shrinkPlane(plane.data(), width, width, height, c.blockWidth, c.blockHeight, out.data(), blocks,
                                   sums.data());
        const int area = c.blockWidth * c.blockHeight;
        for (int b = 0; b < blocks; ++b) EXPECT_EQ(out[b], (c.sum + area / 2) / area) << "block " << b;
    }
}

}  // namespace

namespace {

// Frames of one size drawn into one window reuse the scaling context, also
// for formats swscale works in under another name (a padding byte taken as
// alpha, full-range YUV); a new size or format builds a new one.
TEST(PictureScaler, KeepsItsContextWhileSizesAndFormatsStay) {
    struct {
        AVPixelFormat source, destination;
    } rows[] = {{AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGR0},  {AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGB0},
                {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_BGR0}, {AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA},
                {AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGB565LE}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(av_get_pix_fmt_name(row.source)) + " to " + av_get_pix_fmt_name(row.destination));
        const FramePtr frame = pattern(row.source, 640, 360);
        ASSERT_TRUE(frame);
        const PixelRect all{0, 0, 640, 360};
        PictureScaler scaler;
        std::vector<uint8_t> window(static_cast<size_t>(400) * 4 * 300 + PictureScaler::kRowOverrun);
        // Shrunk by blocks, straight, and at an odd width.
        for (const auto& size : {std::array<int, 2>{264, 154}, {353, 206}, {400, 300}}) {
            const int built = scaler.contextsBuilt();
            for (int i = 0; i < 3; ++i)
                ASSERT_EQ(scaler.scaleInto(frame.get(), all, row.destination, window.data(), 400 * 4, size[0], size[1]),
                          0);
            EXPECT_EQ(scaler.contextsBuilt(), built + 1) << size[0] << "x" << size[1];
        }
    }
}

}  // namespace
