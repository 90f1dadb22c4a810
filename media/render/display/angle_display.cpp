/*
 * Draws decoded video into an X11 window with OpenGL ES through EGL. init opens the X connection
 * and builds the EGL objects; the first usable frame given to render creates the GL program, and
 * later calls upload, draw, swap and publish. The context is current only while a call needs it
 * and is released afterwards, so that another thread can take it. Mode and transform setters mark
 * the program for rebuilding at the next render, while getDisplayParam and windowToVideoPoint read
 * a snapshot that publish copies under publishedLock_.
 */
#include "media/render/display/angle_display.h"

#include <EGL/eglext.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "media/render/gl/gl_box_model.h"
#include "media/render/gl/gl_program_i420.h"
#include "platform/video_out/x11_connection.h"
#include "util/log/log.h"

namespace kmedia::render {

namespace {
const char kTag[] = "AngleDisplay";

// Runs its function when the scope ends, on every return.
struct AtScopeEnd {
    // Must hold a function: calling an empty std::function throws, and leaving a destructor that
    // way ends the process.
    std::function<void()> run;
    ~AtScopeEnd() { run(); }
};
}  // namespace

AngleDisplay::AngleDisplay() = default;

AngleDisplay::~AngleDisplay() {
    uninit();
    displayInfo_.reset();
}

bool AngleDisplay::readClientSize(int32_t& width, int32_t& height) {
    return connection_ && window_ != 0 && connection_->windowSize(window_, width, height);
}

int32_t AngleDisplay::init(NativeWindow window) {
    if (window == 0) return -1;
    connection_ = std::make_unique<platform::video_out::X11Connection>();
    Display::init(window);
    // On failure the connection object stays until uninit or the next init replaces it.
    if (!connection_->isOpen()) return -1;
    return initEgl() ? 0 : -1;
}

bool AngleDisplay::initEgl() {
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) return false;
    // EGL works on this X connection, so connection_ has to outlive eglDisplay_; uninit tears them
    // down in that order.
    eglDisplay_ = getPlatformDisplay(EGL_PLATFORM_X11_KHR, connection_->display(), nullptr);
    bool ok = eglDisplay_ != EGL_NO_DISPLAY && eglInitialize(eglDisplay_, nullptr, nullptr);
    if (ok) ok = eglBindAPI(EGL_OPENGL_ES_API) && eglGetError() == EGL_SUCCESS;
    if (ok) {
        // A negative size means that the caller has no preference.
        auto size = [](int32_t s) { return s < 0 ? EGL_DONT_CARE : s; };
        const EGLint attributes[] = {EGL_RED_SIZE,     size(redSize_),   EGL_GREEN_SIZE,   size(greenSize_),
                                     EGL_BLUE_SIZE,    size(blueSize_),  EGL_ALPHA_SIZE,   size(alphaSize_),
                                     EGL_DEPTH_SIZE,   size(depthSize_), EGL_STENCIL_SIZE, size(stencilSize_),
                                     EGL_SAMPLE_BUFFERS, sampleBuffers_ ? 1 : 0, EGL_NONE};
        EGLint count = 0;
        // eglChooseConfig may succeed with no matching config, so the count is checked as well.
        ok = eglChooseConfig(eglDisplay_, attributes, &eglConfig_, 1, &count) && count == 1;
    }
    if (ok) {
        std::vector<EGLint> surfaceAttributes;
        const char* extensions = eglQueryString(eglDisplay_, EGL_EXTENSIONS);
        // The attribute is passed only where the extension is listed, because an EGL without it
        // would refuse the surface for an unknown attribute.
        if (extensions && std::strstr(extensions, "EGL_NV_post_sub_buffer")) {
            surfaceAttributes = {EGL_POST_SUB_BUFFER_SUPPORTED_NV, EGL_TRUE};
        }
        surfaceAttributes.push_back(EGL_NONE);
        eglSurface_ = eglCreateWindowSurface(eglDisplay_, eglConfig_, static_cast<EGLNativeWindowType>(window_),
                                             surfaceAttributes.data());
        ok = eglSurface_ != EGL_NO_SURFACE;
    }
    if (ok) {
        const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
        eglContext_ = eglCreateContext(eglDisplay_, eglConfig_, EGL_NO_CONTEXT, version);
        ok = eglContext_ != EGL_NO_CONTEXT;
    }
    if (ok) ok = eglMakeCurrent(eglDisplay_, eglSurface_, eglSurface_, eglContext_);
    if (!ok) {
        // The error is read before destroyEgl, whose own EGL calls would overwrite it.
        kutil::Log::print(kutil::Log::Error, kTag, "[%p] initEgl failed, eglError = 0x%x\n", static_cast<void*>(this),
                          eglGetError());
        destroyEgl();
        return false;
    }
    // The interval applies to the surface current on this thread, so it has to be set before
    // releaseCurrent.
    eglSwapInterval(eglDisplay_, 0);  // never wait for the vertical blank
    releaseCurrent();
    return true;
}

void AngleDisplay::destroyEgl() {
    // Makes a second call harmless and lets initEgl clean up after a failure at any step, as each
    // handle is checked on its own.
    if (eglDisplay_ == EGL_NO_DISPLAY) return;
    if (eglSurface_ != EGL_NO_SURFACE) eglDestroySurface(eglDisplay_, eglSurface_);
    eglSurface_ = EGL_NO_SURFACE;
    if (eglContext_ != EGL_NO_CONTEXT) eglDestroyContext(eglDisplay_, eglContext_);
    eglContext_ = EGL_NO_CONTEXT;
    // A surface or context destroyed while current lives on until it is unbound, so this has to
    // come before eglTerminate.
    eglMakeCurrent(eglDisplay_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglTerminate(eglDisplay_);
    eglDisplay_ = EGL_NO_DISPLAY;
}

void AngleDisplay::uninit() {
    // GL deletions reach the right objects only with their context current. If it can't be made
    // current, the next line still frees the program object.
    if (program_ && makeCurrent()) program_.reset();
    program_.reset();
    destroyEgl();
    connection_.reset();
    {
        std::lock_guard<std::mutex> lock(publishedLock_);
        // After this windowToVideoPoint answers {0, 0} and getDisplayParam -1, instead of
        // describing a picture that is gone.
        published_ = Published{};
    }
    Display::uninit();
}

bool AngleDisplay::makeCurrent() {
    // EGL refuses a context that is current on another thread, so callers must check the result
    // and pair a success with releaseCurrent.
    return eglDisplay_ != EGL_NO_DISPLAY && eglMakeCurrent(eglDisplay_, eglSurface_, eglSurface_, eglContext_);
}

// The last owner may drop the display on another thread than the render
// thread (the manager's, as it goes). A context still current on the render
// thread then keeps the driver from letting go of the display at
// eglTerminate, and the driver hands that stale state, bound to the closed
// X connection, to the next connection opened at the same address: the next
// GL display then crashes in eglInitialize.
void AngleDisplay::releaseCurrent() {
    if (eglDisplay_ != EGL_NO_DISPLAY) eglMakeCurrent(eglDisplay_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void AngleDisplay::applyScaleMode(const Frame& frame) {
    // The size is stored first because fittedRatio reads it.
    videoWidth_ = frame.avFrame()->width;
    videoHeight_ = frame.avFrame()->height;
    program_->setScaleMode(scaleMode_, fittedRatio(), 0);
}

// The fill modes always work on the picture's own shape, whatever ratio the
// caller gave; the others take the caller's ratio (0: the video's).
float AngleDisplay::fittedRatio() const {
    // The video's ratio is height over width: 1920x1080 gives 0.5625. Before the first frame sets
    // a size, modes 2 and 3 also fall back to the caller's value.
    return (scaleMode_ == 2 || scaleMode_ == 3) && videoWidth_ > 0 ? static_cast<float>(videoHeight_) / videoWidth_
                                                                    : static_cast<float>(aspectRatio_);
}

// Runs only from render, with the context current. A transform type outside 1 to 6 leaves the
// picture unturned and unflipped.
void AngleDisplay::applyTransform() {
    DisplayOptions options{};
    options.displayMode = displayMode_;
    switch (transformType_) {
        case 1: options.rotation = 3; break;
        case 2: options.rotation = 2; break;
        case 3: options.rotation = 1; break;
        case 4: options.horizontalFlip = true; break;
        case 5: options.verticalFlip = true; break;
        case 6:
            options.horizontalFlip = true;
            options.rotation = 3;
            break;
        default: break;
    }
    if (program_) program_->buildProgram(&options, nullptr, 0);
    needsProgramBuild_ = false;
}

void AngleDisplay::onQuad(float x, float y, float w, float h) {
    if (w <= 0 || h <= 0) return;
    // The window spans 2 units, from -1 to 1, so a quad h units high shows 2 / h of the picture,
    // and no more than all of it.
    visibleHeight_ = std::min(videoHeight_, static_cast<int32_t>(2 * videoHeight_ / h));
    visibleWidth_ = std::min(videoWidth_, static_cast<int32_t>(2 * videoWidth_ / w));
    const float l = -1 - x;
    if (l >= 0) {
        // With x = -2, w = 4 and a 1920 wide video, l is 1: 480 columns are cut on the left and
        // 960 are visible.
        cutLeft_ = static_cast<int32_t>(l * videoWidth_ / w);
        marginLeft_ = 0;
    } else {
        cutLeft_ = 0;
        marginLeft_ = static_cast<int32_t>((x + 1) * videoWidth_ / w);
    }
    // GL's y grows upwards, so the picture's top edge is y + h; what lies above 1 is cut off.
    const float t = y + h - 1;
    if (t >= 0) {
        marginTop_ = 0;
        cutTop_ = static_cast<int32_t>(t * videoHeight_ / h);
    } else {
        cutTop_ = 0;
        marginTop_ = static_cast<int32_t>((1 - y - h) * videoHeight_ / h);
    }
}

void AngleDisplay::publish() {
    Published p;
    p.videoWidth = videoWidth_;
    p.videoHeight = videoHeight_;
    p.clientWidth = clientWidth_;
    p.clientHeight = clientHeight_;
    p.cutLeft = cutLeft_;
    p.cutTop = cutTop_;
    p.visibleWidth = visibleWidth_;
    p.visibleHeight = visibleHeight_;
    p.marginLeft = marginLeft_;
    p.marginTop = marginTop_;
    if (program_) {
        p.viewStateSize = program_->viewStateSize();
        if (program_->saveViewState(static_cast<int32_t>(p.viewState.size()), p.viewState.data()) < 0) {
            // Size 0 tells getDisplayParam that there is no view state to hand out.
            p.viewStateSize = 0;
        }
    }
    // The snapshot is built before locking, so readers wait only for the copy.
    std::lock_guard<std::mutex> lock(publishedLock_);
    published_ = p;
}

int32_t AngleDisplay::render(Frame* frame) {
    int32_t w = 0, h = 0;
    // If the query fails, the last known size stays in use.
    if (readClientSize(w, h)) {
        clientWidth_ = w;
        clientHeight_ = h;
    }
    if (!makeCurrent()) return -1;
    // Created only after makeCurrent has succeeded; from here every return gives the context back.
    const AtScopeEnd release{[this] { releaseCurrent(); }};
    if (!frame) {
        // Without an uploaded picture there is nothing to repeat, and the window is left as it is.
        if (!program_ || !program_->isFrameReady()) return 0;
        if (needsProgramBuild_) applyTransform();
        const int32_t r = program_->draw();
        // A frame-less draw is shown too, so that transitions, cruise and
        // inertia move while the picture is paused.
        eglSwapBuffers(eglDisplay_, eglSurface_);
        publish();
        return (r == 1 || r == 2) ? 1 : 0;
    }
    const AVFrame* av = frame->avFrame();
    // An unusable frame is skipped before any state changes, so the previous picture stays on
    // screen.
    if (!av || !av->data[0] || av->width < 1 || av->height < 1) return 0;
    if (!program_) {
        program_ = std::make_unique<GLProgramI420>();
        // Set before the scale mode and viewport, so that a quad reported by any later call is
        // caught.
        program_->setQuadCallback([this](float x, float y, float qw, float qh) { onQuad(x, y, qw, qh); });
        applyScaleMode(*frame);
        program_->setViewport(0, 0, clientWidth_, clientHeight_);
        program_->setDisplayInfo(displayInfo_);
        needsProgramBuild_ = true;
        applyTransform();
    } else if (needsProgramBuild_) {
        applyTransform();
    }
    // A change of size in mid-stream alters the ratio of the fill modes. On the first frame
    // applyScaleMode has already stored the size, so this does nothing.
    if (av->width != videoWidth_ || av->height != videoHeight_) applyScaleMode(*frame);
    program_->uploadFrame(av->width, av->height, frame->lineSize(0), frame);
    const int32_t r = program_->draw();
    eglSwapBuffers(eglDisplay_, eglSurface_);
    // Comes after draw, so the snapshot matches the picture just swapped in.
    publish();
    return (r == 1 || r == 2) ? 1 : 0;
}

int32_t AngleDisplay::onSize() {
    if (!program_) return -1;
    int32_t w = 0, h = 0;
    if (readClientSize(w, h)) {
        clientWidth_ = w;
        clientHeight_ = h;
    }
    if (!makeCurrent()) return -1;
    // render notes a new window size but sets the viewport only when it creates the program, so an
    // existing program follows a resize only through this call.
    program_->setViewport(0, 0, clientWidth_, clientHeight_);
    releaseCurrent();
    return 0;
}

void AngleDisplay::setDisplayMode(int32_t mode) {
    displayMode_ = mode;
    // The rebuild is left to render, which has the context current.
    needsProgramBuild_ = true;
}

int32_t AngleDisplay::setTransformType(const int32_t* type) {
    if (type && *type != transformType_) {
        transformType_ = *type;
        needsProgramBuild_ = true;
    }
    return 0;
}

void AngleDisplay::setCruise(int32_t on) {
    // Only the low byte counts: 0x100 is off.
    if (program_) program_->setCruise((on & 0xFF) != 0);
}

void AngleDisplay::setDisplayInfo(std::shared_ptr<DisplayInfo> info) {
    displayInfo_ = std::move(info);
    if (program_) program_->setDisplayInfo(displayInfo_);
}

int32_t AngleDisplay::setScaleMode(int32_t mode, double ratio) {
    // Both values are stored before fittedRatio reads them.
    aspectRatio_ = ratio;
    scaleMode_ = mode;
    if (program_) program_->setScaleMode(mode, fittedRatio(), 0);
    return 0;
}

void AngleDisplay::mouseEvent(const MouseEventInfo* info) {
    // The client size divides below, so events before a size is known are ignored.
    if (!info || !program_ || clientWidth_ <= 0 || clientHeight_ <= 0) return;
    const float cw = static_cast<float>(clientWidth_), ch = static_cast<float>(clientHeight_);
    // Window pixels become GL coordinates with y pointing up: in an 800x600 window, (200, 150)
    // becomes (-0.5, 0.5).
    const float nx = (2 * info->x - cw) / cw;
    const float ny = (ch - 2 * info->y) / ch;
    if (info->kind == MouseEventInfo::ZoomAt) {
        program_->zoomByPower(nx, ny, static_cast<float>(info->power));
    } else {
        program_->mouseEvent(info->kind, nx, ny, info->wheelDirection);
    }
}

int32_t AngleDisplay::getDisplayParam(std::shared_ptr<DisplayParam> param) {
    if (!param) return -1;
    std::lock_guard<std::mutex> lock(publishedLock_);
    if (published_.viewStateSize <= 0) return -1;
    param->viewStateLength = published_.viewStateSize;
    std::memcpy(param->viewState.data(), published_.viewState.data(), published_.viewStateSize);
    return 0;
}

std::pair<int32_t, int32_t> AngleDisplay::windowToVideoPoint(int32_t x, int32_t y) const {
    Published p;
    {
        std::lock_guard<std::mutex> lock(publishedLock_);
        // One copy under the lock keeps sizes and offsets from the same draw together.
        p = published_;
    }
    if (p.videoWidth <= 0 || p.videoHeight <= 0 || p.clientWidth <= 0 || p.clientHeight <= 0) return {0, 0};
    // With 480 columns cut, 960 visible, no margin and a window 1000 wide, x = 500 maps to column
    // 960.
    const int32_t vx = p.cutLeft + p.visibleWidth * x / p.clientWidth - p.marginLeft;
    const int32_t vy = p.cutTop + p.visibleHeight * y / p.clientHeight - p.marginTop;
    // The upper limit is included, so a result may equal the video's width or height.
    return {std::clamp(vx, 0, p.videoWidth), std::clamp(vy, 0, p.videoHeight)};
}

bool AngleDisplay::setDrawRectsInfo(const std::vector<DrawRectInfo>& rects) {
    // Rectangles are given in video pixels, so they can't be converted until a frame has set the
    // size.
    if (!program_ || videoWidth_ < 1 || videoHeight_ < 1) return false;
    const float vw = static_cast<float>(videoWidth_), vh = static_cast<float>(videoHeight_);
    auto colour = [](const std::array<int32_t, 4>& c) {
        // Colour channels run from 0 to 255 but opacity is a percentage: {255, 0, 0, 50} becomes
        // {1, 0, 0, 0.5}.
        return std::array<float, 4>{c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 100.0f};
    };
    std::vector<DrawRect> converted;
    converted.reserve(rects.size());
    for (const DrawRectInfo& r : rects) {
        DrawRect d;
        // On a 1920 wide video, x = 480 becomes -0.5 and a width of 480 becomes 0.5.
        d.x = (2 * r.x - vw) / vw;
        d.y = (vh - 2 * r.y) / vh;
        d.w = 2 * r.width / vw;
        d.h = 2 * r.height / vh;
        d.kind = r.kind;
        d.lineWidth = r.lineWidth;
        d.color = colour(r.colour);
        d.labelColor = colour(r.labelColour);
        d.labelSize = r.labelSize;
        d.text = r.text;
        converted.push_back(std::move(d));
    }
    if (!makeCurrent()) return false;
    program_->setDrawRectsInfo(converted);
    releaseCurrent();
    return true;
}

}  // namespace kmedia::render
