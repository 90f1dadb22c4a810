#include "media/avprocess/video_pixel_format_convert.h"

#include <optional>

#include "media/codec/frame_convert.h"
#include "media/codec/image_writer.h"
#include "util/log/log.h"

namespace kmedia::avprocess {

VideoPixelFormatConvert::VideoPixelFormatConvert(int32_t targetFormat) : targetFormat_(targetFormat) {}

int32_t VideoPixelFormatConvert::process() {
    if (state_ != kStateRunning && state_ != kStateInputFinished) return kNeedsInput;
    if (output_ && !inputs_.empty() && inputs_[0]) {
        FrameQueue::Slot* slot = output_->writeSlot();
        if (!slot) return kNeedsInput;
        if (Frame* in = inputs_[0]->front()) {
            // Raw 10- and 12-bit samples have no FFmpeg pixel format, and the
            // scaler cannot take a picture without one: they are widened to
            // their 16-bit form first. A picture that stays without a format
            // is dropped like any other that does not convert, and so is
            // one whose own buffer holds fewer rows than its size claims (the
            // scaler would read on past the data).
            std::optional<Frame> widened;
            const AVFrame* picture = in->avFrame();
            if (picture->format < 0 && codec::unpackRaw(*in, &widened.emplace())) picture = widened->avFrame();
            AVFrame* out = slot->avFrame();
            out->width = picture->width;
            out->height = picture->height;
            slot->setFormat(targetFormat_);
            if (out->format < 0 || picture->format < 0 || !picture->data[0] || !codec::planesFitOwnBuffer(*in) ||
                codec::convertAVFrame(picture, out, false) != 0) {
                av_frame_unref(out);
                slot->resetProperties();
                kutil::Log::print(kutil::Log::Debug, "VideoPixelFormatConvert", "%p convert pixel format failed",
                                  static_cast<void*>(this));
            } else {
                copyTimes(*in, *slot);
                emitFrame(slot);
            }
            inputs_[0]->pop();
            return kProgress;
        }
    }
    return endOfInput();
}

}  // namespace kmedia::avprocess
