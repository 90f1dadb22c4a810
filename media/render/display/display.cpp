/*
 * Keeps the picture as a rectangle in fractions of the window and turns zooming and panning into
 * source and destination rectangles for the back end. fitPicture sets the unzoomed rectangle,
 * zoomBy and mouse moves alter it, and applyViewport bounds it, publishes it and passes the result
 * to setVisibleRects. Changing the view draws nothing here: the onPaint call that follows sends
 * the queue's held frame through render again.
 */
#include "media/render/display/display.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kmedia::render {

namespace {
constexpr double kRatioEpsilon = 1e-6;
constexpr double kZoomStepFactor = 1.1;
// One wheel notch is four levels, a factor of 1.1^4 = 1.4641, so four notches go from the fitted
// picture to level 16, about 4.6 times its size.
constexpr int32_t kWheelSteps = 4;
constexpr int32_t kScaleStretch = 0;
constexpr int32_t kScaleKeepSource = 1;
constexpr int32_t kScaleNative = 4;
}  // namespace

Display::Display() = default;

Display::~Display() = default;

int32_t Display::init(NativeWindow window) {
    window_ = window;
    inputFormat_ = 0;
    int32_t w = 0, h = 0;
    if (readClientSize(w, h)) {
        clientWidth_ = w;
        clientHeight_ = h;
    }
    // Gives windowToVideoPoint the window size early; it still answers (0, 0) while the published
    // source size is zero.
    publishMapping();
    return 0;
}

bool Display::readClientSize(int32_t& width, int32_t& height) {
    width = clientWidth_;
    height = clientHeight_;
    return false;
}

int32_t Display::render(Frame* frame) {
    if (!frame) return -1;
    const AVFrame* av = frame->avFrame();
    // The back end hears of a source size only when it differs from sourceRect_, and before
    // createSurface, which may depend on it.
    if (av->width != sourceRect_.width() || av->height != sourceRect_.height()) setSourceSize(av->width, av->height);
    if (createSurface() == -1) return -1;
    if (processFrame(frame) != 0) return -1;
    return present();
}

void Display::uninit() {
    inputFormats_.clear();
    outputFormats_.clear();
}

// Draws the held frame again, which is how a view change shows while no new frame arrives. Having
// no held frame still counts as success, and render's own result is dropped; only a missing queue
// gives -1.
int32_t Display::onPaint() {
    if (!inputQueue_) return -1;
    Frame* last = nullptr;
    {
        // The held frame stays valid while the queue's mutex is held.
        std::lock_guard<std::mutex> lock(inputQueue_->mutex());
        last = inputQueue_->heldFrame();
        // Runs under the queue's mutex, so no render step may lock that mutex again.
        if (last) render(last);
    }
    return 0;
}

int32_t Display::setInputFormat(uint32_t fourcc) {
    inputFormat_ = fourcc;
    return 0;
}

int32_t Display::hasFormat(bool input, uint32_t fourcc) const {
    const std::vector<uint32_t>& list = input ? inputFormats_ : outputFormats_;
    return std::find(list.begin(), list.end(), fourcc) != list.end() ? 0 : -1;
}

// Sets the unzoomed picture for the current window and scale mode. A 1920x1080 source kept in
// ratio in a 1000x1000 window has ratio 1.778 against 1, so the height becomes 0.5625 and y
// 0.21875, leaving equal bars above and below.
void Display::fitPicture() {
    zoomLevel_ = 0;
    int32_t cw = 0, ch = 0;
    if (readClientSize(cw, ch)) {
        clientWidth_ = cw;
        clientHeight_ = ch;
    }
    cw = clientWidth_;
    ch = clientHeight_;
    const int32_t sw = sourceRect_.width();
    const int32_t sh = sourceRect_.height();
    // Replaces the ratio given to setScaleMode on each fit, so this mode follows a change of
    // source size.
    if (scaleMode_ == kScaleKeepSource && sh != 0) aspectRatio_ = static_cast<double>(sw) / sh;
    const double winRatio = ch != 0 ? static_cast<double>(cw) / ch : 0.0;
    if (scaleMode_ == kScaleNative) {
        // With a size still unknown the old rectangle stays, which avoids a division by zero here
        // and a zero-sized picture for later divisions.
        if (sw == 0 || sh == 0 || cw == 0 || ch == 0) return;
        nativeAnchor_ = true;
        picture_ = {0, 0, static_cast<double>(sw) / cw, static_cast<double>(sh) / ch};
        return;
    }
    if (scaleMode_ == kScaleStretch || std::fabs(aspectRatio_ - winRatio) < kRatioEpsilon || aspectRatio_ <= 0 ||
        winRatio <= 0) {
        picture_ = {0, 0, 1, 1};
    } else if (aspectRatio_ > winRatio) {
        const double h = winRatio / aspectRatio_;
        picture_ = {0, (1 - h) * 0.5, 1, h};
    } else {
        const double w = aspectRatio_ / winRatio;
        picture_ = {(1 - w) * 0.5, 0, w, 1};
    }
}

// Moves the zoom level by steps, clamped to 0..16, keeping the picture point under (x, y) in
// place. From level 14, four steps reach only 16, so the factor is 1.1^2 = 1.21; about the window
// centre, a picture at x 0 and width 1 moves to x -0.105 and width 1.21.
void Display::zoomBy(int32_t x, int32_t y, int32_t steps) {
    if (steps > 0 && zoomLevel_ == kMaxZoomLevel) return;
    if (steps <= 0 && zoomLevel_ == 0) return;
    if (zoomLevel_ == 0) fitPicture();
    const int32_t newLevel = std::clamp(zoomLevel_ + steps, 0, kMaxZoomLevel);
    const double factor = std::pow(kZoomStepFactor, newLevel - zoomLevel_);
    zoomLevel_ = newLevel;
    if (clientWidth_ <= 0 || clientHeight_ <= 0) return;
    const double px = static_cast<double>(x) / clientWidth_;
    const double py = static_cast<double>(y) / clientHeight_;
    // Back at level 0 the picture is fitted afresh, which drops the pan and any rounding left by
    // repeated scaling.
    if (newLevel == 0) {
        fitPicture();
        return;
    }
    picture_.width *= factor;
    picture_.height *= factor;
    picture_.x = px - (px - picture_.x) * factor;
    picture_.y = py - (py - picture_.y) * factor;
}

// Fits again after a size change, then restores the zoom level and the picture point that lay at
// the anchor: the window centre, or the top left corner in native mode once nativeAnchor_ is set.
// Anchor, level and point must be read first, because fitPicture overwrites all three.
void Display::refitKeepingZoom() {
    const double a = (scaleMode_ == kScaleNative && nativeAnchor_) ? 0.0 : 0.5;
    const int32_t oldLevel = zoomLevel_;
    const double u = (a - picture_.x) / picture_.width;
    const double v = (a - picture_.y) / picture_.height;
    fitPicture();
    zoomBy(static_cast<int32_t>(clientWidth_ * a), static_cast<int32_t>(clientHeight_ * a), oldLevel);
    picture_.x = a - u * picture_.width;
    picture_.y = a - v * picture_.height;
}

int32_t Display::applyViewport() {
    if (scaleMode_ != kScaleNative) {
        // A picture no larger than the window is centred; a larger one may move only until its
        // edge meets the window's. With size 1.5 the position stays within -0.5..0, so 0.2 becomes
        // 0. Native mode skips this and keeps the panned position.
        auto place = [](double& position, double size) {
            if (size <= 1) {
                position = (1 - size) * 0.5;
            } else {
                position = std::max(1 - size, std::min(0.0, position));
            }
        };
        place(picture_.x, picture_.width);
        place(picture_.y, picture_.height);
    }
    const double X = picture_.x, Y = picture_.y, W = picture_.width, H = picture_.height;
    ViewportRects rects;
    // Clips the picture to the window. With X -0.25 and W 1.5, the source runs from 0.167 to 0.833
    // and the destination fills 0..1.
    rects.srcLeft = (std::max(X, 0.0) - X) / W;
    rects.srcTop = (std::max(Y, 0.0) - Y) / H;
    rects.srcRight = std::min(1 - X, W) / W;
    rects.srcBottom = std::min(1 - Y, H) / H;
    rects.dstLeft = std::max(0.0, X);
    rects.dstTop = std::max(0.0, Y);
    rects.dstRight = std::min(1.0, X + W);
    rects.dstBottom = std::min(1.0, Y + H);
    publishMapping();
    return setVisibleRects(&rects) == -1 ? -1 : 0;
}

void Display::mouseEvent(const MouseEventInfo* info) {
    if (!info) return;
    switch (info->kind) {
        case MouseEventInfo::ZoomAt:
            zoomBy(info->x, info->y, info->power);
            applyViewport();
            onPaint();
            break;
        case MouseEventInfo::ButtonDown:
            // Sets the start of a drag, so that the first move pans by its own distance and not
            // from an older position.
            lastMouseX_ = info->x;
            lastMouseY_ = info->y;
            break;
        case MouseEventInfo::Move:
            if (clientWidth_ > 0 && clientHeight_ > 0) {
                picture_.x += static_cast<double>(info->x - lastMouseX_) / clientWidth_;
                picture_.y += static_cast<double>(info->y - lastMouseY_) / clientHeight_;
            }
            applyViewport();
            onPaint();
            lastMouseX_ = info->x;
            lastMouseY_ = info->y;
            break;
        case MouseEventInfo::Wheel:
            if (info->wheelDirection == 1) zoomBy(info->x, info->y, kWheelSteps);
            if (info->wheelDirection == 2) zoomBy(info->x, info->y, -kWheelSteps);
            applyViewport();
            onPaint();
            break;
        default:
            break;
    }
}

int32_t Display::zoom(const ZoomRect* rect) {
    if (!rect) return -1;
    const double w = rect->areaRight - rect->areaLeft;
    const double h = rect->areaBottom - rect->areaTop;
    // A reference area without size cannot say where the rectangle lies.
    if (w <= 0 || h <= 0) return -1;
    // The destination stays all zeros, which keeps the current one.
    ViewportRects rects;
    rects.srcLeft = rect->left / w;
    rects.srcTop = rect->top / h;
    rects.srcRight = rect->right / w;
    rects.srcBottom = rect->bottom / h;
    if (setVisibleRects(&rects) == -1) return -1;
    return onPaint() == -1 ? -1 : 0;
}

int32_t Display::cancelZoom() {
    fitPicture();
    const int32_t viewport = applyViewport();
    const int32_t paint = onPaint();
    return (viewport == -1 || paint == -1) ? -1 : 0;
}

int32_t Display::setScaleMode(int32_t mode, double ratio) {
    if (mode == kScaleNative) {
        fitPicture();
        // Must follow the fit, which sets the flag if the old mode was already native. Cleared, it
        // makes the next refitKeepingZoom anchor at the centre; the fit inside that call sets it
        // again.
        nativeAnchor_ = false;
    }
    aspectRatio_ = ratio;
    scaleMode_ = mode;
    return onSize() == -1 ? -1 : 0;
}

int32_t Display::getDisplayParam(std::shared_ptr<DisplayParam> param) {
    param.reset();
    return -1;
}

void Display::publishMapping() {
    std::lock_guard<std::mutex> lock(mappingLock_);
    mapping_.picture = picture_;
    mapping_.sourceWidth = sourceRect_.width();
    mapping_.sourceHeight = sourceRect_.height();
    mapping_.clientWidth = clientWidth_;
    mapping_.clientHeight = clientHeight_;
}

// The unsigned casts keep a negative x from spreading its sign bits into the y half: (-1, 2) packs
// as 0x00000002ffffffff.
int64_t Display::windowToVideoPoint(int64_t point) const {
    const auto x = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(point) & 0xffffffffu));
    const auto y = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(point) >> 32));
    const auto video = windowToVideoPoint(x, y);
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(video.second)) << 32) |
                                static_cast<uint32_t>(video.first));
}

// Inverts the picture placement on a copy taken under the lock. With a 1920 wide source filling a
// 1000 pixel window, x 250 gives 480. Points outside the picture are clamped to its edges, the
// upper bound being the width or height itself.
std::pair<int32_t, int32_t> Display::windowToVideoPoint(int32_t x, int32_t y) const {
    Mapping m;
    {
        std::lock_guard<std::mutex> lock(mappingLock_);
        m = mapping_;
    }
    if (m.sourceWidth <= 0 || m.sourceHeight <= 0 || m.clientWidth <= 0 || m.clientHeight <= 0) return {0, 0};
    const double vx = (static_cast<double>(x) / m.clientWidth - m.picture.x) * m.sourceWidth / m.picture.width;
    const double vy = (static_cast<double>(y) / m.clientHeight - m.picture.y) * m.sourceHeight / m.picture.height;
    return {std::clamp(static_cast<int32_t>(vx), 0, m.sourceWidth),
            std::clamp(static_cast<int32_t>(vy), 0, m.sourceHeight)};
}

IntRect sourceRectFromFractions(const ViewportRects& r, int32_t width, int32_t height) {
    return {static_cast<int32_t>(r.srcLeft * width), static_cast<int32_t>(r.srcTop * height),
            static_cast<int32_t>(r.srcRight * width), static_cast<int32_t>(r.srcBottom * height)};
}

IntRect windowRectFromFractions(const ViewportRects& r, int32_t width, int32_t height) {
    return {static_cast<int32_t>(r.dstLeft * width), static_cast<int32_t>(r.dstTop * height),
            static_cast<int32_t>(r.dstRight * width), static_cast<int32_t>(r.dstBottom * height)};
}

int32_t copyI420ToYV12(const Frame* frame, uint8_t* destination, int32_t width, int32_t height, int32_t pitch) {
    if (!frame || !destination) return -1;
    const AVFrame* av = frame->avFrame();
    if (av->width != width || !av->data[0] || !av->data[1] || !av->data[2]) return -1;
    // Without row padding each plane is copied whole: at 640x480, V starts at byte 307200 and U at
    // 384000.
    if (av->linesize[0] == width && pitch == width) {
        const size_t luma = static_cast<size_t>(width) * height;
        std::memcpy(destination, av->data[0], luma);
        std::memcpy(destination + luma, av->data[2], luma / 4);
        std::memcpy(destination + luma + luma / 4, av->data[1], luma / 4);
        return 0;
    }
    uint8_t* out = destination;
    for (int32_t row = 0; row < height; ++row, out += pitch)
        std::memcpy(out, av->data[0] + static_cast<ptrdiff_t>(row) * av->linesize[0], width);
    // In an AVFrame of this layout plane 2 is V and plane 1 is U. The output pointer runs on from
    // the luma, so V starts at pitch x height.
    for (int plane : {2, 1}) {
        for (int32_t row = 0; row < height / 2; ++row, out += pitch / 2)
            std::memcpy(out, av->data[plane] + static_cast<ptrdiff_t>(row) * av->linesize[plane], width / 2);
    }
    return 0;
}

}  // namespace kmedia::render
