// Layout, upload, drawing, view state and snapshot of the GL program.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include "media/codec/image_writer.h"
#include "media/render/gl/gl_box_model.h"
#include "media/render/gl/gl_program.h"
#include "media/render/gl/gl_utils.h"
#include "util/log/log.h"

namespace kmedia::render {

namespace {

const char kTag[] = "GLProgram";
// Upper limit for the zoom that placeView carries over into a new layout, as a multiple of the
// freshly fitted quad.
constexpr float kMaxZoom = 5.0f;

// Widens the value to a double and copies its bytes in the machine's own order, then moves the
// cursor on. memcpy is needed because the values start 4 bytes into the blob, so the address need
// not be aligned for a double. The caller must have checked that 8 bytes are free.
void putDouble(uint8_t*& p, float v) {
    const double d = v;
    std::memcpy(p, &d, 8);
    p += 8;
}

// Reads one value only when it lies wholly inside the blob.
void getDouble(const uint8_t*& p, const uint8_t* end, float& v) {
    // A short blob leaves the value as it was and moves the cursor to the end, so every later read
    // fails as well. With 10 bytes left, one value is read, and the 2 bytes over are dropped at
    // the next call.
    if (end - p < 8) {
        p = end;
        return;
    }
    double d;
    std::memcpy(&d, p, 8);
    p += 8;
    v = static_cast<float>(d);
}

}  // namespace

// Picks the rectangle, the content aspect and the scale mode of each view from the display mode,
// and leaves the fitting to placeView. Aspects are height over width, and rectangles are given as
// lower left corner and size in the -1..1 range.
void GLProgram::layoutViews() {
    // Worked out afresh from the caller's value at every layout, so that a
    // "use the video's aspect" request follows each new picture size.
    const bool videoAspect = scaleMode_ == 4 || ((scaleMode_ == 1 || scaleMode_ == 3) && requestedAspect_ <= 0);
    contentAspect_ = videoAspect ? heightOverWidthOfVideo_ : requestedAspect_;
    // A quarter turn shows the picture on its side: fit with the reciprocal,
    // computed here each time instead of flipping the stored value.
    float content = contentAspect_;
    // For a 16:9 picture, 0.5625 becomes about 1.78. The check for a positive value avoids
    // dividing by zero while no picture size is known.
    if ((options_.rotation == 1 || options_.rotation == 3) && content > 0) content = 1.0f / content;
    const float s = heightOverWidthOfScreen_;
    const float o = verticalOffset_;
    switch (options_.displayMode) {
        case Ring360: placeView(0, -1, -1, 2, 2, s, 0.21220659f, o, 1); break;
        case Panorama180:
            // The break leaves only the switch, so the touch state below is reset even when the
            // layout is refused.
            if (viewCount_ != 2) {
                kutil::Log::print(kutil::Log::Error, kTag, "[%p] ProgramNum is not 2 when in 180D mode\n",
                                  static_cast<void*>(this));
                break;
            }
            // The two strips leave a gap of 0.01 in the middle: the upper one starts at 0.005 and
            // the lower one ends at -0.005. Each has about half the surface height, hence half the
            // screen aspect.
            placeView(0, -1, 0.005f, 2, 0.995f, s * 0.5f, content, o, 0);
            placeView(1, -1, -1, 2, 0.995f, s * 0.5f, content, o, 0);
            break;
        case Cylinder:
            // The quad is 1.5 of the 2 units high, so the shader is given three quarters of the
            // surface's aspect.
            pGLZoome_[0].heightOverWidthOfScreen = s * 0.75f;
            viewHandles_[0].screenAspectDirty = true;
            placeView(0, -1, -0.75f, 2, 1.5f, s, content, o, scaleMode_);
            break;
        // A surface of aspect 0.75 or more shows a 0.5625 picture with bars above and below. On a
        // wider surface the content aspect equals the screen aspect, so the quad fills it all.
        case Longitude: placeView(0, -1, -1, 2, 2, s, s >= 0.75f ? 0.5625f : s, o, 1); break;
        case WinPlaneNew: {
            if (viewCount_ != 4) {
                kutil::Log::print(kutil::Log::Error, kTag, "[%p] ProgramNum is not 4 when in WinPlaneNew mode\n",
                                  static_cast<void*>(this));
                break;
            }
            // The horizontal gap is scaled by the screen aspect so that it is as many pixels wide
            // as the vertical gap of 0.01 is high. With s = 0.5, g is 0.005 and each cell is
            // 0.9975 wide.
            const float g = s * 0.01f, w = (2 - g) / 2, h = 0.995f;
            // Cell order is upper left, upper right, lower left, lower right; the index is also
            // the view number.
            const float cells[4][2] = {{-1, 0.005f}, {g / 2, 0.005f}, {-1, -1}, {g / 2, -1}};
            for (int32_t i = 0; i < 4; ++i) {
                pGLZoome_[i].heightOverWidthOfScreen = s;
                viewHandles_[i].screenAspectDirty = true;
                placeView(i, cells[i][0], cells[i][1], w, h, s, content, o, scaleMode_);
            }
            // The single view is placed a second time, now over the whole surface. The others keep
            // their cells, and draw skips them while singleView_ is set.
            if (singleView_ >= 0) placeView(singleView_, -1, -1, 2, 2, s, content, o, scaleMode_);
            break;
        }
        case WinPlaneTop:
        case WinPlaneWall:
            pGLZoome_[0].heightOverWidthOfScreen = s;
            viewHandles_[0].screenAspectDirty = true;
            placeView(0, -1, -1, 2, 2, s, content, o, 0);
            break;
        case Latitude: placeView(0, -1, -1, 2, 2, s, s <= 1.33f ? 1.78f : s, o, 1); break;
        case SplitVertical: placeView(0, -1, -1, 2, 2, s, 1.125f, o, 1); break;
        default:
            // A layout can be asked for before any view exists; there is then nothing to place.
            if (viewCount_ > 0) placeView(0, -1, -1, 2, 2, s, content, o, scaleMode_);
            break;
    }
    // The rectangles have moved, so a gesture begun on the old layout is dropped instead of being
    // continued with positions that no longer fit.
    touchStatus_ = 0;
    iProgramInTouch_ = -2;
}

// Fits content of aspect C into the given rectangle of aspect S, records the result as the base
// size, and then puts back the user's zoom where that makes sense. Modes: 1 and 2 fit inside, 3
// covers, 4 maps video pixels to surface pixels, and any other fills the rectangle. A view number
// out of range is ignored.
void GLProgram::placeView(int32_t view, float x, float y, float w, float h, float S, float C, float o,
                          int32_t mode) {
    if (view < 0 || view >= viewCount_) return;
    GLZoom& z = pGLZoome_[view];
    const bool hadQuad = z.width > 0 && z.height > 0;
    // A zoom survives a new layout only for a lone view that already had a quad. Views in a grid
    // start again from their cells.
    bool keepZoom = hadQuad && viewCount_ == 1;
    // In these modes a quad that still spans the surface exactly on its fitted side (2 units,
    // within 0.01) counts as not zoomed, so it is laid out afresh instead of being scaled.
    if (keepZoom && (mode == 2 || mode == 3 || scaleMode_ == 4)) {
        const bool fullWidth = S < C && std::fabs(z.width - 2) < 0.01f;
        const bool fullHeight = S >= C && std::fabs(z.height - 2) < 0.01f;
        if (fullWidth || fullHeight) keepZoom = false;
    }
    // Zoom relative to the last fit: a width of 3 over a base width of 1.5 gives 2. It must be
    // taken before the base size is overwritten below.
    const float factor = keepZoom && z.baseWidth > 0 ? z.width / z.baseWidth : 1.0f;
    const float centreX = z.x + z.width / 2, centreY = z.y + z.height / 2;
    const float previousX = z.x, previousY = z.y, previousW = z.width, previousH = z.height;
    float qx = x, qy = y, qw = w, qh = h;
    // Shrinks one side and centres it. With S = 0.75, C = 0.5625 and the full 2 by 2 rectangle,
    // the height becomes 1.5 and y becomes -0.75. With S = 0.5 and C = 1, the width becomes 1 and
    // x becomes -0.5. If an aspect is unknown, the rectangle is used unchanged.
    if ((mode == 1 || mode == 2) && C > 0 && S > 0) {
        if (S >= C) {
            qh = h * C / S;
            qy = y + (h - qh) / 2;
        } else {
            qw = w * S / C;
            qx = x + (w - qw) / 2;
        }
        qy += o;
    } else if (mode == 3 && C > 0 && S > 0) {
        // Enlarges one side beyond the rectangle so that no bars remain: S = 0.75 and C = 0.5 give
        // a width of 3. When an earlier quad is replaced, its right edge (or its top edge in the
        // other branch) stays where it was.
        if (S >= C) {
            qw = w * S / C;
            if (hadQuad && !keepZoom) qx = previousX + previousW - qw;
        } else {
            qh = h * C / S;
            qy = y + (h - qh) / 2;
            if (hadQuad && !keepZoom) qy = previousY + previousH - qh;
        }
    } else if (mode == 4 && surfaceWidth_ > 0 && surfaceHeight_ > 0) {
        // The surface is 2 units across, so one video pixel covers one surface pixel: 960 pixels
        // on a 1920 surface give a width of 1. With x = -1 the left edge falls at -0.5, which
        // centres the quad.
        qw = 2.0f * videoWidth_ / surfaceWidth_;
        qh = 2.0f * videoHeight_ / surfaceHeight_;
        qx = videoWidth_ * x / surfaceWidth_;
        qy = videoHeight_ * y / surfaceHeight_;
        if (hadQuad && !keepZoom) {
            qx = previousX + (qw - previousW);
            qy = previousY + (qh - previousH);
        }
    }
    z.x = qx;
    z.y = qy;
    z.width = qw;
    z.height = qh;
    // The base is the fitted size without zoom; the next layout divides by it to find the factor
    // again.
    z.baseWidth = qw;
    z.baseHeight = qh;
    if (keepZoom) {
        // The kept zoom grows the new fit around the centre of the old quad, so the same spot
        // stays in the middle when the surface or the picture changes shape.
        const float f = std::min(factor, kMaxZoom);
        z.width = qw * f;
        z.height = qh * f;
        z.x = centreX - z.width / 2;
        z.y = centreY - z.height / 2;
    } else if (mode == 2) {
        zoomToPoint(view, 0, 0, 0);
    }
    if (viewCount_ == 1) {
        clampView(view);
    } else {
        buildQuad(view);
    }
}

// Turns the rectangle of the view into the four corners that draw uploads. It makes no GL calls,
// so it only marks the vertices for the next frame; the overlays are updated here too because
// their place depends on the quad.
void GLProgram::buildQuad(int32_t view) {
    GLZoom& z = pGLZoome_[view];
    // Corners in triangle strip order: lower left, lower right, upper left, upper right.
    z.vertexCoords = {z.x, z.y, z.x + z.width, z.y, z.x, z.y + z.height, z.x + z.width, z.y + z.height};
    // Runs v from 1 at the bottom to 0 at the top, because the first row of the picture is the
    // first row of the texture and has to appear at the top.
    z.texCoords = {0, 1, 1, 1, 0, 0, 1, 0};
    z.components = 2;
    z.vertexCount = 4;
    viewHandles_[view].verticesDirty = true;
    updateOverlays(view);
}

// Does the size bookkeeping only: it reads no pixels, and the frame argument is unused here. The
// crop is worked out again just when the size differs from the last one.
int32_t GLProgram::uploadFrame(int32_t width, int32_t height, int32_t stride, const Frame*) {
    frameReady_ = true;
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    checkGlError("glGetIntegerv");
    // Halves all three sizes together until the texture fits, keeping them even. With a limit of
    // 4096, 5000 x 3000 with stride 5002 becomes 2500 x 1500 with stride 2500. Without the check
    // of maxSize, a query that left it at 0 would shrink the picture to nothing.
    while (maxSize > 0 && (stride > maxSize || height > maxSize)) {
        width = (width / 2) & ~1;
        height = (height / 2) & ~1;
        stride = (stride / 2) & ~1;
    }
    // Compares the reduced size, so a steady stream of oversized pictures does not trigger tailor
    // on every frame.
    if (width != videoWidth_ || height != videoHeight_ || stride != videoStride_) {
        videoWidth_ = width;
        videoHeight_ = height;
        videoStride_ = stride;
        tailor();
    }
    return 0;
}

// Borrows the textures of another program in place of an upload. They must stay alive as long as
// this program draws with them, and the call has to be repeated when the lender's ids change.
void GLProgram::shareTextures(int32_t width, int32_t height, int32_t stride, const std::array<GLuint, 3>& planes,
                              GLuint mask, GLuint blur) {
    textureY_ = {planes[0], true};
    textureU_ = {planes[1], true};
    textureV_ = {planes[2], true};
    maskTexture_ = {mask, true};
    blurTexture_ = {blur, true};
    frameReady_ = true;
    if (width != videoWidth_ || height != videoHeight_ || stride != videoStride_) {
        videoWidth_ = width;
        videoHeight_ = height;
        videoStride_ = stride;
        tailor();
    }
}

int32_t GLProgram::bindTextures(int32_t view) {
    const ViewHandles& h = viewHandles_[view];
    // The blur needs both pictures, so one without the other binds nothing. The view's program
    // must be current, as glUniform1i writes into the program in use.
    if (maskTexture_.id != 0 && blurTexture_.id != 0) {
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, maskTexture_.id);
        if (h.texMask != -1) glUniform1i(h.texMask, 0);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, blurTexture_.id);
        if (h.texBlur != -1) glUniform1i(h.texBlur, 1);
        checkGlError("bindTextures");
    }
    return 1;
}

bool GLProgram::floatTargetSupported() {
    // Both strings are null when no context is current, which counts as not supported. ES 3 brings
    // the RG32F format, but rendering into it also takes the extension.
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    return version && extensions && std::strstr(version, "OpenGL ES 3") &&
           std::strstr(extensions, "GL_EXT_color_buffer_float");
}

// Draws the source coordinate of every pixel of the view into its float
// texture, when the view or the viewport changed since the last time.
void GLProgram::drawMapping(int32_t i) {
    // Expects draw to have made mapProgram current and to have uploaded the vertices and the
    // uniforms; it sets up just the target and the attributes.
    ViewHandles& h = viewHandles_[i];
    const GLZoom& z = pGLZoome_[i];
    std::array<GLint, 4> area{};
    glGetIntegerv(GL_VIEWPORT, area.data());
    // The map is reused while neither the view nor the viewport changed, which spares the costly
    // projection on frames where only the picture is new. An empty viewport has nothing to map.
    if ((!h.mapDirty && area == h.mapArea) || area[2] <= 0 || area[3] <= 0) return;
    GLint framebuffer = 0;
    // The target has to be remembered because draw may be running inside snapshot, with an
    // off-screen framebuffer bound.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    if (h.mapTexture == 0) glGenTextures(1, &h.mapTexture);
    if (h.mapFramebuffer == 0) glGenFramebuffers(1, &h.mapFramebuffer);
    glActiveTexture(GL_TEXTURE5);
    glBindTexture(GL_TEXTURE_2D, h.mapTexture);
    // Storage is allocated again only for a new size; a viewport that merely moved is just
    // redrawn. mapArea starts as zeros, so the first call always allocates.
    if (area[2] != h.mapArea[2] || area[3] != h.mapArea[3]) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RG32F, area[2], area[3], 0, GL_RG, GL_FLOAT, nullptr);
        // Nearest sampling is required: 32-bit float textures cannot be filtered linearly in plain
        // ES 3, and blending neighbouring coordinates would be wrong across a seam.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, h.mapFramebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, h.mapTexture, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p] mapping framebuffer of view %d incomplete\n",
                          static_cast<void*>(this), i);
    }
    // The map starts at the origin of its own texture, wherever the view's viewport lies on the
    // surface.
    glViewport(0, 0, area[2], area[3]);
    // Outside the view's quad the picture pass draws nothing, so the map
    // only needs the quad itself.
    glClearColor(-1.0f, -1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (h.mapPosition != -1) {
        glBindBuffer(GL_ARRAY_BUFFER, z.vertexBuffer);
        glVertexAttribPointer(h.mapPosition, z.components, GL_FLOAT, GL_FALSE, z.components * 4, nullptr);
        glEnableVertexAttribArray(h.mapPosition);
    }
    if (h.mapTexCoords != -1) {
        glBindBuffer(GL_ARRAY_BUFFER, z.texCoordBuffer);
        glVertexAttribPointer(h.mapTexCoords, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
        glEnableVertexAttribArray(h.mapTexCoords);
    }
    glDrawArrays(GL_TRIANGLE_STRIP, 0, z.vertexCount);
    checkGlError("drawMapping");
    // Puts back what this pass changed, so that the picture pass goes to the caller's target and
    // viewport.
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(framebuffer));
    glViewport(area[0], area[1], area[2], area[3]);
    glClearColor(backgroundColor_[0], backgroundColor_[1], backgroundColor_[2], backgroundColor_[3]);
    h.mapArea = area;
    h.mapDirty = false;
}

// Runs in three steps: advance whatever is moving, clear the target, then draw each view after
// uploading what its dirty flags mark. It draws into the framebuffer and viewport that are bound
// at the call.
int32_t GLProgram::draw() {
    const int64_t now = clock_();
    const int64_t previous = lastDrawTime_;
    lastDrawTime_ = now;
    int32_t result = 0;
    // The first call has no earlier time to measure from, so it moves nothing and only reports
    // what is pending: a transition before inertia, inertia before cruise.
    if (previous < 0) {
        bool inertia = false, animation = false;
        for (auto& z : pGLZoome_) {
            inertia = inertia || z.StartTimeOfInertia >= 1;
            animation = animation || z.animation;
        }
        result = animation ? 1 : inertia ? 3 : cruise_ ? 2 : 0;
    } else {
        const float dt = static_cast<float>(now - previous) / 1000.0f;
        for (int32_t i = 0; i < viewCount_; ++i) {
            // One kind of movement per view and frame: a transition holds back inertia, and
            // inertia holds back cruise.
            if (pGLZoome_[i].animation) {
                result = 1;
                if (pGLZoome_[i].animation->step(dt)) {
                    // Read before the reset, which destroys the animation that holds it. A target
                    // of -1 means the mode stays as it is.
                    const int32_t target = pGLZoome_[i].animation->targetDisplayMode;
                    pGLZoome_[i].animation.reset();
                    if (target != -1 && target != options_.displayMode) {
                        // The mode changes before the rebuild, so the rebuild
                        // is no fold of its own.
                        options_.displayMode = target;
                        // buildProgram gets a copy, so its argument does not point at the member
                        // that it may itself be rewriting.
                        const DisplayOptions next = options_;
                        buildProgram(&next, nullptr, 0);
                        lastDrawTime_ = now;
                        break;  // the views were rebuilt
                    }
                }
            } else if (pGLZoome_[i].StartTimeOfInertia > 0) {
                advanceInertia(i, now, dt);
                result = 3;
            } else if (cruise_) {
                handleCruise(i, dt);
                if (result == 0) result = 2;
            }
        }
    }
    glClearColor(backgroundColor_[0], backgroundColor_[1], backgroundColor_[2], backgroundColor_[3]);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    checkGlError("glClear");
    for (int32_t i = 0; i < viewCount_; ++i) {
        ViewHandles& h = viewHandles_[i];
        GLZoom& z = pGLZoome_[i];
        // A skipped view keeps its dirty flags, so changes made while it was hidden are uploaded
        // when it is drawn again.
        if (h.ProgramHandle == 0 || (singleView_ != -1 && singleView_ != i)) continue;
        // Uniforms go into the program in use. With a separate mapping program, the geometry
        // uniforms down to the window-plane ones belong to it, and the crop and the background
        // belong to ProgramHandle, which is made current further down. Moving an upload across
        // that switch would write to the wrong program.
        glUseProgram(h.mapProgram != 0 ? h.mapProgram : h.ProgramHandle);
        checkGlError("glUseProgram");
        if (h.verticesDirty) {
            if (z.vertexBuffer == 0) {
                glGenBuffers(1, &z.vertexBuffer);
                kutil::Log::print(kutil::Log::Debug, kTag, "[%p] generate a vbo for vertexCoords: %d\n",
                                  static_cast<void*>(this), z.vertexBuffer);
            }
            glBindBuffer(GL_ARRAY_BUFFER, z.vertexBuffer);
            // Sizes are in bytes: 4 vertices of 2 floats take 32, and the texture coordinates take
            // 8 per vertex.
            glBufferData(GL_ARRAY_BUFFER, z.vertexCount * z.components * 4, z.vertexCoords.data(), GL_STATIC_DRAW);
            // Tells the listener the new rectangle when it is uploaded, not on every frame.
            if (quadCallback_) quadCallback_(z.x, z.y, z.width, z.height);
            if (z.texCoordBuffer == 0) {
                glGenBuffers(1, &z.texCoordBuffer);
                kutil::Log::print(kutil::Log::Debug, kTag, "[%p] generate a vbo for texCoords: %d\n",
                                  static_cast<void*>(this), z.texCoordBuffer);
            }
            glBindBuffer(GL_ARRAY_BUFFER, z.texCoordBuffer);
            glBufferData(GL_ARRAY_BUFFER, z.vertexCount * 8, z.texCoords.data(), GL_STATIC_DRAW);
            checkGlError("glBufferData");
            h.verticesDirty = false;
            h.mapDirty = true;
        }
        // A location of -1 means that the generated shader has no such uniform. The dirty flag is
        // cleared all the same, since there is nothing to send later.
        auto upload = [](GLint location, float value) {
            if (location != -1) glUniform1f(location, value);
        };
        if (h.screenAspectDirty) {
            upload(h.heightOverWidthOfScreen, z.heightOverWidthOfScreen);
            h.screenAspectDirty = false;
            // The stored map depends on this value, so it has to be drawn again. The same holds
            // for the angle, the unfolding, the video aspect and the window-plane values, but not
            // for the crop or the background.
            h.mapDirty = true;
        }
        if (h.angleDirty) {
            upload(h.fAngle, z.fAngle);
            h.angleDirty = false;
            h.mapDirty = true;
        }
        if (h.unfoldDirty) {
            upload(h.unfoldPara, z.unfoldPara);
            if (h.unfoldPara != -1) {
                kutil::Log::print(kutil::Log::Debug, kTag, "[%p] Program[%d], unfoldPara = %f\n",
                                  static_cast<void*>(this), i, z.unfoldPara);
            }
            h.unfoldDirty = false;
            h.mapDirty = true;
        }
        if (h.videoAspectDirty) {
            upload(h.heightOverWidthOfVideo, heightOverWidthOfVideo_);
            h.videoAspectDirty = false;
            h.mapDirty = true;
        }
        if (h.winPlaneDirty) {
            if (h.winPlaneTurn != -1) {
                // The sines and cosines are worked out once here instead of per pixel. The order
                // is cos alpha, sin alpha, cos beta, sin beta, so two zero angles give (1, 0, 1,
                // 0).
                glUniform4f(h.winPlaneTurn, float(std::cos(double(z.alpha))), float(std::sin(double(z.alpha))),
                            float(std::cos(double(z.beta))), float(std::sin(double(z.beta))));
            }
            upload(h.sizeOverPointZ, z.sizeOverPointZ);
            upload(h.viewPointZ, z.viewPointZ);
            if (h.projMode != -1) glUniform1i(h.projMode, z.winPlaneProjMode);
            upload(h.coefficient, z.coefficient);
            if (h.winPlaneTurn != -1) {
                kutil::Log::print(kutil::Log::Debug, kTag,
                                  "[%p] Program[%d], WinPlane Params: alpha = %f, beta = %f, viewPointZ = %f, "
                                  "sizeOverPointZ = %f, projMode = %d, coefficient = %f\n",
                                  static_cast<void*>(this), i, z.alpha, z.beta, z.viewPointZ, z.sizeOverPointZ,
                                  z.winPlaneProjMode, z.coefficient);
                if (winPlaneCallback_) winPlaneCallback_(z.alpha, z.beta, z.sizeOverPointZ, z.viewPointZ);
            }
            h.winPlaneDirty = false;
            h.mapDirty = true;
        }
        if (h.mapProgram != 0) {
            // Must follow all uploads above, which set the mapping program's inputs and mapDirty.
            // Unit 5 is bound again below because drawMapping may have returned early without
            // touching it.
            drawMapping(i);
            glUseProgram(h.ProgramHandle);
            glActiveTexture(GL_TEXTURE5);
            glBindTexture(GL_TEXTURE_2D, h.mapTexture);
            if (h.texMap != -1) glUniform1i(h.texMap, 5);
            if (h.mapViewport != -1) {
                // Origin and reciprocal size of the viewport: one at (100, 0) of 800 x 600 is sent
                // as (100, 0, 1/800, 1/600). It is sent on every frame, as the viewport can change
                // without any dirty flag.
                glUniform4f(h.mapViewport, float(h.mapArea[0]), float(h.mapArea[1]), 1.0f / float(h.mapArea[2]),
                            1.0f / float(h.mapArea[3]));
            }
        }
        if (h.vPosition != -1) {
            glBindBuffer(GL_ARRAY_BUFFER, z.vertexBuffer);
            glVertexAttribPointer(h.vPosition, z.components, GL_FLOAT, GL_FALSE, z.components * 4, nullptr);
            glEnableVertexAttribArray(h.vPosition);
        }
        if (h.vTexCoords != -1) {
            glBindBuffer(GL_ARRAY_BUFFER, z.texCoordBuffer);
            glVertexAttribPointer(h.vTexCoords, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
            glEnableVertexAttribArray(h.vTexCoords);
        }
        checkGlError("glVertexAttribPointer");
        if (h.cropDirty) {
            upload(h.texLeft, texLeft_);
            upload(h.texWidth, texWidth_);
            upload(h.texTop, texTop_);
            upload(h.texHeight, texHeight_);
            h.cropDirty = false;
        }
        if (h.backgroundDirty) {
            if (h.vBackgroundColor != -1) {
                glUniform4f(h.vBackgroundColor, backgroundColor_[0], backgroundColor_[1], backgroundColor_[2],
                            backgroundColor_[3]);
            }
            h.backgroundDirty = false;
        }
        checkGlError("glUniform");
        bindTextures(i);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, z.vertexCount);
        checkGlError("glDrawArrays");
        if (i == 0 && overlaysDrawable()) overlayModel_->draw();
        // Waits until the GPU has finished this view, so the time of draw includes the rendering
        // itself.
        glFinish();
    }
    return result;
}

// Four bytes for the mode plus eight per value: 6 values give 52, 7 give 60 and 2 give 20; four
// views of 4 values give 132. A value added to saveViewState must be counted here too, as the
// caller's buffer is checked only against this size.
int32_t GLProgram::viewStateSize() const {
    if (viewCount_ == 0) return 0;
    switch (options_.displayMode) {
        case Normal:
        case Longitude:
        case Latitude: return 52;
        case Ring360: return 60;
        case Panorama180: return 20;
        case Cylinder: return 12;
        case WinPlaneNew: return 132;
        case WinPlaneTop:
        case WinPlaneWall: return 36;
        default: return 4;
    }
}

int32_t GLProgram::saveViewState(int32_t capacity, uint8_t* buffer) const {
    const int32_t size = viewStateSize();
    if (!buffer || capacity < size || size == 0) return -1;
    // The mode is stored with its high byte first, so mode 4 would be 0, 0, 0, 4. The values after
    // it are in the machine's own byte order.
    const uint32_t mode = static_cast<uint32_t>(options_.displayMode);
    uint8_t* p = buffer;
    *p++ = mode >> 24;
    *p++ = mode >> 16;
    *p++ = mode >> 8;
    *p++ = mode;
    auto zoom = [&](const GLZoom& z) {
        for (float v : {z.baseWidth, z.baseHeight, z.x, z.y, z.width, z.height}) putDouble(p, v);
    };
    auto plane = [&](const GLZoom& z) {
        for (float v : {z.alpha, z.beta, z.sizeOverPointZ, z.viewPointZ}) putDouble(p, v);
    };
    switch (options_.displayMode) {
        case Normal:
        case Longitude:
        case Latitude: zoom(pGLZoome_[0]); break;
        case Ring360:
            zoom(pGLZoome_[0]);
            putDouble(p, pGLZoome_[0].fAngle);
            break;
        case Panorama180:
        case Cylinder:
            // Writes one angle per view, so the number of views has to match the size reported for
            // the mode: two for Panorama180 and one for Cylinder.
            for (const auto& z : pGLZoome_) putDouble(p, z.fAngle);
            break;
        case WinPlaneNew:
            for (const auto& z : pGLZoome_) plane(z);
            break;
        case WinPlaneTop:
        case WinPlaneWall: plane(pGLZoome_[0]); break;
        default: break;
    }
    return size;
}

// Reads the values in the order in which saveViewState wrote them. A blob of another mode, or one
// too short to hold the mode, changes nothing; one cut off later restores the values that are
// complete and keeps the rest.
void GLProgram::restoreViewState(const uint8_t* state, int32_t length) {
    if (!state || length < 4 || viewCount_ == 0) return;
    const int32_t mode = static_cast<int32_t>((uint32_t(state[0]) << 24) | (uint32_t(state[1]) << 16) |
                                              (uint32_t(state[2]) << 8) | uint32_t(state[3]));
    if (mode != options_.displayMode) return;
    const uint8_t* p = state + 4;
    const uint8_t* end = state + length;
    auto zoom = [&](GLZoom& z) {
        for (float* v : {&z.baseWidth, &z.baseHeight, &z.x, &z.y, &z.width, &z.height}) getDouble(p, end, *v);
    };
    auto plane = [&](GLZoom& z) {
        for (float* v : {&z.alpha, &z.beta, &z.sizeOverPointZ, &z.viewPointZ}) getDouble(p, end, *v);
    };
    switch (mode) {
        case Normal:
        case Longitude:
        case Latitude:
            zoom(pGLZoome_[0]);
            // The unfolding is not part of the blob, so these two modes are set to fully unfolded.
            if (mode != Normal) pGLZoome_[0].unfoldPara = 1;
            break;
        case Ring360:
            zoom(pGLZoome_[0]);
            getDouble(p, end, pGLZoome_[0].fAngle);
            break;
        case Panorama180:
        case Cylinder:
            for (auto& z : pGLZoome_) getDouble(p, end, z.fAngle);
            break;
        case WinPlaneNew:
            for (auto& z : pGLZoome_) plane(z);
            break;
        case WinPlaneTop:
        case WinPlaneWall: plane(pGLZoome_[0]); break;
        default: break;
    }
    for (auto& h : viewHandles_) h.angleDirty = h.unfoldDirty = h.winPlaneDirty = h.verticesDirty = true;
}

// Takes the pixels from the bound surface, from a plain picture drawn by a helper program, or from
// a fresh draw of the current views, then converts them to YUV and writes the file. It answers
// false when the size is empty, memory runs out, the framebuffer is incomplete or writing fails.
bool GLProgram::snapshot(int32_t x, int32_t y, int32_t width, int32_t height, const std::string& path,
                         bool offScreen, bool videoSize) {
    // Without a usable size, the video's or the surface's own is taken; both are zero until they
    // are known, and the next check then refuses.
    if (width < 1 || height < 1) {
        width = videoSize ? videoWidth_ : surfaceWidth_;
        height = videoSize ? videoHeight_ : surfaceHeight_;
    }
    if (width < 1 || height < 1) return false;
    std::vector<uint8_t> pixels;
    try {
        // The cast comes first so that the whole product is computed in size_t; 30000 x 30000 x 4
        // would overflow 32 bits.
        pixels.resize(static_cast<size_t>(width) * height * 4);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!offScreen) {
        glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        checkGlError("glReadPixels");
    } else {
        GLuint framebuffer = 0, texture = 0;
        glGenFramebuffers(1, &framebuffer);
        checkGlError("GenFramebuffers");
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        checkGlError("BindFramebuffer");
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        checkGlError("glFramebufferTexture2D");
        const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        if (complete) {
            if (videoSize) {
                if (!snapshotProgram_) {
                    // The helper is built once and kept for later snapshots. With plain options
                    // and scale mode 0, its quad fills the target, so the user's zoom and
                    // projection do not show in the file.
                    snapshotProgram_ = clone();
                    snapshotProgram_->setScaleMode(0, 0, 0);
                    snapshotProgram_->setViewport(0, 0, width, height);
                    snapshotProgram_->setDisplayInfo(displayInfo_);
                    DisplayOptions plain{};
                    plain.maskEnabled = options_.maskEnabled;
                    snapshotProgram_->buildProgram(&plain, nullptr, 0);
                }
                // Set on every call, because a kept helper may have been built for another size.
                snapshotProgram_->setViewport(0, 0, width, height);
                // Lends the textures afresh each time, since their ids and the video size may have
                // changed since the last snapshot.
                snapshotProgram_->shareTextures(videoWidth_, videoHeight_, videoStride_,
                                                {textureY_.id, textureU_.id, textureV_.id}, maskTexture_.id,
                                                blurTexture_.id);
                snapshotProgram_->draw();
                // The viewport belongs to the context, not to a program, so the surface's own has
                // to be put back for the next frame.
                glViewport(0, 0, surfaceWidth_, surfaceHeight_);
            } else {
                glViewport(0, 0, width, height);
                // A full frame like any other: it advances transitions, inertia and cruise by the
                // time passed. Where a mapping program is used, a different size makes it draw the
                // map again, and so does the next frame on the surface.
                draw();
                glViewport(0, 0, surfaceWidth_, surfaceHeight_);
            }
            glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
            checkGlError("glReadPixels");
        } else {
            kutil::Log::print(kutil::Log::Error, kTag, "[%p] Framebuffer is not complete!\n", static_cast<void*>(this));
        }
        // Bound before the deletion: deleting the bound framebuffer would fall back to 0, which
        // need not be the default one set by the caller.
        glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebuffer_);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(1, &texture);
        checkGlError("glDeleteFramebuffers");
        // Nothing was read: an unfilled buffer is no snapshot.
        if (!complete) return false;
    }
    AVFrame* picture = av_frame_alloc();
    if (!picture) return false;
    picture->format = AV_PIX_FMT_YUVJ420P;
    picture->width = width;
    picture->height = height;
    // The library chooses the row alignment, so a row may be longer than the width; the rows below
    // are therefore addressed through linesize.
    if (av_frame_get_buffer(picture, 0) < 0) {
        av_frame_free(&picture);
        return false;
    }
    // Limits the value before the cast, since converting a double outside the range of a byte is
    // undefined. Fractions are cut off, not rounded.
    auto clamp = [](double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)); };
    for (int32_t row = 0; row < height; ++row) {
        // glReadPixels delivers the bottom row first, so row 0 of the picture is taken from the
        // last row of the buffer.
        const uint8_t* in = pixels.data() + static_cast<size_t>(height - 1 - row) * width * 4;
        uint8_t* yRow = picture->data[0] + row * picture->linesize[0];
        uint8_t* uRow = picture->data[1] + (row / 2) * picture->linesize[1];
        uint8_t* vRow = picture->data[2] + (row / 2) * picture->linesize[2];
        for (int32_t col = 0; col < width; ++col, in += 4) {
            const double r = in[0], g = in[1], b = in[2];
            yRow[col] = clamp(0.257 * r + 0.504 * g + 0.098 * b + 16);
            // Colour has half the resolution, rounded up: a width of 5 gives 3 columns. All pixels
            // of a 2 x 2 block write to the same place, so the last one, at the lower right,
            // decides the colour; nothing is averaged.
            if (col / 2 < (width + 1) / 2 && row / 2 < (height + 1) / 2) {
                uRow[col / 2] = clamp(0.439 * b - 0.148 * r - 0.291 * g + 128);
                vRow[col / 2] = clamp(0.439 * r - 0.368 * g - 0.071 * b + 128);
            }
        }
    }
    const int written = codec::writeJpegFile(picture, path, -1);
    av_frame_free(&picture);
    return written == 0;
}

}  // namespace kmedia::render
