#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "media/common/frame.h"
#include "media/common/frame_queue.h"
#include "media/render/display/display_records.h"

namespace kmedia::render {

// The video output of one render window. The base holds what does not
// depend on the drawing interface: the window and its size, the accepted
// input formats, the frame source of repaints, the scale mode, electronic
// zoom and pan, mouse handling and the window-to-video point mapping. A back
// end overrides the surface steps of the render template (setSourceSize,
// createSurface, processFrame, present) and setVisibleRects.
//
// Type codes: 1 XVideo (hardware scaling), 2 X11 shared memory, 3 plain X11,
// 4 the GL display.
//
// Threads: every operation runs on the program's render thread, except
// windowToVideoPoint and getDisplayParam, which read a copy of the mapping
// published under mappingLock_.
class Display {
public:
    enum Type : int32_t { TypeXVideo = 1, TypeSharedMemory = 2, TypePlainX11 = 3, TypeGL = 4 };
    static constexpr uint32_t kFourccYV12 = 0x32315659;
    static constexpr uint32_t kFourccYUY2 = 0x32595559;
    static constexpr uint32_t kFourccNV12 = 0x3231564E;
    static constexpr uint32_t kFourccI420 = 0x30323449;
    static constexpr uint32_t kFourccBGRA = 0x41524742;
    static constexpr int32_t kMaxZoomLevel = 16;

    Display();
    virtual ~Display();
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    virtual int32_t init(NativeWindow window);
    // -1 without a frame or when a surface step fails; else present's answer.
    virtual int32_t render(Frame* frame);
    virtual void uninit();
    virtual int32_t onSize() { return 0; }
    virtual int32_t onPaint();
    virtual void setDisplayMode(int32_t) {}
    virtual void setInputQueue(std::shared_ptr<FrameQueue> queue) { inputQueue_ = std::move(queue); }
    virtual void mouseEvent(const MouseEventInfo* info);
    virtual int32_t zoom(const ZoomRect* rect);
    virtual int32_t cancelZoom();
    virtual int32_t setTransformType(const int32_t*) { return -2; }
    virtual void setCruise(int32_t) {}
    virtual void setDisplayInfo(std::shared_ptr<DisplayInfo>) {}
    virtual int32_t setScaleMode(int32_t mode, double ratio);
    virtual int32_t getDisplayParam(std::shared_ptr<DisplayParam> param);
    virtual int32_t type() const = 0;
    // Window client pixels to video pixels; (0, 0) before the first frame.
    virtual std::pair<int32_t, int32_t> windowToVideoPoint(int32_t x, int32_t y) const;
    // The same with the point packed as x in the low and y in the high 32
    // bits, both ways, as the render and its callers carry it.
    int64_t windowToVideoPoint(int64_t point) const;
    virtual bool setDrawRectsInfo(const std::vector<DrawRectInfo>&) { return false; }
    virtual int32_t setInputFormat(uint32_t fourcc);
    virtual int32_t setSourceSize(int32_t, int32_t) { return 0; }
    virtual int32_t createSurface() { return 0; }
    virtual int32_t processFrame(Frame*) { return 0; }
    virtual int32_t present() { return 0; }
    virtual int32_t setVisibleRects(const ViewportRects*) { return 0; }

    // Picture geometry, in fractions of the window.
    struct Picture {
        double x = 0, y = 0, width = 1, height = 1;
    };
    Picture picture() const { return picture_; }
    int32_t zoomLevel() const { return zoomLevel_; }
    int32_t scaleMode() const { return scaleMode_; }
    int32_t transformType() const { return transformType_; }
    const IntRect& sourceRect() const { return sourceRect_; }
    int32_t clientWidth() const { return clientWidth_; }
    int32_t clientHeight() const { return clientHeight_; }
    uint32_t inputFormat() const { return inputFormat_; }
    NativeWindow window() const { return window_; }
    // 0 when the list holds the code, -1 when not or when it is empty.
    int32_t hasFormat(bool input, uint32_t fourcc) const;

protected:
    // The window's client size now; false when it cannot be read.
    virtual bool readClientSize(int32_t& width, int32_t& height);

    void fitPicture();
    void refitKeepingZoom();
    void zoomBy(int32_t x, int32_t y, int32_t steps);
    int32_t applyViewport();
    // Copies the mapping that windowToVideoPoint reads off the render thread.
    void publishMapping();

    uint32_t inputFormat_ = 0;
    std::vector<uint32_t> inputFormats_;
    std::vector<uint32_t> outputFormats_;
    NativeWindow window_ = 0;
    std::shared_ptr<FrameQueue> inputQueue_;
    int32_t scaleMode_ = 0;  // 0 stretch, 1 keep the source's aspect, 4 native size, other: keep aspectRatio_
    int32_t transformType_ = 0;
    double aspectRatio_ = 0;
    int32_t clientWidth_ = 0;
    int32_t clientHeight_ = 0;
    IntRect sourceRect_;
    Picture picture_;
    int32_t zoomLevel_ = 0;
    int32_t lastMouseX_ = 0;
    int32_t lastMouseY_ = 0;
    bool nativeAnchor_ = false;

private:
    struct Mapping {
        Picture picture;
        int32_t sourceWidth = 0, sourceHeight = 0;
        int32_t clientWidth = 0, clientHeight = 0;
    };
    // Guards mapping_, written by the render thread, read by any thread.
    mutable std::mutex mappingLock_;
    Mapping mapping_;
};

// The rectangle (srcLeft x width, srcTop x height, srcRight x width,
// srcBottom x height), each truncated; the window form takes the destination.
IntRect sourceRectFromFractions(const ViewportRects& rects, int32_t width, int32_t height);
IntRect windowRectFromFractions(const ViewportRects& rects, int32_t width, int32_t height);

// Copies a planar 4:2:0 frame as YV12 (Y, then V, then U) into a surface of
// `pitch` bytes per luma row. -1 for a null frame or destination, a width
// other than the frame's, or a missing plane.
int32_t copyI420ToYV12(const Frame* frame, uint8_t* destination, int32_t width, int32_t height, int32_t pitch);

}  // namespace kmedia::render
