/*
 * Converts one queued frame per process() call into an output slot and passes its times on; a
 * failed conversion stops the processor for good.
 */
#include "media/avprocess/video_scale.h"

#include "media/codec/frame_convert.h"
#include "util/log/log.h"

namespace kmedia::avprocess {

VideoScale::VideoScale(int32_t width, int32_t height) : width_(width), height_(height) {}

int32_t VideoScale::process() {
    if (state_ != kStateRunning && state_ != kStateInputFinished) return kNeedsInput;
    if (output_ && !inputs_.empty() && inputs_[0]) {
        FrameQueue::Slot* slot = output_->writeSlot();
        if (!slot) return kNeedsInput;
        if (Frame* in = inputs_[0]->front()) {
            AVFrame* out = slot->avFrame();
            out->width = width_;
            out->height = height_;
            slot->setFormat(in->format);
            if (out->format < 0) out->format = AV_PIX_FMT_NONE;
            // Both sizes must be positive to count: 640 x 0 keeps the source size, not a width of
            // 640.
            const bool keepSize = width_ > 0 && height_ > 0;
            if (in->avFrame()->data[0] && codec::convertAVFrame(in->avFrame(), out, keepSize) == 0) {
                copyTimes(*in, *slot);
                emitFrame(slot);
                // Popped last, since copyTimes() still reads the input frame.
                inputs_[0]->pop();
                return kProgress;
            }
            // Empties the slot, which was never pushed. The input frame stays queued, as no later
            // call will process it.
            av_frame_unref(out);
            kutil::Log::print(kutil::Log::Debug, "VideoScale", "%p convert pixel format failed",
                              static_cast<void*>(this));
            state_ = kStateStopped;
            resultCode_ = kFailed;
            return kFailed;
        }
    }
    return endOfInput();
}

}  // namespace kmedia::avprocess
