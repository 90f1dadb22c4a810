#include "platform/video_out/picture_scaler.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define HALVO_BYTE_SHUFFLES 1
#endif

namespace platform::video_out {

PictureScaler::~PictureScaler() { sws_freeContext(context_); }

int32_t PictureScaler::scaleInto(const AVFrame* picture, const PixelRect& crop, AVPixelFormat format,
                                 uint8_t* destination, int32_t stride, int32_t width, int32_t height) {
    if (!picture || !destination || width <= 0 || height <= 0) return -1;
    const auto* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture->format));
    if (!desc || (desc->flags & AV_PIX_FMT_FLAG_HWACCEL)) return -1;
    // Crops start on whole chroma samples.
    const int32_t alignX = 1 << desc->log2_chroma_w;
    const int32_t alignY = 1 << desc->log2_chroma_h;
    const int32_t left = std::clamp(crop.left, 0, picture->width) / alignX * alignX;
    const int32_t top = std::clamp(crop.top, 0, picture->height) / alignY * alignY;
    const int32_t right = std::clamp(crop.right, 0, picture->width);
    const int32_t bottom = std::clamp(crop.bottom, 0, picture->height);
    if (right - left <= 0 || bottom - top <= 0) return -1;

    const int32_t cropWidth = right - left;
    const int32_t cropHeight = bottom - top;
    // Whole blocks that still leave at least the destination's size.
    const int32_t blockWidth = std::min(cropWidth / width, kLargestBlock);
    const int32_t blockHeight = std::min(cropHeight / height, kLargestBlock);
    const uint8_t* planes[4] = {};
    int strides[4] = {};
    int32_t sourceWidth = cropWidth, sourceHeight = cropHeight;
    bool shrunk = false;
    if (blockWidth >= 2 || blockHeight >= 2) {
        // The decoder may have averaged the picture already, as it finished
        // its rows; asking tells it what to average the next ones by.
        const ShrinkRequest request{picture->width,
                                    picture->height,
                                    picture->format,
                                    left,
                                    top,
                                    cropWidth,
                                    cropHeight,
                                    std::max(blockWidth, 1),
                                    std::max(blockHeight, 1)};
        ShrunkPlanes ahead;
        const ShrunkPlanes* from = nullptr;
        if (BandShrinker::lookUp(picture, request, &ahead)) {
            from = &ahead;
        } else if (shrink(picture, left, top, cropWidth, cropHeight, request.blockWidth, request.blockHeight)) {
            from = &shrunk_;
        }
        if (from) {
            shrunk = true;
            for (int p = 0; p < 4; ++p) {
                planes[p] = from->planes[p];
                strides[p] = from->strides[p];
            }
            sourceWidth = from->width;
            sourceHeight = from->height;
        }
    }
    if (!shrunk) {
        for (int c = 0; c < desc->nb_components; ++c) {
            const int plane = desc->comp[c].plane;
            if (planes[plane]) continue;
            const bool chroma = (c == 1 || c == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
            const int32_t x = chroma ? left >> desc->log2_chroma_w : left;
            const int32_t y = chroma ? top >> desc->log2_chroma_h : top;
            planes[plane] = picture->data[plane] + static_cast<ptrdiff_t>(y) * picture->linesize[plane] +
                            static_cast<ptrdiff_t>(x) * desc->comp[c].step;
            strides[plane] = picture->linesize[plane];
        }
    }
    // swscale takes an odd width of packed RGB through its full-chroma path,
    // about four times the cost of an even one. An odd width is drawn as the
    // left part of the next even width, from a source wider by the columns
    // one destination column covers (the picture's own beyond the crop where
    // it has them, else copies of the last), so every column shown keeps its
    // place within half a source column; the extra column lands in the room
    // each row leaves after it.
    const auto* outDesc = av_pix_fmt_desc_get(format);
    int32_t scaledWidth = width;
    if ((width & 1) && outDesc && (outDesc->flags & AV_PIX_FMT_FLAG_RGB) &&
        !(outDesc->flags & AV_PIX_FMT_FLAG_PLANAR) && hasBytePlanes(desc)) {
        const int32_t extra = std::max(1, (sourceWidth + width / 2) / width);
        if (shrunk || right + extra > picture->width) widen(desc, planes, strides, sourceWidth, sourceHeight, extra);
        sourceWidth += extra;
        scaledWidth = width + 1;
    }
    // The context is kept by what was asked of it. swscale's own cache
    // compares against the formats it works in, which differ from those
    // asked for (an unused alpha byte, full-range YUV): a window of packed
    // RGB with a padding byte, as X servers give, rebuilt the whole context
    // and its filters for every frame.
    const ContextKey key{sourceWidth, sourceHeight, picture->format, scaledWidth, height, format};
    if (!context_ || !(key == contextKey_)) {
        sws_freeContext(context_);
        context_ = sws_getContext(sourceWidth, sourceHeight, static_cast<AVPixelFormat>(picture->format), scaledWidth,
                                  height, format, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
        if (!context_) return -1;
        contextKey_ = key;
        ++contextsBuilt_;
    }
    uint8_t* out[4] = {destination, nullptr, nullptr, nullptr};
    int outStrides[4] = {stride, 0, 0, 0};
    return sws_scale(context_, planes, strides, 0, sourceHeight, out, outStrides) == height ? 0 : -1;
}

bool PictureScaler::hasBytePlanes(const AVPixFmtDescriptor* desc) {
    // 8-bit planar YUV, one component per plane.
    if (!desc || !(desc->flags & AV_PIX_FMT_FLAG_PLANAR) ||
        (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) || desc->nb_components > 4)
        return false;
    for (int c = 0; c < desc->nb_components; ++c) {
        if (desc->comp[c].depth != 8 || desc->comp[c].step != 1 || desc->comp[c].shift != 0 ||
            desc->comp[c].offset != 0 || desc->comp[c].plane != c)
            return false;
    }
    return true;
}

void PictureScaler::widen(const AVPixFmtDescriptor* desc, const uint8_t* planes[4], int strides[4], int32_t width,
                          int32_t height, int32_t extra) {
    int32_t widths[4] = {}, wider[4] = {}, heights[4] = {};
    size_t bytes = 0;
    for (int c = 0; c < desc->nb_components; ++c) {
        const bool chroma = c == 1 || c == 2;
        const int sx = chroma ? desc->log2_chroma_w : 0, sy = chroma ? desc->log2_chroma_h : 0;
        widths[c] = AV_CEIL_RSHIFT(width, sx);
        wider[c] = AV_CEIL_RSHIFT(width + extra, sx);
        heights[c] = AV_CEIL_RSHIFT(height, sy);
        bytes += static_cast<size_t>((wider[c] + 63) & ~63) * heights[c];
    }
    if (wide_.size() < bytes + 64) wide_.resize(bytes + 64);
    uint8_t* next = wide_.data() + (64 - reinterpret_cast<uintptr_t>(wide_.data()) % 64) % 64;
    for (int c = 0; c < desc->nb_components; ++c) {
        const int32_t wideStride = (wider[c] + 63) & ~63;
        for (int32_t y = 0; y < heights[c]; ++y) {
            const uint8_t* from = planes[c] + static_cast<ptrdiff_t>(y) * strides[c];
            uint8_t* to = next + static_cast<ptrdiff_t>(y) * wideStride;
            std::memcpy(to, from, static_cast<size_t>(widths[c]));
            std::memset(to + widths[c], from[widths[c] - 1], static_cast<size_t>(wider[c] - widths[c]));
        }
        planes[c] = next;
        strides[c] = wideStride;
        next += static_cast<size_t>(wideStride) * heights[c];
    }
}

bool PictureScaler::shrink(const AVFrame* picture, int32_t left, int32_t top, int32_t width, int32_t height,
                           int32_t blockWidth, int32_t blockHeight) {
    const auto* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture->format));
    if (!hasBytePlanes(desc)) return false;
    shrunk_ = ShrunkPlanes{};
    shrunk_.width = (width + blockWidth - 1) / blockWidth;
    shrunk_.height = (height + blockHeight - 1) / blockHeight;
    // Each plane's area and shrunk size; a shrunk chroma plane has the size
    // the shrunk picture's chroma needs, as ceil(ceil(a / 2) / k) = ceil(ceil(a / k) / 2).
    struct PlaneArea {
        int32_t x, y, width, height, smallWidth, smallHeight;
    } areas[4];
    size_t bytes = 0;
    for (int c = 0; c < desc->nb_components; ++c) {
        const bool chroma = c == 1 || c == 2;
        const int sx = chroma ? desc->log2_chroma_w : 0, sy = chroma ? desc->log2_chroma_h : 0;
        PlaneArea& a = areas[c];
        a.x = left >> sx;
        a.y = top >> sy;
        a.width = AV_CEIL_RSHIFT(width, sx);
        a.height = AV_CEIL_RSHIFT(height, sy);
        a.smallWidth = AV_CEIL_RSHIFT(shrunk_.width, sx);
        a.smallHeight = AV_CEIL_RSHIFT(shrunk_.height, sy);
        shrunk_.strides[c] = (a.smallWidth + 63) & ~63;
        bytes += static_cast<size_t>(shrunk_.strides[c]) * a.smallHeight;
    }
    if (small_.size() < bytes + 64) small_.resize(bytes + 64);
    if (sums_.size() < 2 * static_cast<size_t>(width)) sums_.resize(2 * static_cast<size_t>(width));
    uint8_t* next = small_.data() + (64 - reinterpret_cast<uintptr_t>(small_.data()) % 64) % 64;
    for (int c = 0; c < desc->nb_components; ++c) {
        const PlaneArea& a = areas[c];
        shrunk_.planes[c] = next;
        shrinkPlane(picture->data[c] + static_cast<ptrdiff_t>(a.y) * picture->linesize[c] + a.x, picture->linesize[c],
                    a.width, a.height, blockWidth, blockHeight, next, shrunk_.strides[c], sums_.data());
        next += static_cast<size_t>(shrunk_.strides[c]) * a.smallHeight;
    }
    return true;
}

namespace {

// Column sums of `rows` rows of a plane, a row at a time so that each row
// is read as one stream.
void sumColumns(const uint8_t* row, ptrdiff_t stride, int32_t rows, int32_t width, uint16_t* sums) {
    for (int32_t r = 0; r < rows; ++r, row += stride) {
        int32_t x = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        for (; x + 16 <= width; x += 16) {
            const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
            __m128i low = _mm_unpacklo_epi8(pixels, zero);
            __m128i high = _mm_unpackhi_epi8(pixels, zero);
            if (r > 0) {
                low = _mm_add_epi16(low, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + x)));
                high = _mm_add_epi16(high, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + x + 8)));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + x), low);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + x + 8), high);
        }
#endif
        for (; x < width; ++x) sums[x] = static_cast<uint16_t>((r > 0 ? sums[x] : 0) + row[x]);
    }
}

// Division by a block's pixel count, rounded as (sum + count / 2) / count,
// in one multiply: by ceil(2^40 / count), exact for every sum of blocks of up
// to kLargestBlock x kLargestBlock pixels. (Rounding sum x round(2^32 /
// count) instead missed ties: a 4 x 7 block summing to 14 mod 28 came out
// one low.)
struct Divisor {
    uint64_t reciprocal;
    uint32_t half;
};

inline uint8_t average(uint32_t sum, const Divisor& divisor) {
    return static_cast<uint8_t>(((uint64_t{sum} + divisor.half) * divisor.reciprocal) >> 40);
}

inline Divisor reciprocalOf(uint32_t count) {
    return {((uint64_t{1} << 40) + count - 1) / count, count / 2};
}

// The averages of the first of `blocks` blocks of `blockWidth` columns of
// sums, each over `area` pixels, into `out`; answers how many it wrote (the
// rest are left to the caller). Only blocks of 2..16 pixels, where a 16-bit multiply by
// ceil(2^16 / area) rounds every sum exactly as (sum + area / 2) / area.
#if defined(__SSE2__)
// Window sums of `Width` columns at x .. x + 7, averaged.
template <int Width>
inline __m128i windowAverages(const uint16_t* sums, __m128i half, __m128i reciprocal) {
    __m128i sum = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums));
    for (int i = 1; i < Width; ++i) sum = _mm_add_epi16(sum, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + i)));
    return _mm_mulhi_epu16(_mm_add_epi16(sum, half), reciprocal);
}
#endif

int32_t averageSmallBlocks(const uint16_t* sums, uint16_t* scratch, int32_t blocks, int32_t blockWidth, int32_t area,
                           uint8_t* out) {
#if defined(__SSE2__)
    if (area < 2 || area > 16 || blockWidth > 16) return 0;
    const int32_t columns = blocks * blockWidth;
    const __m128i half = _mm_set1_epi16(static_cast<int16_t>(area / 2));
    const __m128i reciprocal = _mm_set1_epi16(static_cast<int16_t>((65536 + area - 1) / area));
    int32_t x = 0;
    if (blockWidth == 2) {
        // Eight blocks from 16 columns: the even lanes of two vectors.
        const __m128i low = _mm_set1_epi32(0xffff);
        for (; x + 17 <= columns; x += 16) {
            const __m128i a = _mm_and_si128(windowAverages<2>(sums + x, half, reciprocal), low);
            const __m128i b = _mm_and_si128(windowAverages<2>(sums + x + 8, half, reciprocal), low);
            const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_setzero_si128());
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x / 2), bytes);
        }
        return x / 2;
    }
    if (blockWidth == 3) {
        // Eight blocks from 24 columns: lanes 0, 3, 6 | 1, 4, 7 | 2, 5.
        for (; x + 26 <= columns; x += 24) {
            const __m128i a = windowAverages<3>(sums + x, half, reciprocal);
            const __m128i b = windowAverages<3>(sums + x + 8, half, reciprocal);
            const __m128i c = windowAverages<3>(sums + x + 16, half, reciprocal);
            uint8_t* o = out + x / 3;
            o[0] = static_cast<uint8_t>(_mm_extract_epi16(a, 0));
            o[1] = static_cast<uint8_t>(_mm_extract_epi16(a, 3));
            o[2] = static_cast<uint8_t>(_mm_extract_epi16(a, 6));
            o[3] = static_cast<uint8_t>(_mm_extract_epi16(b, 1));
            o[4] = static_cast<uint8_t>(_mm_extract_epi16(b, 4));
            o[5] = static_cast<uint8_t>(_mm_extract_epi16(b, 7));
            o[6] = static_cast<uint8_t>(_mm_extract_epi16(c, 2));
            o[7] = static_cast<uint8_t>(_mm_extract_epi16(c, 5));
        }
        return x / 3;
    }
    if (blockWidth == 1) {
        // Each column is its own block: the averages go straight out as bytes.
        for (; x + 8 <= columns; x += 8) {
            const __m128i sum = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + x));
            const __m128i averages = _mm_mulhi_epu16(_mm_add_epi16(sum, half), reciprocal);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(averages, averages));
        }
        return x;
    }
    // Any other width: the window average at every column, then every
    // blockWidth-th of them.
    for (; x + 8 + blockWidth - 1 <= columns; x += 8) {
        __m128i sum = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + x));
        for (int32_t i = 1; i < blockWidth; ++i)
            sum = _mm_add_epi16(sum, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + x + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(scratch + x),
                         _mm_mulhi_epu16(_mm_add_epi16(sum, half), reciprocal));
    }
    const int32_t done = (x + blockWidth - 1) / blockWidth;  // blocks whose start column got its window
    for (int32_t b = 0; b < done; ++b) out[b] = static_cast<uint8_t>(scratch[b * blockWidth]);
    return done;
#else
    (void)sums, (void)scratch, (void)blocks, (void)blockWidth, (void)area, (void)out;
    return 0;
#endif
}

// The rounded means of two rows, column by column.
void halveRows(const uint8_t* row, ptrdiff_t stride, int32_t width, uint8_t* out) {
    const uint8_t* next = row + stride;
    int32_t x = 0;
#if defined(__SSE2__)
    for (; x + 16 <= width; x += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(next + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_avg_epu8(a, b));
    }
#endif
    for (; x < width; ++x) out[x] = static_cast<uint8_t>((row[x] + next[x] + 1) >> 1);
}

// The rounded means of the blocks `BlockWidth` wide and `rows` high from
// block `first` on, one at a time, and of the last, narrower block a width
// that is no multiple of BlockWidth leaves: what the fast passes below
// leave at a row's end. The width is a constant so that each block's
// columns add up unrolled: a narrow plane's tail is a good part of its row.
template <int32_t BlockWidth>
void averageBlocksFrom(const uint8_t* row, ptrdiff_t stride, int32_t rows, int32_t width, int32_t first,
                       uint8_t* out) {
    constexpr int32_t blockWidth = BlockWidth;
    const int32_t blocks = width / blockWidth;
    const int32_t area = blockWidth * rows;
    for (int32_t b = first; b < blocks; ++b) {
        int32_t sum = 0;
        for (int32_t r = 0; r < rows; ++r) {
            const uint8_t* p = row + r * stride + blockWidth * b;
            for (int32_t i = 0; i < blockWidth; ++i) sum += p[i];
        }
        out[b] = static_cast<uint8_t>((sum + area / 2) / area);
    }
    const int32_t last = width - blockWidth * blocks;
    if (last > 0) {
        int32_t sum = 0;
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t i = 0; i < last; ++i) sum += row[r * stride + blockWidth * blocks + i];
        const int32_t count = last * rows;
        out[blocks] = static_cast<uint8_t>((sum + count / 2) / count);
    }
}

// The rounded means of the blocks two columns wide and `rows` (2 to 5)
// high, (sum + area / 2) / area, and of an odd width's last column,
// (sum + rows / 2) / rows: what the sums and reciprocals give for them,
// read once with no column sums stored between. The most common shrinks (a
// picture shown at about half or a third of its height, the 16- and
// 64-window grids') spent half their time storing and reloading those sums.
// For these areas the 16-bit reciprocal below rounds every sum exactly.
void averagePairsOfRows(const uint8_t* row, ptrdiff_t stride, int32_t rows, int32_t width, uint8_t* out) {
    int32_t b = 0;
#if defined(__SSE2__)
    const int32_t area = 2 * rows;
    const __m128i low = _mm_set1_epi16(0x00ff);
    const __m128i half = _mm_set1_epi16(static_cast<int16_t>(area / 2));
    const __m128i reciprocal = _mm_set1_epi16(static_cast<int16_t>((65536 + area - 1) / area));
    // The sums of each pair of neighbouring bytes, as eight 16-bit lanes.
    auto pairs = [low](const uint8_t* at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        return _mm_add_epi16(_mm_and_si128(v, low), _mm_srli_epi16(v, 8));
    };
    for (; 2 * b + 32 <= width; b += 16) {
        const uint8_t* a = row + 2 * b;
        __m128i first = pairs(a);
        __m128i second = pairs(a + 16);
        for (int32_t r = 1; r < rows; ++r) {
            const uint8_t* c = a + r * stride;
            first = _mm_add_epi16(first, pairs(c));
            second = _mm_add_epi16(second, pairs(c + 16));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + b),
                         _mm_packus_epi16(_mm_mulhi_epu16(_mm_add_epi16(first, half), reciprocal),
                                          _mm_mulhi_epu16(_mm_add_epi16(second, half), reciprocal)));
    }
#endif
    averageBlocksFrom<2>(row, stride, rows, width, b, out);
}

// Whether blocks four columns wide and `rows` high are averaged straight
// from their rows: the areas whose 16-bit reciprocal rounds every sum of
// theirs exactly.
bool averagesQuadsOfRows(int32_t rows) { return (rows >= 1 && rows <= 6) || rows == 8; }

// The rounded means of the blocks four columns wide and `rows` high (see
// averagesQuadsOfRows), and of the last, narrower block a width that is no
// multiple of four leaves: the pairs of each row are summed as in
// averagePairsOfRows, the rows added up and neighbouring pair sums added
// into the blocks' sums, all in registers. The 64-window grid shows a
// 640x360 picture in 131x76, shrunk by blocks of 4 x 4; through the column
// sums each block cost as much again in stores and reloads.
void averageQuadsOfRows(const uint8_t* row, ptrdiff_t stride, int32_t rows, int32_t width, uint8_t* out) {
    int32_t b = 0;
#if defined(__SSE2__)
    const int32_t area = 4 * rows;
    const __m128i low = _mm_set1_epi16(0x00ff);
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i half = _mm_set1_epi16(static_cast<int16_t>(area / 2));
    const __m128i reciprocal = _mm_set1_epi16(static_cast<int16_t>((65536 + area - 1) / area));
    auto pairs = [low](const uint8_t* at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        return _mm_add_epi16(_mm_and_si128(v, low), _mm_srli_epi16(v, 8));
    };
    // Sixteen blocks from 64 columns; a pair sum of eight rows stays below
    // 2^15, so the signed pair-adding multiply takes it.
    for (; 4 * b + 64 <= width; b += 16) {
        const uint8_t* a = row + 4 * b;
        __m128i p0 = pairs(a), p1 = pairs(a + 16), p2 = pairs(a + 32), p3 = pairs(a + 48);
        for (int32_t r = 1; r < rows; ++r) {
            const uint8_t* c = a + r * stride;
            p0 = _mm_add_epi16(p0, pairs(c));
            p1 = _mm_add_epi16(p1, pairs(c + 16));
            p2 = _mm_add_epi16(p2, pairs(c + 32));
            p3 = _mm_add_epi16(p3, pairs(c + 48));
        }
        // Block sums are at most 32 x 255: they keep their values as 16 bits.
        const __m128i first = _mm_packs_epi32(_mm_madd_epi16(p0, ones), _mm_madd_epi16(p1, ones));
        const __m128i second = _mm_packs_epi32(_mm_madd_epi16(p2, ones), _mm_madd_epi16(p3, ones));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + b),
                         _mm_packus_epi16(_mm_mulhi_epu16(_mm_add_epi16(first, half), reciprocal),
                                          _mm_mulhi_epu16(_mm_add_epi16(second, half), reciprocal)));
    }
#endif
    averageBlocksFrom<4>(row, stride, rows, width, b, out);
}
#if defined(HALVO_BYTE_SHUFFLES)
// Whether the processor shuffles bytes (SSSE3); the build assumes only SSE2.
bool shufflesBytes() {
    static const bool answer = __builtin_cpu_supports("ssse3");
    return answer;
}

// The rounded means of blocks `blockWidth` (2 to 8) columns wide and `rows`
// high, (sum + area / 2) / area, from the first block on for as long as a
// 16-byte read at the third block of the next four stays inside the row;
// answers how many it wrote. Each read takes two blocks: a byte shuffle
// spreads them over the two halves of a register, zero-padded to eight
// bytes, and the sum of absolute differences against zero adds each half
// up. The sums of all rows stay in registers, where the column-sum path
// stored and reloaded them for every row and then added each block's
// columns one at a time. The division is exact in floats: for
// x = sum + area / 2 below 2^22, x * (1 / area) + 1 / (2 area) lands in
// [q, q + 1) for q = x / area.
__attribute__((target("ssse3"))) int32_t averageNarrowBlocks(const uint8_t* row, ptrdiff_t stride, int32_t rows,
                                                             int32_t width, int32_t blockWidth, uint8_t* out) {
    alignas(16) int8_t order[16];
    for (int i = 0; i < 8; ++i) {
        order[i] = static_cast<int8_t>(i < blockWidth ? i : -1);
        order[8 + i] = static_cast<int8_t>(i < blockWidth ? blockWidth + i : -1);
    }
    const __m128i spread = _mm_load_si128(reinterpret_cast<const __m128i*>(order));
    const __m128i zero = _mm_setzero_si128();
    const int32_t area = blockWidth * rows;
    const __m128i half = _mm_set1_epi32(area / 2);
    const __m128 inverse = _mm_set1_ps(1.0f / static_cast<float>(area));
    const __m128 nudge = _mm_set1_ps(0.5f / static_cast<float>(area));
    const int32_t blocks = width / blockWidth;
    int32_t b = 0;
    for (; b + 4 <= blocks && blockWidth * (b + 2) + 16 <= width; b += 4) {
        const uint8_t* a = row + static_cast<ptrdiff_t>(blockWidth) * b;
        const uint8_t* c = a + 2 * blockWidth;
        __m128i first = zero, second = zero;
        for (int32_t r = 0; r < rows; ++r, a += stride, c += stride) {
            const __m128i p = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)), spread);
            const __m128i q = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c)), spread);
            first = _mm_add_epi64(first, _mm_sad_epu8(p, zero));
            second = _mm_add_epi64(second, _mm_sad_epu8(q, zero));
        }
        // The four sums sit in 32-bit lanes 0 and 2 of the two registers.
        const __m128i sums = _mm_unpacklo_epi64(_mm_shuffle_epi32(first, _MM_SHUFFLE(3, 1, 2, 0)),
                                                _mm_shuffle_epi32(second, _MM_SHUFFLE(3, 1, 2, 0)));
        const __m128 x = _mm_cvtepi32_ps(_mm_add_epi32(sums, half));
        const __m128i means = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(x, inverse), nudge));
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(means, zero), zero);
        const int32_t four = _mm_cvtsi128_si32(bytes);
        std::memcpy(out + b, &four, sizeof four);
    }
    return b;
}

// Sixteen blocks from the 48 columns at `at`: the sums starting at columns
// 0, 3 .. 15 of the first 16, 18 .. 30 of the next and 33 .. 45 of the last.
__attribute__((target("ssse3"))) inline void averageSixteenTriples(const uint8_t* at, ptrdiff_t stride,
                                                                   int32_t rows, __m128i half, __m128i reciprocal,
                                                                   uint8_t* out) {
    const __m128i zero = _mm_setzero_si128();
    // Written out, not as arrays, so that the sums stay in registers.
    __m128i v0 = zero, v1 = zero, v2 = zero, v3 = zero, v4 = zero, v5 = zero;
    for (int32_t r = 0; r < rows; ++r, at += stride) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 32));
        v0 = _mm_add_epi16(v0, _mm_unpacklo_epi8(a, zero));
        v1 = _mm_add_epi16(v1, _mm_unpackhi_epi8(a, zero));
        v2 = _mm_add_epi16(v2, _mm_unpacklo_epi8(b, zero));
        v3 = _mm_add_epi16(v3, _mm_unpackhi_epi8(b, zero));
        v4 = _mm_add_epi16(v4, _mm_unpacklo_epi8(c, zero));
        v5 = _mm_add_epi16(v5, _mm_unpackhi_epi8(c, zero));
    }
    // Each column's sum with the next two's; the last register's upper
    // lanes start no block, so nothing need follow it.
    auto means = [half, reciprocal](__m128i v, __m128i after) __attribute__((target("ssse3"))) {
        const __m128i sum =
            _mm_add_epi16(v, _mm_add_epi16(_mm_alignr_epi8(after, v, 2), _mm_alignr_epi8(after, v, 4)));
        return _mm_mulhi_epu16(_mm_add_epi16(sum, half), reciprocal);
    };
    const __m128i first = _mm_packus_epi16(means(v0, v1), means(v1, v2));
    const __m128i second = _mm_packus_epi16(means(v2, v3), means(v3, v4));
    const __m128i third = _mm_packus_epi16(means(v4, v5), means(v5, zero));
    const __m128i pickFirst = _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i pickSecond = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1);
    const __m128i pickThird = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13);
    const __m128i picked = _mm_or_si128(
        _mm_or_si128(_mm_shuffle_epi8(first, pickFirst), _mm_shuffle_epi8(second, pickSecond)),
        _mm_shuffle_epi8(third, pickThird));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), picked);
}

// The rounded means of blocks three columns wide and `rows` (1 to 8) high,
// and of the last, narrower block a width that is no multiple of three
// leaves. The rows' columns add up in 16-bit lanes, neighbouring columns
// are added in by shifting across registers and every third sum is picked
// out by byte shuffles, all in registers; the last sixteen blocks end at
// the last whole block, overlapping the ones before, so only the narrower
// block is left to add up one pixel at a time. On rows straight from the
// decoder's caches it takes 55% less time than the column sums (640x360
// pictures in the 36-window grid, blocks of 3 x 3); on rows from memory,
// read as three streams, 10-20% more. For these areas the 16-bit
// reciprocal rounds every sum exactly (checked for every sum).
__attribute__((target("ssse3"))) void averageTriples(const uint8_t* row, ptrdiff_t stride, int32_t rows,
                                                     int32_t width, uint8_t* out) {
    const int32_t area = 3 * rows;
    const __m128i half = _mm_set1_epi16(static_cast<int16_t>(area / 2));
    const __m128i reciprocal = _mm_set1_epi16(static_cast<int16_t>((65536 + area - 1) / area));
    const int32_t blocks = width / 3;
    if (blocks < 16) {
        averageBlocksFrom<3>(row, stride, rows, width, 0, out);
        return;
    }
    for (int32_t b = 0; b + 16 <= blocks; b += 16)
        averageSixteenTriples(row + 3 * b, stride, rows, half, reciprocal, out + b);
    if (blocks % 16)
        averageSixteenTriples(row + 3 * (blocks - 16), stride, rows, half, reciprocal, out + blocks - 16);
    averageBlocksFrom<3>(row, stride, rows, width, blocks, out);
}

bool averageTriplesOfRows(const uint8_t* row, ptrdiff_t stride, int32_t rows, int32_t width, uint8_t* out) {
    if (rows < 1 || rows > 8 || !shufflesBytes()) return false;
    averageTriples(row, stride, rows, width, out);
    return true;
}

// averageNarrowBlocks for a band of rows, the blocks it leaves and the
// last, narrower block of a width that is no multiple of blockWidth
// averaged one at a time; false where bytes cannot be shuffled, and for
// blocks narrower than five. Measured on decoded pictures long out of the
// caches, as a window draws them, blocks 5 to 8 wide took 20-28% less time
// than through the column sums (1080p pictures in 16 windows shrink by 7 x
// 7); narrower ones fill too little of each read, and the column sums,
// reading a plane as one stream, did them as fast.
bool averageNarrowBlocksOfRows(const uint8_t* row, ptrdiff_t stride, int32_t rows, int32_t width,
                               int32_t blockWidth, uint8_t* out) {
    if (blockWidth < 5 || blockWidth > 8 || !shufflesBytes()) return false;
    const int32_t done = averageNarrowBlocks(row, stride, rows, width, blockWidth, out);
    switch (blockWidth) {
        case 5: averageBlocksFrom<5>(row, stride, rows, width, done, out); break;
        case 6: averageBlocksFrom<6>(row, stride, rows, width, done, out); break;
        case 7: averageBlocksFrom<7>(row, stride, rows, width, done, out); break;
        default: averageBlocksFrom<8>(row, stride, rows, width, done, out); break;
    }
    return true;
}
#endif
}  // namespace

void PictureScaler::shrinkPlane(const uint8_t* plane, int32_t stride, int32_t width, int32_t height,
                                int32_t blockWidth, int32_t blockHeight, uint8_t* destination,
                                int32_t destinationStride, uint16_t* sums, bool cached) {
    const int32_t fullColumns = width / blockWidth;
    const int32_t lastColumns = width - fullColumns * blockWidth;
    for (int32_t y = 0, top = 0; top < height; ++y, top += blockHeight) {
        const int32_t rows = std::min(blockHeight, height - top);
        if (blockWidth == 1 && rows == 2) {
            // A pair of rows: the rounded mean of two bytes, (a + b + 1) / 2,
            // is what the sums and reciprocal below give for them too.
            halveRows(plane + static_cast<ptrdiff_t>(top) * stride, stride, width,
                      destination + static_cast<ptrdiff_t>(y) * destinationStride);
            continue;
        }
        if (blockWidth == 2 && rows >= 2 && rows <= 5) {
            averagePairsOfRows(plane + static_cast<ptrdiff_t>(top) * stride, stride, rows, width,
                               destination + static_cast<ptrdiff_t>(y) * destinationStride);
            continue;
        }
        if (blockWidth == 4 && averagesQuadsOfRows(rows)) {
            averageQuadsOfRows(plane + static_cast<ptrdiff_t>(top) * stride, stride, rows, width,
                               destination + static_cast<ptrdiff_t>(y) * destinationStride);
            continue;
        }
#if defined(HALVO_BYTE_SHUFFLES)
        if (blockWidth == 3 && cached &&
            averageTriplesOfRows(plane + static_cast<ptrdiff_t>(top) * stride, stride, rows, width,
                                 destination + static_cast<ptrdiff_t>(y) * destinationStride))
            continue;
        if (averageNarrowBlocksOfRows(plane + static_cast<ptrdiff_t>(top) * stride, stride, rows, width, blockWidth,
                                      destination + static_cast<ptrdiff_t>(y) * destinationStride))
            continue;
#endif
        sumColumns(plane + static_cast<ptrdiff_t>(top) * stride, stride, rows, width, sums);
        uint8_t* out = destination + static_cast<ptrdiff_t>(y) * destinationStride;
        const Divisor reciprocal = reciprocalOf(static_cast<uint32_t>(blockWidth * rows));
        const uint16_t* s = sums;
        const int32_t done = averageSmallBlocks(sums, sums + width, fullColumns, blockWidth, blockWidth * rows, out);
        s += done * blockWidth;
        out += done;
        const int32_t left = fullColumns - done;
        switch (blockWidth) {
            case 1:
                for (int32_t x = 0; x < left; ++x) out[x] = average(s[x], reciprocal);
                break;
            case 2:
                for (int32_t x = 0; x < left; ++x, s += 2) out[x] = average(s[0] + s[1], reciprocal);
                break;
            case 3:
                for (int32_t x = 0; x < left; ++x, s += 3) out[x] = average(s[0] + s[1] + s[2], reciprocal);
                break;
            case 4:
                for (int32_t x = 0; x < left; ++x, s += 4)
                    out[x] = average(s[0] + s[1] + s[2] + s[3], reciprocal);
                break;
            default:
                for (int32_t x = 0; x < left; ++x, s += blockWidth) {
                    uint32_t sum = 0;
                    for (int32_t i = 0; i < blockWidth; ++i) sum += s[i];
                    out[x] = average(sum, reciprocal);
                }
                break;
        }
        if (lastColumns > 0) {
            uint32_t sum = 0;
            for (int32_t i = 0; i < lastColumns; ++i) sum += s[i];
            out[left] = average(sum, reciprocalOf(static_cast<uint32_t>(lastColumns * rows)));
        }
    }
}

namespace {

template <typename Pixel>
void turnPixels(const uint8_t* area, int32_t areaStride, uint8_t* window, int32_t windowStride, int32_t w, int32_t h,
                int32_t transform) {
    // For each window pixel (x, y), the area pixel (i, j) that lands there.
    for (int32_t y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<Pixel*>(window + static_cast<ptrdiff_t>(y) * windowStride);
        for (int32_t x = 0; x < w; ++x) {
            int32_t i = x, j = y;
            switch (transform) {
                case 1: i = y; j = w - 1 - x; break;
                case 2: i = w - 1 - x; j = h - 1 - y; break;
                case 3: i = h - 1 - y; j = x; break;
                case 4: i = w - 1 - x; j = y; break;
                case 5: i = x; j = h - 1 - y; break;
                case 6: i = y; j = x; break;
                default: break;
            }
            row[x] = reinterpret_cast<const Pixel*>(area + static_cast<ptrdiff_t>(j) * areaStride)[i];
        }
    }
}

}  // namespace

void PictureScaler::turn(const uint8_t* area, int32_t areaStride, uint8_t* window, int32_t windowStride,
                         int32_t windowWidth, int32_t windowHeight, int32_t transform, int32_t bytesPerPixel) {
    if (bytesPerPixel == 4) {
        turnPixels<uint32_t>(area, areaStride, window, windowStride, windowWidth, windowHeight, transform);
    } else if (bytesPerPixel == 2) {
        turnPixels<uint16_t>(area, areaStride, window, windowStride, windowWidth, windowHeight, transform);
    }
}

}  // namespace platform::video_out
