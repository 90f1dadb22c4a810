#include "media/avprocess/video_pixel_format_convert.h"

#include "media/codec/frame_convert.h"
#include "util/log/log.h"

namespace kmedia::avprocess {

VideoPixelFormatConvert::VideoPixelFormatConvert(int32_t targetFormat) : targetFormat_(targetFormat) {}

int32_t VideoPixelFormatConvert::process() {
    if (state_ != kStateRunning && state_ != kStateInputFinished) return kNeedsInput;
    if (output_ && !inputs_.empty() && inputs_[0]) {
        FrameQueue::Slot* slot = output_->writeSlot();
        if (!slot) return kNeedsInput;
        if (Frame* in = inputs_[0]->front()) {
            AVFrame* out = slot->avFrame();
            out->width = in->avFrame()->width;
            out->height = in->avFrame()->height;
            slot->setFormat(targetFormat_);
            if (out->format < 0 || !in->avFrame()->data[0] ||
                codec::convertAVFrame(in->avFrame(), out, false) != 0) {
                av_frame_unref(out);
                slot->resetProperties();
                kutil::Log::print(kutil::Log::Debug, "VideoPixelFormatConvert", "%p convert pixel format failed",
                                  static_cast<void*>(this));
            } else {
                copyTimes(*in, *slot);
                emit(slot);
            }
            inputs_[0]->pop();
            return kProgress;
        }
    }
    return endOfInput();
}

}  // namespace kmedia::avprocess
