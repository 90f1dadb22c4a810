#pragma once

#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "platform/video_out/band_shrinker.h"
#include "platform/video_out/picture_scaler.h"

// Pictures as a decoder reports and gives them out to BandShrinker, and their
// planes averaged either way, for comparison.

namespace halvo::test {

using platform::video_out::PictureScaler;

struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// A decoder's picture: coded size, noise, and the crop the decoder will
// apply as it gives the picture out.
inline FramePtr decoding(int width, int height, int cropTop, int cropBottom, int cropLeft, std::mt19937& random) {
    FramePtr f(av_frame_alloc());
    f->format = AV_PIX_FMT_YUV420P;
    f->width = width;
    f->height = height;
    if (av_frame_get_buffer(f.get(), 32) < 0) return nullptr;
    for (int c = 0; c < 3; ++c) {
        const int rows = c ? (height + 1) / 2 : height;
        uint8_t* plane = f->data[c];
        for (int i = 0; i < rows * f->linesize[c]; ++i) plane[i] = static_cast<uint8_t>(random());
    }
    f->crop_top = static_cast<size_t>(cropTop);
    f->crop_bottom = static_cast<size_t>(cropBottom);
    f->crop_left = static_cast<size_t>(cropLeft);
    return f;
}

// The picture as the decoder gives it out: a reference, cropped.
inline FramePtr givenOut(const AVFrame* picture) {
    FramePtr out(av_frame_alloc());
    if (av_frame_ref(out.get(), picture) < 0 || av_frame_apply_cropping(out.get(), 0) < 0) return nullptr;
    return out;
}

// How FFmpeg's H.264 decoder reports rows: a band after each row of
// macroblocks once its filtering is done, 20 rows behind, the rest at the end.
inline std::vector<std::pair<int, int>> macroblockBands(int height) {
    std::vector<std::pair<int, int>> bands;
    int y = 0;
    for (int end = 12; end < height - 20; end += 16) {
        bands.emplace_back(y, end - y);
        y = end;
    }
    bands.emplace_back(y, height - y);
    return bands;
}

// What a display averages of the picture it was given, as bytes per plane.
inline std::vector<std::string> averagedByDisplay(const AVFrame* out, const platform::video_out::ShrinkRequest& r) {
    std::vector<std::string> planes;
    const int smallWidth = (r.width + r.blockWidth - 1) / r.blockWidth;
    const int smallHeight = (r.height + r.blockHeight - 1) / r.blockHeight;
    std::vector<uint16_t> sums(2 * static_cast<size_t>(r.width));
    for (int c = 0; c < 3; ++c) {
        const int s = c ? 1 : 0;
        const int w = AV_CEIL_RSHIFT(smallWidth, s), h = AV_CEIL_RSHIFT(smallHeight, s);
        std::string plane(static_cast<size_t>(w) * h, '\0');
        PictureScaler::shrinkPlane(out->data[c] + (r.top >> s) * out->linesize[c] + (r.left >> s), out->linesize[c],
                                   AV_CEIL_RSHIFT(r.width, s), AV_CEIL_RSHIFT(r.height, s), r.blockWidth,
                                   r.blockHeight, reinterpret_cast<uint8_t*>(plane.data()), w, sums.data());
        planes.push_back(plane);
    }
    return planes;
}

// The planes of a picture averaged ahead, as bytes per plane.
inline std::vector<std::string> planesOf(const platform::video_out::ShrunkPlanes& p) {
    std::vector<std::string> planes;
    for (int c = 0; c < 3; ++c) {
        const int s = c ? 1 : 0;
        const int w = AV_CEIL_RSHIFT(p.width, s), h = AV_CEIL_RSHIFT(p.height, s);
        std::string plane;
        for (int y = 0; y < h; ++y) plane.append(reinterpret_cast<const char*>(p.planes[c]) + y * p.strides[c], w);
        planes.push_back(plane);
    }
    return planes;
}

}  // namespace halvo::test
