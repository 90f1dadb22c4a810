#pragma once

#include <cstdint>
#include <vector>

#include "platform/video_out/band_shrinker.h"
#include "platform/video_out/video_output.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
}

struct SwsContext;

namespace platform::video_out {

// Crops, converts and scales a picture into memory the caller owns, keeping
// its scaling context while sizes and formats stay. A planar picture at
// least twice the destination's size is first averaged over whole blocks
// of pixels (one block per pixel of a picture still at least the
// destination's size), so the swscale pass that converts it reads a small
// picture and never skips source pixels: a large downscale costs little
// more than reading the picture once, and does not alias.
//
// Threads: one thread at a time.
class PictureScaler {
public:
    PictureScaler() = default;
    ~PictureScaler();
    PictureScaler(const PictureScaler&) = delete;
    PictureScaler& operator=(const PictureScaler&) = delete;

    // swscale's packed outputs may write up to this many bytes past the end
    // of a row (an odd width of packed RGB is drawn at the next even width,
    // one pixel more): a destination keeps that room after its last row, and
    // a caller drawing into part of a wider row repaints what lies there.
    static constexpr int32_t kRowOverrun = 64;
    // Blocks stay small enough for their column sums to fit 16 bits.
    static constexpr int32_t kLargestBlock = 64;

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

    // Averages blocks of `blockWidth` x `blockHeight` pixels of an 8-bit
    // plane into one pixel each; the last column and row average what the
    // plane holds of their blocks. `sums` has room for 2 x `width` values.
    // `cached`: the rows were just written (by a decoder) and are still in
    // the processor's caches, where some block widths average faster in
    // registers than read as one stream per row; the averages are the same.
    static void shrinkPlane(const uint8_t* plane, int32_t stride, int32_t width, int32_t height, int32_t blockWidth,
                            int32_t blockHeight, uint8_t* destination, int32_t destinationStride, uint16_t* sums,
                            bool cached = false);

    // Whether the format is 8-bit planar YUV with one component per plane.
    static bool hasBytePlanes(const AVPixFmtDescriptor* desc);

    // How many scaling contexts this scaler has built: one while the
    // sizes and formats stay.
    int32_t contextsBuilt() const { return contextsBuilt_; }

private:
    // What the context was built for.
    struct ContextKey {
        int32_t sourceWidth = 0, sourceHeight = 0;
        int sourceFormat = AV_PIX_FMT_NONE;
        int32_t width = 0, height = 0;
        int format = AV_PIX_FMT_NONE;
        bool operator==(const ContextKey& o) const {
            return sourceWidth == o.sourceWidth && sourceHeight == o.sourceHeight && sourceFormat == o.sourceFormat &&
                   width == o.width && height == o.height && format == o.format;
        }
    };

    // The area of `picture` from (left, top), `width` x `height`, shrunk by
    // blocks into small_; false when the format has no such planes.
    bool shrink(const AVFrame* picture, int32_t left, int32_t top, int32_t width, int32_t height,
                int32_t blockWidth, int32_t blockHeight);

    // Copies the planes of a `width` x `height` picture of such a format
    // into wide_, each row followed by copies of its last pixel up to the
    // width `width + extra`, and points `planes` and `strides` there.
    void widen(const AVPixFmtDescriptor* desc, const uint8_t* planes[4], int strides[4], int32_t width,
               int32_t height, int32_t extra);

    SwsContext* context_ = nullptr;  // owned
    ContextKey contextKey_;
    int32_t contextsBuilt_ = 0;
    // The shrunk picture: its memory, and its planes in it.
    std::vector<uint8_t> small_;
    ShrunkPlanes shrunk_;
    std::vector<uint16_t> sums_;
    // The source widened for an odd destination width.
    std::vector<uint8_t> wide_;
};

}  // namespace platform::video_out
