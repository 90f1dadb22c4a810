/*
 * Implements a media frame that pairs an FFmpeg AVFrame with properties of its own and an optional
 * shared surface, plus the tables that translate format codes to FFmpeg formats and back. Moving
 * hands over the AVFrame's references together with the properties. copyProperties alone carries
 * no buffer, but makes both frames share one surface holder and its mutex. The length set by
 * resizeBuffer decides whether release keeps the buffer.
 */
#include "media/common/frame.h"

#include <utility>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/channel_layout.h>
}

namespace kmedia {

namespace {

struct FormatRow {
    int32_t code;
    int avFormat;  // -1 none
};

// Row order matters: lookups take the first row that matches, so
// YUVJ420P maps to 10 and 10 maps back to YUV420P. FFmpeg formats are named,
// never numbered: their numbers move between FFmpeg versions.
constexpr FormatRow kVideoFormats[] = {
    {-1, AV_PIX_FMT_NONE},
    {10, AV_PIX_FMT_YUV420P},
    {10, AV_PIX_FMT_YUVJ420P},
    {11, AV_PIX_FMT_NV12},
    {12, AV_PIX_FMT_ARGB},
    {13, AV_PIX_FMT_RGB24},
    {14, AV_PIX_FMT_RGB565LE},
    {15, AV_PIX_FMT_VIDEOTOOLBOX},
    {17, AV_PIX_FMT_BGR24},
    {16, AV_PIX_FMT_NONE},  // hardware picture in the surface
    {23, AV_PIX_FMT_GRAY8},
    {24, AV_PIX_FMT_NONE},
    {25, AV_PIX_FMT_NONE},
    {28, AV_PIX_FMT_GRAY16LE},
    {29, AV_PIX_FMT_BAYER_RGGB8},
    {30, AV_PIX_FMT_NONE},
    {31, AV_PIX_FMT_NONE},
    {32, AV_PIX_FMT_BAYER_RGGB16LE},
    {33, AV_PIX_FMT_BAYER_GBRG8},
    {34, AV_PIX_FMT_NONE},
    {35, AV_PIX_FMT_NONE},
    {36, AV_PIX_FMT_BAYER_GBRG16LE},
    {37, AV_PIX_FMT_UYVY422},
    {38, AV_PIX_FMT_YUYV422},
    {39, AV_PIX_FMT_BAYER_BGGR8},
    {40, AV_PIX_FMT_NONE},
    {41, AV_PIX_FMT_NONE},
    {42, AV_PIX_FMT_NONE},
    {43, AV_PIX_FMT_NONE},
    {44, AV_PIX_FMT_BAYER_BGGR16LE},
    {45, AV_PIX_FMT_BAYER_GRBG8},
    {46, AV_PIX_FMT_NONE},
    {47, AV_PIX_FMT_NONE},
    {48, AV_PIX_FMT_NONE},
    {49, AV_PIX_FMT_NONE},
    {50, AV_PIX_FMT_BAYER_GRBG16LE},
    {51, AV_PIX_FMT_NONE},
    {52, AV_PIX_FMT_NONE},
    {53, AV_PIX_FMT_NONE},
    {54, AV_PIX_FMT_NONE},
    {26, AV_PIX_FMT_NONE},
    {27, AV_PIX_FMT_NONE},
};
static_assert(sizeof(kVideoFormats) / sizeof(kVideoFormats[0]) == 42, "the video table has 42 rows");

constexpr FormatRow kAudioFormats[] = {
    {-1, AV_SAMPLE_FMT_NONE},
    {20, AV_SAMPLE_FMT_S16},
    {21, AV_SAMPLE_FMT_FLTP},
    {22, AV_SAMPLE_FMT_FLT},
};

}  // namespace

int mediaFormatToPixelFormat(int32_t code) {
    for (const auto& row : kVideoFormats) {
        if (row.code == code) return row.avFormat;
    }
    return AV_PIX_FMT_NONE;
}

// AV_PIX_FMT_NONE stops at the first row and gives -1, so codes without a pixel format, such as
// 16, cannot be found this way.
int32_t pixelFormatToMediaFormat(int pixelFormat) {
    for (const auto& row : kVideoFormats) {
        if (row.avFormat == pixelFormat) return row.code;
    }
    return format::kNone;
}

// Pixel and sample formats are separate enums whose numbers overlap, so the result means something
// only together with the code. Code 16 has no pixel format, misses the audio table too and ends as
// -1.
int mediaFormatToAVFormat(int32_t code) {
    const int video = mediaFormatToPixelFormat(code);
    if (video != AV_PIX_FMT_NONE) return video;
    for (const auto& row : kAudioFormats) {
        if (row.code == code) return row.avFormat;
    }
    return -1;
}

// Waits for whoever holds surfaceLock() before letting the surface go. The guard unlocks when the
// body ends, before the mutex member is destroyed.
Frame::SurfaceHolder::~SurfaceHolder() {
    std::lock_guard<std::mutex> lock(mutex);
    surface.reset();
}

Frame::Frame() : avFrame_(av_frame_alloc()) {}

Frame::~Frame() {
    // The pointer is null when av_frame_alloc() failed in the constructor.
    if (avFrame_) av_frame_unref(avFrame_);
    resetProperties();
    av_frame_free(&avFrame_);
}

// Allocates an AVFrame first because the assignment moves references into an existing one; the
// source keeps its own, emptied.
Frame::Frame(Frame&& other) noexcept : avFrame_(av_frame_alloc()) { *this = std::move(other); }

Frame& Frame::operator=(Frame&& other) noexcept {
    if (this == &other) return *this;
    // av_frame_move_ref overwrites its target without releasing it, so the old references would
    // leak without this.
    av_frame_unref(avFrame_);
    av_frame_move_ref(avFrame_, other.avFrame_);
    copyProperties(other);
    other.resetProperties();
    return *this;
}

void Frame::setFormat(int32_t code) {
    format = code;
    if (avFrame_) avFrame_->format = mediaFormatToAVFormat(code);
}

void Frame::copyProperties(const Frame& source) {
    setFormat(source.format);
    clockRate = source.clockRate;
    sideValue = source.sideValue;
    mark = source.mark;
    bufferSize = source.bufferSize;
    aux = source.aux;
    time = source.time;
    timeScale = source.timeScale;
    surface_ = source.surface_;
    if (source.format == format::kHardware && avFrame_ && source.avFrame_) {
        avFrame_->linesize[0] = source.avFrame_->linesize[0];
    }
}

void Frame::resetProperties() {
    format = format::kNone;
    clockRate = 1;
    sideValue = 0;
    mark = 0;
    bufferSize = 0;
    aux = 0;
    time = 0;
    timeScale = 1;
    surface_.reset();
}

// A frame with a buffer from resizeBuffer keeps it and its properties unless forced, ready to be
// filled again; the surface goes in either case.
void Frame::release(bool force) {
    if (bufferSize < 1 || force) {
        av_frame_unref(avFrame_);
        resetProperties();
    }
    surface_.reset();
}

void Frame::clearSurface() { surface_.reset(); }

void Frame::setSurface(std::shared_ptr<Surface> surface) {
    if (surface_ && surface_->surface == surface) return;
    // A new holder instead of a change to the old one, which other frames may share through
    // copyProperties. Setting null also makes a holder, so surfaceLock() is then non-null while
    // surface() is null.
    auto holder = std::make_shared<SurfaceHolder>();
    holder->surface = std::move(surface);
    surface_ = std::move(holder);
}

Surface* Frame::surface() const { return surface_ ? surface_->surface.get() : nullptr; }

// The raw pointer lasts only as long as some frame still shares the holder.
std::mutex* Frame::surfaceLock() const { return surface_ ? &surface_->mutex : nullptr; }

bool Frame::resizeBuffer(int32_t length) {
    if (length < 1) {
        if (avFrame_->buf[0]) {
            av_buffer_unref(&avFrame_->buf[0]);
            avFrame_->data[0] = nullptr;
        }
        bufferSize = 0;
        return true;
    }
    // The size alone does not prove that a buffer exists, since copyProperties copies bufferSize
    // without one.
    if (length != bufferSize || !avFrame_->buf[0]) {
        if (av_buffer_realloc(&avFrame_->buf[0], length) < 0) return false;
    }
    // Reallocation may move the bytes, so data[0] is set again from the buffer.
    avFrame_->data[0] = avFrame_->buf[0]->data;
    bufferSize = length;
    return true;
}

int Frame::lineSize(int plane) const {
    if (plane < 0 || plane >= AV_NUM_DATA_POINTERS) return 0;
    return avFrame_->linesize[plane];
}

void Frame::setLineSize(int plane, int value) {
    if (plane < 0 || plane >= AV_NUM_DATA_POINTERS) return;
    avFrame_->linesize[plane] = value;
}

// Meaningful for audio codes only, as the same field holds pixel formats for video: code 20 (S16)
// gives 2.
int Frame::bytesPerSample() const {
    return av_get_bytes_per_sample(static_cast<AVSampleFormat>(avFrame_->format));
}

}  // namespace kmedia
