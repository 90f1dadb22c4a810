/*
 * Feeds queued frames one by one to the panorama library and emits the growing canvas. process()
 * is a state machine: configure from the first frame, then load, run until that frame is stitched,
 * fetch, and back to load. step_ survives between calls, so a step that lacks an input frame or an
 * output slot is simply tried again. Progress 100, an early end of input or a failure moves state_
 * to kStateFinishing; the next process() call then destroys the handle and returns kFinished.
 */
#include "media/avprocess/video_panorama.h"

#include <algorithm>
#include <cstring>

#include "media/avprocess/panorama/panorama.h"
#include "media/codec/image_writer.h"
#include "util/log/log.h"

extern "C" {
#include <libavutil/buffer.h>
}

namespace kmedia::avprocess {

namespace {
const char* const kTag = "VideoPanorama";
// A light grey where no frame covers the canvas yet.
constexpr uint8_t kFillY = 226;
constexpr uint8_t kFillU = 128;
constexpr uint8_t kFillV = 128;
constexpr int32_t kClockRate = 90000;
// The JPEG encoder's own default quality.
constexpr int kDefaultJpegQuality = -1;

// Any code other than NV12 is passed to the library as I420.
int32_t libraryFormat(int32_t mediaCode) { return mediaCode == format::kNV12 ? panorama::kFormatNV12 : panorama::kFormatI420; }
int32_t mediaFormat(int32_t libraryCode) {
    return libraryCode == panorama::kFormatNV12 ? format::kNV12 : format::kYUV420P;
}
}  // namespace

// Undoes the kStateRunning set by the base constructor, so that the first process() makes the move
// to running when it creates the handle.
VideoPanorama::VideoPanorama() { state_ = kStateCreated; }

// Covers a processor dropped before its finishing call; that call nulls handle_, so the handle is
// not destroyed twice.
VideoPanorama::~VideoPanorama() {
    if (handle_) panorama::PanoramaDestroy(handle_);
}

// Only stores the values. configure() hands the numbers to the library once, from the first frame,
// while savePath_ is read later, in fetch().
void VideoPanorama::setConfig(int32_t imageCount, double overlayPercent, double k1, double k2,
                              const std::string& savePath) {
    imageCount_ = imageCount;
    overlayPercent_ = overlayPercent;
    k1_ = k1;
    k2_ = k2;
    savePath_ = savePath;
}

int32_t VideoPanorama::progress() const {
    progressChanged_ = false;
    return progress_;
}

// The message must hold exactly one %p, filled with this object. The state becomes finishing
// rather than stopped, so that a further process() call still releases the handle.
int32_t VideoPanorama::fail(const char* message) {
    kutil::Log::print(kutil::Log::Error, kTag, message, static_cast<void*>(this));
    state_ = kStateFinishing;
    resultCode_ = kFailed;
    return kFailed;
}

int32_t VideoPanorama::process() {
    if (state_ == kStateFinishing) {
        if (handle_) panorama::PanoramaDestroy(handle_);
        handle_ = nullptr;
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p], PanoramaProcess FINISHED", static_cast<void*>(this));
        state_ = kStateStopped;
        return kFinished;
    }
    if (state_ >= kStateStopped || state_ < kStateCreated) return kProgress;
    if (!handle_) {
        handle_ = panorama::PanoramaCreate();
        // An input that ended before the first call stays ended.
        if (state_ == kStateCreated) state_ = kStateRunning;
        step_ = kStepConfigure;
    }
    if (inputs_.empty() || !inputs_[0] || !output_) return noMoreInput();

    int32_t result = kProgress;
    switch (step_) {
        case kStepConfigure:
            result = configure();
            if (result == 0) step_ = kStepLoad;
            break;
        case kStepLoad:
            result = load();
            // configure() only looks at the front frame, so the first frame is loaded here as
            // well. It is popped only after the library has accepted it.
            if (result == 0) {
                inputs_[0]->pop();
                step_ = kStepRun;
            }
            break;
        case kStepRun: {
            const int32_t rc = panorama::PanoramaProcess(handle_);
            if (rc < 0) return fail("[%p], PanoramaProcess failed");
            // This 100 is the return code for one stitched frame, not the overall progress. Other
            // non-negative codes leave step_ alone, so the next call runs the library again on the
            // same frame.
            if (rc == 100) {
                kutil::Log::print(kutil::Log::Debug, kTag, "[%p], PanoramaProcess finish load a image",
                                  static_cast<void*>(this));
                step_ = kStepFetch;
                return kProgress;
            }
            result = kProgress;
            break;
        }
        case kStepFetch:
            result = fetch();
            if (result == 0) step_ = kStepLoad;
            break;
        default: result = kProgress; break;
    }
    if (result == kFailed) return kFailed;
    // Progress 100 ends the run, so it is not looked at while a stitched picture still waits to be
    // fetched; otherwise the last picture would be lost. After a successful fetch step_ is back at
    // load, and the check below takes place.
    if (step_ < kStepLoad || step_ == kStepFetch) return result;
    const int32_t now = panorama::PanoramaGetProgress(handle_);
    const bool rose = now > progress_;
    if (rose) progressChanged_ = true;
    progress_ = now;
    // Returns kProgress, not kFinished, to get one more call: that one destroys the handle and
    // reports the end.
    if (now == 100) {
        state_ = kStateFinishing;
        resultCode_ = 0;
        step_ = kStepDone;
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p], Panorama generate success!!!", static_cast<void*>(this));
        return kProgress;
    }
    // A rise takes precedence over the step's own result: going from 20 to 40 while load() found
    // no frame gives kReportable, and the next call returns kNeedsInput if nothing has changed.
    return rose ? kReportable : result;
}

// Waits while frames may still come. Once the input has ended, the outcome depends on the
// library's progress: at 60 the series was too short and the result is kFailed, at 100 it is
// kFinished. It needs a live handle_.
int32_t VideoPanorama::noMoreInput() {
    if (state_ != kStateInputFinished) return kNeedsInput;
    const int32_t now = panorama::PanoramaGetProgress(handle_);
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p], PanoramaProcess StopUtilFinish, NoInputFrame, curProgress:%d",
                      static_cast<void*>(this), now);
    state_ = kStateFinishing;
    step_ = kStepDone;
    resultCode_ = now == 100 ? kFinished : kFailed;
    return resultCode_;
}

int32_t VideoPanorama::configure() {
    Frame* frame = inputs_[0]->front();
    if (!frame) return noMoreInput();
    panorama::PanoramaCfg cfg;
    // Starts from the library's own configuration, so fields not assigned below go back as they
    // were.
    if (panorama::PanoramaGetCfg(handle_, &cfg) != 0) return fail("[%p], PanoramaGetCfg failed");
    const AVFrame* av = frame->avFrame();
    cfg.imageCount = imageCount_;
    // The library takes a fraction: 30 percent becomes 0.3.
    cfg.overlay = overlayPercent_ / 100;
    cfg.k1 = k1_;
    cfg.k2 = k2_;
    cfg.width = av->width;
    cfg.height = av->height;
    cfg.linesize = av->width;
    cfg.format = libraryFormat(frame->format);
    // Remembered for fetch(), which labels each output picture with it.
    colorRange_ = av->color_range;
    colorSpace_ = av->colorspace;
    colorPrimaries_ = av->color_primaries;
    colorTrc_ = av->color_trc;
    cfg.fillY = kFillY;
    cfg.fillU = kFillU;
    cfg.fillV = kFillV;
    kutil::Log::print(kutil::Log::Verbose, kTag, "[%p], Panorama set config, width:%d, height:%d, format:%d, overlay:%lf",
                      static_cast<void*>(this), cfg.width, cfg.height, cfg.format, cfg.overlay);
    if (panorama::PanoramaSetCfg(handle_, &cfg) != 0) return fail("[%p], PanoramaSetCfg failed");
    return 0;
}

int32_t VideoPanorama::load() {
    Frame* frame = inputs_[0]->front();
    if (!frame) return noMoreInput();
    const AVFrame* av = frame->avFrame();
    uint8_t* planes[3] = {};
    int32_t sizes[3] = {};
    int32_t count = 3;
    if (frame->format == format::kYUV420P || frame->format == format::kNV12) {
        // NV12 has one interleaved chroma plane, I420 two, each with half the rows. With 1080 rows
        // and a line size of 1920, NV12 gives 1080 * 1920 = 2073600 bytes of luma and 540 * 1920 =
        // 1036800 of chroma.
        const int32_t rows[3] = {av->height, av->height / 2, av->height / 2};
        count = frame->format == format::kNV12 ? 2 : 3;
        int32_t used = 0;
        for (int32_t i = 0; i < count; ++i) {
            // Missing planes are skipped and the rest packed to the front, so `count` matches the
            // filled entries.
            if (!av->data[i]) continue;
            planes[used] = av->data[i];
            sizes[used] = rows[i] * frame->lineSize(i);
            ++used;
        }
        count = used;
    }
    if (panorama::PanoramaLoadSrcImgBuffer(handle_, planes, sizes, count, av->width, av->height, frame->lineSize(0),
                                           libraryFormat(frame->format), true) != 0) {
        return fail("[%p], PanoramaLoadSrcImgBuffer failed");
    }
    return 0;
}

int32_t VideoPanorama::fetch() {
    // The slot is obtained before the library is asked for the picture: without a free one step_
    // stays at fetch and the next call tries again.
    FrameQueue::Slot* slot = output_->writeSlot();
    if (!slot) return kNeedsInput;
    uint8_t* planes[3] = {};
    int32_t sizes[3] = {};
    int32_t count = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t linesize = 0;
    int32_t libFormat = 0;
    if (panorama::PanoramaFetch(handle_, planes, sizes, &count, &width, &height, &linesize, &libFormat) != 0) {
        return fail("[%p], PanoramaProcess failed");
    }
    kutil::Log::print(kutil::Log::Verbose, kTag,
                      "[%p], PanoramaProcess fetch a image:width:%d, height:%d, lineSize:%d format : %d",
                      static_cast<void*>(this), width, height, linesize, libFormat);
    AVFrame* out = slot->avFrame();
    // Releases whatever the reused slot still referred to before new buffers are attached.
    av_frame_unref(out);
    slot->setFormat(mediaFormat(libFormat));
    out->width = linesize;
    out->height = height;
    // Each picture carries this same fixed time; none is taken from the input frames.
    out->pts = kClockRate;
    slot->clockRate = kClockRate;
    slot->mark = 0;
    const bool nv12 = libFormat == panorama::kFormatNV12;
    // Chroma lines are full length in NV12, where U and V alternate, and half length in I420. For
    // a line size of 4000 and 1000 rows, the chroma is 500 * 4000 bytes in one plane, or 500 *
    // 2000 in each of two.
    const int32_t lines[3] = {linesize, nv12 ? linesize : linesize / 2, linesize / 2};
    const int32_t rows[3] = {height, height / 2, height / 2};
    for (int32_t i = 0; i < count && i < 3; ++i) {
        const int32_t bytes = rows[i] * lines[i];
        out->buf[i] = av_buffer_alloc(static_cast<size_t>(bytes) + 1);
        if (!out->buf[i]) {
            // Also frees the planes attached in earlier rounds of the loop. The slot is not
            // pushed.
            av_frame_unref(out);
            state_ = kStateFinishing;
            resultCode_ = kFailed;
            return kFailed;
        }
        out->data[i] = out->buf[i]->data;
        out->linesize[i] = lines[i];
        // The smaller size bounds the copy, so it neither reads past the library's plane nor
        // writes past the new buffer.
        std::memcpy(out->data[i], planes[i], static_cast<size_t>(std::min(bytes, sizes[i])));
    }
    // Before the save: the JPEG writer expands a picture not marked full range.
    out->color_range = colorRange_;
    out->colorspace = colorSpace_;
    out->color_primaries = colorPrimaries_;
    out->color_trc = colorTrc_;
    bool saved = true;
    // Only the complete panorama is written, not the intermediate ones. This comes before
    // emitFrame(), because after the push the slot is the reader's.
    if (panorama::PanoramaGetProgress(handle_) == 100 && !savePath_.empty()) {
        saved = codec::writeJpegFile(out, savePath_, kDefaultJpegQuality) == 0;
    }
    emitFrame(slot);
    // The picture was asked for as a file: when that file could not be
    // written (a full disk, a missing folder) the panorama did not finish,
    // whatever was shown. The writer leaves no partial file behind.
    if (!saved) return fail("[%p], Fail to save panorama image");
    return 0;
}

}  // namespace kmedia::avprocess
