#pragma once

#include <cstdint>
#include <memory>

#include "media/render/display/display.h"

namespace platform::video_out {
class VideoOutput;
}

namespace kmedia::render {

// The displays of an X11 window: type 1 through an XVideo adaptor (the
// server scales), type 2 through an image shared with the server, type 3
// through a plain image sent with every frame. Types 2 and 3 convert and
// scale each frame in one pass at the size it takes in the window and
// support the transforms; type 1 has none. A closed window fails the draw.
//
// Threads: the render thread (Display).
class X11Display : public Display {
public:
    // type: TypeXVideo, TypeSharedMemory or TypePlainX11.
    explicit X11Display(int32_t type);
    ~X11Display() override;

    int32_t init(NativeWindow window) override;
    void uninit() override;
    int32_t onSize() override;
    int32_t setTransformType(const int32_t* type) override;
    int32_t type() const override { return type_; }
    int32_t setSourceSize(int32_t width, int32_t height) override;
    int32_t createSurface() override;
    int32_t processFrame(Frame* frame) override;
    int32_t present() override;
    int32_t setVisibleRects(const ViewportRects* rects) override;

protected:
    bool readClientSize(int32_t& width, int32_t& height) override;

private:
    const int32_t type_;
    std::unique_ptr<platform::video_out::VideoOutput> output_;
    Frame* frame_ = nullptr;  // the frame being rendered; its queue owns it
    IntRect crop_;            // part of the picture shown
    ViewportRects visible_;   // destination fractions last set
};

}  // namespace kmedia::render
