/*
 * Shows decoded frames in an X11 window through a video output picked from the type given at
 * construction. init opens the output, processFrame only remembers a frame, and present draws it
 * with the crop, destination fractions and transform kept here. Setters change that state, and the
 * next draw hands it over. Without an opened output the frame calls return -1.
 */
#include "media/render/display/x11_display.h"

#include "platform/video_out/video_output.h"
#include "util/log/log.h"

namespace kmedia::render {

namespace {
const char* const kTag = "X11Display";

// Types other than the two named fall to the plain image, so the mapping itself cannot fail.
platform::video_out::VideoOutput::Kind kindOf(int32_t type) {
    switch (type) {
        case Display::TypeXVideo:
            return platform::video_out::VideoOutput::XVideo;
        case Display::TypeSharedMemory:
            return platform::video_out::VideoOutput::SharedMemory;
        default:
            return platform::video_out::VideoOutput::PlainImage;
    }
}
}  // namespace

X11Display::X11Display(int32_t type) : type_(type) {
    // Right and bottom at 1 reach the far edges, so a picture can show before setVisibleRects is
    // called.
    visible_.dstRight = 1;
    visible_.dstBottom = 1;
}

X11Display::~X11Display() = default;

int32_t X11Display::init(NativeWindow window) {
    output_ = platform::video_out::VideoOutput::create(kindOf(type_));
    if (!output_ || !window || output_->open(window) != 0) {
        kutil::Log::print(kutil::Log::Info, kTag, "[%p] %s display not available: %s", static_cast<void*>(this),
                          output_ ? output_->name() : "?",
                          !window ? "no window" : (output_ ? output_->failure().c_str() : "unknown type"));
        // Dropping the output makes later calls see a display that is not open.
        output_.reset();
        return -1;
    }
    // Follows open, because readClientSize can only answer from a live output_.
    Display::init(window);
    inputFormats_ = {kFourccI420};
    setInputFormat(kFourccI420);
    kutil::Log::print(kutil::Log::Info, kTag, "[%p] %s display on window 0x%lx, %dx%d", static_cast<void*>(this),
                      output_->name(), static_cast<unsigned long>(window), clientWidth_, clientHeight_);
    return 0;
}

void X11Display::uninit() {
    Display::uninit();
    output_.reset();
}

bool X11Display::readClientSize(int32_t& width, int32_t& height) {
    return output_ && output_->clientSize(width, height);
}

// An unreadable size keeps the previous one. The repaint runs even when the viewport failed, and
// only -1 counts as failure.
int32_t X11Display::onSize() {
    int32_t w = 0, h = 0;
    if (readClientSize(w, h)) {
        clientWidth_ = w;
        clientHeight_ = h;
    }
    refitKeepingZoom();
    const int32_t viewport = applyViewport();
    const int32_t paint = onPaint();
    return (viewport == -1 || paint == -1) ? -1 : 0;
}

int32_t X11Display::setTransformType(const int32_t* type) {
    if (!type) return -1;
    // -2 tells "not supported here" apart from the -1 of a missing argument.
    if (!output_ || !output_->hasTransforms()) return -2;
    if (*type == transformType_) return 0;
    transformType_ = *type;
    return onSize() == -1 ? -1 : 0;
}

int32_t X11Display::setSourceSize(int32_t width, int32_t height) {
    if (width < 0 || height < 0) return -1;
    sourceRect_ = {0, 0, width, height};
    // A new source size discards the crop chosen through setVisibleRects.
    crop_ = sourceRect_;
    refitKeepingZoom();
    return applyViewport() == -1 ? -1 : 0;
}

int32_t X11Display::createSurface() { return output_ ? 0 : -1; }

int32_t X11Display::processFrame(Frame* frame) {
    if (!frame || !output_) return -1;
    // Hardware pictures stay in their decoder's memory; they have no planes to draw.
    if (frame->format == format::kHardware) return -1;
    frame_ = frame;
    return 0;
}

int32_t X11Display::present() {
    if (!output_ || !frame_) return -1;
    Frame* frame = frame_;
    // Cleared before anything can fail, so a frame is drawn at most once.
    frame_ = nullptr;
    // The window may have been resized since the last frame: refit to it.
    int32_t w = 0, h = 0;
    if (!output_->knownSize(w, h)) return -1;
    if (w != clientWidth_ || h != clientHeight_) {
        clientWidth_ = w;
        clientHeight_ = h;
        refitKeepingZoom();
        applyViewport();
    }
    const platform::video_out::PixelRect crop{crop_.left, crop_.top, crop_.right, crop_.bottom};
    const platform::video_out::AreaFractions area{visible_.dstLeft, visible_.dstTop, visible_.dstRight,
                                                  visible_.dstBottom};
    return output_->draw(frame->avFrame(), crop, area, transformType_, clientWidth_, clientHeight_);
}

int32_t X11Display::setVisibleRects(const ViewportRects* rects) {
    if (!rects) return -1;
    const IntRect crop = sourceRectFromFractions(*rects, sourceRect_.width(), sourceRect_.height());
    if (crop.empty()) return -1;
    crop_ = crop;
    // Four zero destination fractions mean "crop only": the last destination stays in force.
    if (rects->dstLeft == 0 && rects->dstTop == 0 && rects->dstRight == 0 && rects->dstBottom == 0) return 0;
    visible_ = *rects;
    return 0;
}

}  // namespace kmedia::render
