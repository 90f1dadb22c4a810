#pragma once

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "media/common/frame.h"
#include "tests/media/render/gl/gl_driver_kept.h"

namespace halvo::test::render {

// Offscreen GL for the GL program tests: a context, and YUV test pictures.

// A GLES context without a window: Mesa's surfaceless platform and a pbuffer.
class Offscreen {
public:
    Offscreen(int width, int height) {
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!getPlatformDisplay) return;
        display_ = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display_ == EGL_NO_DISPLAY || !eglInitialize(display_, nullptr, nullptr)) return;
        eglBindAPI(EGL_OPENGL_ES_API);
        const EGLint config[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8,
                                 EGL_BLUE_SIZE, 8, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
        EGLint count = 0;
        if (!eglChooseConfig(display_, config, &config_, 1, &count) || count != 1) return;
        const EGLint size[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
        surface_ = eglCreatePbufferSurface(display_, config_, size);
        context_ = newContext();
        ok_ = surface_ != EGL_NO_SURFACE && context_ != EGL_NO_CONTEXT &&
              eglMakeCurrent(display_, surface_, surface_, context_);
    }
    ~Offscreen() {
        if (display_ == EGL_NO_DISPLAY) return;
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
        if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display_, surface_);
        eglTerminate(display_);
    }
    bool ok() const { return ok_; }
    // As after a lost device: a fresh context that shares nothing with the
    // old one is made current on the same surface, and the old one is gone.
    bool loseContext() {
        const EGLContext fresh = newContext();
        if (fresh == EGL_NO_CONTEXT || !eglMakeCurrent(display_, surface_, surface_, fresh)) return false;
        eglDestroyContext(display_, context_);
        context_ = fresh;
        return true;
    }

private:
    EGLContext newContext() {
        const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
        return eglCreateContext(display_, config_, EGL_NO_CONTEXT, version);
    }
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLConfig config_ = nullptr;
    EGLSurface surface_ = EGL_NO_SURFACE;
    EGLContext context_ = EGL_NO_CONTEXT;
    bool ok_ = false;
};

struct Yuv {
    uint8_t y, u, v;
};

// The colour the shader's matrix gives, in bytes.
inline std::array<int, 3> expectedRgb(Yuv c) {
    const double y = c.y / 255.0, u = c.u / 255.0 - 0.5, v = c.v / 255.0 - 0.5;
    auto byte = [](double x) { return static_cast<int>(std::lround(std::clamp(x, 0.0, 1.0) * 255)); };
    return {byte(y + 1.13983 * v), byte(y - 0.39465 * u - 0.58060 * v), byte(y + 2.03211 * u)};
}

// Four quadrants (top left, top right, bottom left, bottom right) in a frame
// whose lines are padded with a colour that must never show.
inline kmedia::Frame quadrantFrame(int width, int height, int stride, const std::array<Yuv, 4>& q) {
    kmedia::Frame frame;
    AVFrame* f = frame.avFrame();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = width;
    f->height = height;
    av_frame_get_buffer(f, 0);
    // Replace the buffers with ones of the wanted stride.
    av_frame_unref(f);
    f->format = AV_PIX_FMT_YUV420P;
    f->width = width;
    f->height = height;
    f->buf[0] = av_buffer_alloc(stride * height);
    f->buf[1] = av_buffer_alloc(stride / 2 * height / 2);
    f->buf[2] = av_buffer_alloc(stride / 2 * height / 2);
    const int lines[3] = {stride, stride / 2, stride / 2};
    for (int p = 0; p < 3; ++p) {
        f->data[p] = f->buf[p]->data;
        f->linesize[p] = lines[p];
        const int w = p ? width / 2 : width, h = p ? height / 2 : height;
        for (int row = 0; row < h; ++row) {
            for (int col = 0; col < lines[p]; ++col) {
                uint8_t value = p == 0 ? 255 : 0;  // padding
                if (col < w) {
                    const Yuv& c = q[(row >= h / 2 ? 2 : 0) + (col >= w / 2 ? 1 : 0)];
                    value = p == 0 ? c.y : p == 1 ? c.u : c.v;
                }
                f->data[p][row * lines[p] + col] = value;
            }
        }
    }
    return frame;
}

inline const std::array<Yuv, 4> kYuvQuadrants = {Yuv{180, 128, 128}, Yuv{81, 90, 240}, Yuv{145, 54, 34}, Yuv{41, 240, 110}};

}  // namespace halvo::test::render
