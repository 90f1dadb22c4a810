#include "platform/video_out/picture_scaler.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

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

    context_ = sws_getCachedContext(context_, right - left, bottom - top, static_cast<AVPixelFormat>(picture->format),
                                    width, height, format, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    if (!context_) return -1;

    const uint8_t* planes[4] = {};
    int strides[4] = {};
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
    uint8_t* out[4] = {destination, nullptr, nullptr, nullptr};
    int outStrides[4] = {stride, 0, 0, 0};
    return sws_scale(context_, planes, strides, 0, bottom - top, out, outStrides) == height ? 0 : -1;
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
