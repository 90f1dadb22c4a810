#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/video_out/picture_scaler.h"
#include "platform/video_out/video_output.h"
#include "platform/video_out/x11_connection.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace platform::video_out {

// Draws into the window through a client-side image of the window's size:
// in a memory segment shared with the X server (MIT-SHM) or, needing no
// extension at all, sent over the connection with every frame. The picture
// is converted straight into that image at the size it takes on screen.
//
// Threads: one thread at a time (VideoOutput).
class X11ImageOutput : public VideoOutput {
public:
    explicit X11ImageOutput(bool sharedMemory);
    ~X11ImageOutput() override;

    int32_t open(uintptr_t window) override;
    bool clientSize(int32_t& width, int32_t& height) override;
    // From the window's configure and destroy notices, read off the
    // connection without a round trip.
    bool knownSize(int32_t& width, int32_t& height) override;
    int32_t draw(const AVFrame* picture, const PixelRect& crop, const AreaFractions& area, int32_t transform,
                 int32_t windowWidth, int32_t windowHeight) override;
    bool hasTransforms() const override { return true; }
    const char* name() const override { return sharedMemory_ ? "shared-memory" : "plain X11"; }

private:
    bool makeImage(int32_t width, int32_t height);
    void dropImage();
    // 0 or -1; the image goes out whole.
    int32_t putImage();

    const bool sharedMemory_;
    X11Connection connection_;
    Window window_ = 0;
    Visual* visual_ = nullptr;  // the server's, lives with the connection
    int depth_ = 0;
    GC gc_ = nullptr;
    AVPixelFormat pixelFormat_ = AV_PIX_FMT_NONE;
    int32_t bytesPerPixel_ = 0;

    // The window's size from its notices (or the last query), and whether
    // it was destroyed.
    int32_t knownWidth_ = 0, knownHeight_ = 0;
    bool destroyed_ = false;

    XImage* image_ = nullptr;
    XShmSegmentInfo segment_{};
    bool attached_ = false;

    // Pixels laid out before a transform turns them onto the image.
    std::vector<uint8_t> area_;
    // The layout last drawn; a change repaints the bars.
    struct Layout {
        int32_t width = -1, height = -1, left = 0, top = 0, right = 0, bottom = 0, transform = -1;
        bool operator==(const Layout& o) const {
            return width == o.width && height == o.height && left == o.left && top == o.top && right == o.right &&
                   bottom == o.bottom && transform == o.transform;
        }
    } layout_;
    PictureScaler scaler_;
};

}  // namespace platform::video_out
