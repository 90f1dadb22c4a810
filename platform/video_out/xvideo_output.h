#pragma once

#include <cstdint>

#include "platform/video_out/video_output.h"
#include "platform/video_out/x11_connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xvlib.h>

namespace platform::video_out {

// Draws through an XVideo adaptor: the picture goes to the server as planar
// 4:2:0 at its own size and the adaptor scales it into the window. Needs a
// port that takes images in I420 or YV12; without one, open fails and the
// caller takes another output.
//
// Threads: one thread at a time (VideoOutput).
class XVideoOutput : public VideoOutput {
public:
    XVideoOutput() = default;
    ~XVideoOutput() override;

    int32_t open(uintptr_t window) override;
    bool clientSize(int32_t& width, int32_t& height) override;
    int32_t draw(const AVFrame* picture, const PixelRect& crop, const AreaFractions& area, int32_t transform,
                 int32_t windowWidth, int32_t windowHeight) override;
    bool hasTransforms() const override { return false; }
    const char* name() const override { return "XVideo"; }

private:
    bool makeImage(int32_t width, int32_t height);

    X11Connection connection_;
    Window window_ = 0;
    GC gc_ = nullptr;
    XvPortID port_ = 0;
    bool grabbed_ = false;
    int imageFormat_ = 0;  // I420 or YV12
    XvImage* image_ = nullptr;
};

}  // namespace platform::video_out
