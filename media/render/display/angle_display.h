#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include <EGL/egl.h>

#include "media/render/display/display.h"

namespace platform::video_out {
class X11Connection;
}

namespace kmedia::render {

class GLProgramI420;

// The GL display (type 4): OpenGL ES on an EGL window surface over the
// cell's X window. It owns the GL program that draws fisheye and panorama
// unfolding, the multi-view modes and navigation; it makes its context
// current on every call that draws and releases it again before returning.
//
// Threads: everything runs on the render thread, on that thread's own X
// connection, except windowToVideoPoint and getDisplayParam, which read the
// copy of the quad mapping and view state published under publishedLock_
// after each draw.
class AngleDisplay : public Display {
public:
    AngleDisplay();
    ~AngleDisplay() override;

    int32_t init(NativeWindow window) override;
    int32_t render(Frame* frame) override;
    void uninit() override;
    int32_t onSize() override;
    void setDisplayMode(int32_t mode) override;
    void mouseEvent(const MouseEventInfo* info) override;
    int32_t zoom(const ZoomRect*) override { return 0; }
    int32_t cancelZoom() override { return 0; }
    int32_t setTransformType(const int32_t* type) override;
    void setCruise(int32_t on) override;
    void setDisplayInfo(std::shared_ptr<DisplayInfo> info) override;
    int32_t setScaleMode(int32_t mode, double ratio) override;
    int32_t getDisplayParam(std::shared_ptr<DisplayParam> param) override;
    int32_t type() const override { return TypeGL; }
    using Display::windowToVideoPoint;
    std::pair<int32_t, int32_t> windowToVideoPoint(int32_t x, int32_t y) const override;
    bool setDrawRectsInfo(const std::vector<DrawRectInfo>& rects) override;

    GLProgramI420* program() const { return program_.get(); }

protected:
    bool readClientSize(int32_t& width, int32_t& height) override;

private:
    bool initEgl();
    void destroyEgl();
    bool makeCurrent();
    // Leaves the calling thread with no context current.
    void releaseCurrent();
    void applyScaleMode(const Frame& frame);
    float fittedRatio() const;
    void applyTransform();
    void onQuad(float x, float y, float w, float h);
    void publish();

    std::unique_ptr<platform::video_out::X11Connection> connection_;  // the render thread's
    std::unique_ptr<GLProgramI420> program_;
    std::shared_ptr<DisplayInfo> displayInfo_;
    bool needsProgramBuild_ = true;
    int32_t displayMode_ = 0;
    EGLConfig eglConfig_ = nullptr;
    EGLDisplay eglDisplay_ = EGL_NO_DISPLAY;
    EGLSurface eglSurface_ = EGL_NO_SURFACE;
    EGLContext eglContext_ = EGL_NO_CONTEXT;
    int32_t redSize_ = -1, greenSize_ = -1, blueSize_ = -1, alphaSize_ = -1, depthSize_ = -1, stencilSize_ = -1;
    bool sampleBuffers_ = false;
    int32_t videoWidth_ = 0, videoHeight_ = 0;
    int32_t cutLeft_ = 0, cutTop_ = 0;
    int32_t visibleWidth_ = 0, visibleHeight_ = 0;
    int32_t marginLeft_ = 0, marginTop_ = 0;

    struct Published {
        int32_t videoWidth = 0, videoHeight = 0, clientWidth = 0, clientHeight = 0;
        int32_t cutLeft = 0, cutTop = 0, visibleWidth = 0, visibleHeight = 0, marginLeft = 0, marginTop = 0;
        int32_t viewStateSize = 0;  // 0: no program
        std::array<uint8_t, 256> viewState{};
    };
    // Guards published_, written by the render thread after each draw.
    mutable std::mutex publishedLock_;
    Published published_;
};

}  // namespace kmedia::render
