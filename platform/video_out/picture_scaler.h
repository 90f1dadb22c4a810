#pragma once

#include <cstdint>

#include "platform/video_out/video_output.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

struct SwsContext;

namespace platform::video_out {

// Crops, converts and scales a picture in one swscale pass into memory the
// caller owns, keeping its scaling context while sizes and formats stay.
//
// Threads: one thread at a time.
class PictureScaler {
public:
    PictureScaler() = default;
    ~PictureScaler();
    PictureScaler(const PictureScaler&) = delete;
    PictureScaler& operator=(const PictureScaler&) = delete;

    // `crop` is moved in to the picture and to whole chroma samples. 0, or
    // -1 without a picture, with an empty crop or destination, or when
    // swscale refuses the formats.
    int32_t scaleInto(const AVFrame* picture, const PixelRect& crop, AVPixelFormat format, uint8_t* destination,
                      int32_t stride, int32_t width, int32_t height);

    // Turns an area of pixels of `bytesPerPixel` (2 or 4) onto a window by
    // a transform 1-6 (see VideoOutput); the area is windowHeight x
    // windowWidth for 1, 3 and 6, else windowWidth x windowHeight.
    static void turn(const uint8_t* area, int32_t areaStride, uint8_t* window, int32_t windowStride,
                     int32_t windowWidth, int32_t windowHeight, int32_t transform, int32_t bytesPerPixel);
    // Whether a transform swaps the axes.
    static bool swapsAxes(int32_t transform) { return transform == 1 || transform == 3 || transform == 6; }

private:
    SwsContext* context_ = nullptr;  // owned
};

}  // namespace platform::video_out
