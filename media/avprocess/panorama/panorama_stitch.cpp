/*
 * Pastes picture a onto one wide canvas, first luma and then chroma, at a column offset that grows
 * by the picture width less the overlap. Left of the blend zone the canvas bytes stay, inside it
 * they fade into the new picture, and right of it the picture is copied. Since the fade reads what
 * the previous picture left on the canvas, and the canvas width is a running total, pictures must
 * be stitched in ascending order from 0.
 */
#include <algorithm>

#include "media/avprocess/panorama/panorama.h"
#include "media/avprocess/panorama/panorama_image.h"
#include "media/avprocess/panorama/panorama_log.h"

namespace kmedia::avprocess::panorama {

namespace {

// The blend of one canvas byte towards the picture's: weight / span of the
// picture.
uint8_t fade(uint8_t canvas, uint8_t picture, int32_t weight, int32_t span) {
    // The operands are promoted to int, so the sum cannot wrap in 8 bits. Canvas 100, picture 200,
    // weight 5 and span 20 give (15 * 100 + 200 * 5) / 20 = 125.
    return static_cast<uint8_t>(((span - weight) * canvas + picture * weight) / span);
}

// The picture's second and third planes in memory (U and V for I420, V and
// U for YV12) as the stitch reads them.
void planarChroma(const PanoramaImage& p, const uint8_t** first, const uint8_t** second) {
    // With a single buffer the planes are found by memory order alone, so the format matters only
    // when the planes are separate.
    const int64_t c = planarChromaBytes(p.linesize, p.height);
    if (p.bufferCount == 1) {
        *first = p.buffer[0] + lumaBytes(p.linesize, p.height);
        *second = *first + c;
    } else {
        *first = p.format == kFormatI420 ? p.U : p.V;
        *second = p.format == kFormatI420 ? p.V : p.U;
    }
}

}  // namespace

int32_t stitch(PanoramaContext* ctx, int32_t a) {
    if (!ctx || a < 0 || a >= ctx->cfg.imageCount || a >= kMaxImages || !ctx->images[a] || !ctx->canvas.buffer[0]) {
        PANORAMA_LOG(kLogError, "arguments invalid\n");
        return -1;
    }
    const PanoramaImage& p = *ctx->images[a];
    PanoramaImage& canvas = ctx->canvas;
    if (p.format != canvas.format) {
        PANORAMA_LOG(kLogError, "arguments invalid\n");
        return -1;
    }
    const int32_t w = p.width;
    const int32_t h = p.height;
    const int32_t l = p.linesize;
    const int32_t L = canvas.linesize;
    const int32_t H = canvas.height;
    const int64_t x0 = int64_t{w - ctx->overlap} * a;
    const int32_t b0 = (ctx->overlap - ctx->blendWidth) >> 1;
    const int32_t b1 = (ctx->overlap + ctx->blendWidth) >> 1;
    // Overlap 100 and blend width 20 give b0 = 40, b1 = 60, D = 20: columns 0 to 40 keep the
    // canvas, 41 to 59 fade with weights 0 to 18, and 60 onwards is copied. A fade needs a column
    // strictly between b0 and b1, so D is not 0 there.
    const int32_t D = b1 - b0;
    // Everything is clipped to the canvas: a picture of another size than
    // the configured one must not write outside it.
    const int32_t rows = std::min(h, H);
    // A picture that starts at or past the end of the canvas row gets 0 columns.
    const int32_t columns = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(w, L - x0)));
    if (x0 < 0) {
        PANORAMA_LOG(kLogError, "arguments invalid\n");
        return -1;
    }

    for (int32_t r = 0; r < rows; ++r) {
        uint8_t* to = canvas.Y + int64_t{r} * L + x0;
        const uint8_t* from = p.Y + int64_t{r} * l;
        int32_t m = 0;
        for (int32_t j = 0; j < columns; ++j) {
            if (a == 0 || j >= b1) {
                to[j] = from[j];
            } else if (j > b0) {
                to[j] = fade(to[j], from[j], m++, D);
            }
        }
    }
    // Width 1000 and overlap 100 give 1000, 1900, 2800 for pictures 0, 1, 2.
    canvas.width = a == 0 ? w : canvas.width + w - ctx->overlap;

    const int32_t chromaRows = std::min(h / 2, H / 2);
    if (p.format == kFormatI420 || p.format == kFormatYV12) {
        const uint8_t* first = nullptr;
        const uint8_t* second = nullptr;
        planarChroma(p, &first, &second);
        uint8_t* canvasFirst = canvas.buffer[0] + lumaBytes(L, H);
        uint8_t* canvasSecond = canvasFirst + planarChromaBytes(L, H);
        const int32_t samples = std::min(columns, l - (l % 2));
        for (int32_t r = 0; r / 2 < chromaRows; r += 2) {
            const int64_t to = int64_t{r / 2} * (L / 2) + x0 / 2;
            const int64_t from = int64_t{r / 2} * (l / 2);
            int32_t t = 0;
            // j counts luma columns in twos, so b0 and b1 apply unchanged and t must also grow by
            // 2 to keep the luma ramp's slope.
            for (int32_t j = 0; j / 2 < samples / 2; j += 2) {
                uint8_t& c1 = canvasFirst[to + j / 2];
                uint8_t& c2 = canvasSecond[to + j / 2];
                if (a == 0 || j >= b1) {
                    c1 = first[from + j / 2];
                    c2 = second[from + j / 2];
                } else if (j > b0) {
                    c1 = fade(c1, first[from + j / 2], t, D);
                    c2 = fade(c2, second[from + j / 2], t, D);
                    t += 2;
                }
            }
        }
        return 0;
    }
    if (isInterleaved(p.format)) {
        const uint8_t* pairs = nullptr;
        if (p.bufferCount == 1) {
            pairs = p.buffer[0] + lumaBytes(l, h);
        } else if (p.bufferCount == 2) {
            pairs = p.buffer[1];
        } else {
            return -1;
        }
        uint8_t* canvasPairs = canvas.buffer[0] + lumaBytes(L, H);
        // Rounded down to whole pairs, so that j + 1 stays inside the row.
        const int32_t pairBytes = std::min(columns, l) / 2 * 2;
        for (int32_t r = 0; r / 2 < chromaRows; r += 2) {
            uint8_t* to = canvasPairs + int64_t{r / 2} * L + x0;
            const uint8_t* from = pairs + int64_t{r / 2} * l;
            int32_t t = 0;
            for (int32_t j = 0; j < pairBytes; j += 2) {
                if (a == 0 || j >= b1) {
                    to[j] = from[j];
                    to[j + 1] = from[j + 1];
                } else if (j > b0) {
                    to[j] = fade(to[j], from[j], t, D);
                    to[j + 1] = fade(to[j + 1], from[j + 1], t, D);
                    t += 2;
                }
            }
        }
    }
    return 0;
}

}  // namespace kmedia::avprocess::panorama
