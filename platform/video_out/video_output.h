#pragma once

#include <cstdint>
#include <memory>
#include <string>

extern "C" {
#include <libavutil/frame.h>
}

namespace platform::video_out {

// A rectangle of picture pixels.
struct PixelRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
};

// Where the picture goes, as fractions (0..1) of the drawing area.
struct AreaFractions {
    double left = 0, top = 0, right = 1, bottom = 1;
};

// Draws decoded pictures into one X11 window. A picture is cropped, scaled
// once to the size it takes in the window (never converted at full size
// when the window is smaller), turned by the transform and put into the
// window with black around it.
//
// Transforms (0 none): 1 rotate 90 degrees clockwise, 2 rotate 180, 3
// rotate 90 counter-clockwise, 4 mirror left-right, 5 mirror top-bottom, 6
// transpose. The picture is laid out in an area of the window's size before
// the transform, or of the swapped size for 1, 3 and 6, and that area is
// turned onto the window.
//
// Threads: one thread at a time per output (each output has its own
// connection to the X server).
class VideoOutput {
public:
    enum Kind { XVideo, SharedMemory, PlainImage };

    static std::unique_ptr<VideoOutput> create(Kind kind);

    virtual ~VideoOutput();

    // 0, or -1 with failure() saying why.
    virtual int32_t open(uintptr_t window) = 0;
    // The window's size now; false when the window is gone.
    virtual bool clientSize(int32_t& width, int32_t& height) = 0;
    // The window's size as the server last told it, where an output learns
    // of changes without asking (once a frame costs a round trip to the
    // server otherwise); false when the window is gone.
    virtual bool knownSize(int32_t& width, int32_t& height) { return clientSize(width, height); }
    // Draws `crop` of the picture at `area` of a window of the given size.
    // 0, or -1 when the picture cannot be drawn or the window is gone.
    virtual int32_t draw(const AVFrame* picture, const PixelRect& crop, const AreaFractions& area, int32_t transform,
                         int32_t windowWidth, int32_t windowHeight) = 0;
    // Whether the output turns pictures (the XVideo output cannot).
    virtual bool hasTransforms() const = 0;
    virtual const char* name() const = 0;

    const std::string& failure() const { return failure_; }

protected:
    std::string failure_;
};

}  // namespace platform::video_out
