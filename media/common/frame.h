#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

namespace kmedia {

// A hardware picture that a hardware decoder leaves in its own memory. Its
// destructor gives the picture back to whoever made it.
class Surface {
public:
    virtual ~Surface() = default;
};

// Media format codes of the framework, and their FFmpeg formats.
namespace format {
constexpr int32_t kNone = -1;
constexpr int32_t kYUV420P = 10;
constexpr int32_t kNV12 = 11;
constexpr int32_t kVideoToolbox = 15;
constexpr int32_t kHardware = 16;  // pixels in the frame's surface
constexpr int32_t kS16 = 20;
constexpr int32_t kFLTP = 21;
constexpr int32_t kFLT = 22;
}  // namespace format

// Lookups in the video format table, first matching row; -1 when none.
int mediaFormatToPixelFormat(int32_t code);
int32_t pixelFormatToMediaFormat(int pixelFormat);
// The FFmpeg format (pixel or sample) a frame of this code carries: the
// video table first, then the audio table; -1 when neither gives one.
int mediaFormatToAVFormat(int32_t code);

// The unit in which pictures and audio blocks travel between the stages. It
// owns one AVFrame and adds the framework's format code, clock and time
// stamp, a consumer mark and an optional hardware surface.
//
// Threads: a frame belongs to whoever holds its queue slot; the surface has
// its own mutex (surfaceLock) for readers that copy from it.
class Frame {
public:
    Frame();
    ~Frame();
    Frame(Frame&& other) noexcept;
    Frame& operator=(Frame&& other) noexcept;
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    // Stores the code and sets the AVFrame's format from the tables.
    void setFormat(int32_t code);
    // Every property (not the picture or sample data); linesize[0] too for a
    // hardware picture, where it holds the surface's coded height.
    void copyProperties(const Frame& source);
    void resetProperties();
    // A frame without an own buffer (or with force) loses its data and
    // properties; the surface goes in every case.
    void release(bool force);

    void clearSurface();
    // Nothing changes when this surface is already held.
    void setSurface(std::shared_ptr<Surface> surface);
    Surface* surface() const;
    // The surface's mutex; null without a surface.
    std::mutex* surfaceLock() const;

    // Gives the frame one own data buffer of `length` bytes in buf[0] and
    // data[0]; below 1 drops it. False, bufferSize unchanged, without memory.
    bool resizeBuffer(int32_t length);
    int lineSize(int plane) const;
    void setLineSize(int plane, int value);
    int bytesPerSample() const;

    AVFrame* avFrame() const { return avFrame_; }

    int32_t format = format::kNone;
    int32_t clockRate = 1;      // ticks per second of the AVFrame's pts
    int64_t sideValue = 0;      // taken over from the packet that made the frame
    uint8_t mark = 0;           // set by a consumer that took the frame on without popping it
    int32_t bufferSize = 0;     // bytes of the own buffer; 0 when the data is the producer's
    int32_t aux = 0;
    int64_t time = 0;           // in units of timeScale
    int32_t timeScale = 1;

private:
    struct SurfaceHolder {
        std::shared_ptr<Surface> surface;
        std::mutex mutex;
        ~SurfaceHolder();
    };

    AVFrame* avFrame_;  // owned
    std::shared_ptr<SurfaceHolder> surface_;
};

}  // namespace kmedia
