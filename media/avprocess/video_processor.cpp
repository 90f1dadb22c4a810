/*
 * Carries a source frame's times over to a produced picture, with the mark cleared, and turns a
 * pass without a frame into waiting or finishing.
 */
#include "media/avprocess/video_processor.h"

namespace kmedia::avprocess {

void VideoProcessor::copyTimes(const Frame& source, Frame& slot) {
    slot.clockRate = source.clockRate;
    slot.time = source.time;
    slot.timeScale = source.timeScale;
    slot.sideValue = source.sideValue;
    slot.mark = 0;
    slot.avFrame()->pts = source.avFrame()->pts;
}

int32_t VideoProcessor::endOfInput() {
    if (state_ != kStateInputFinished) return kNeedsInput;
    state_ = kStateStopped;
    resultCode_ = kFinished;
    return kFinished;
}

}  // namespace kmedia::avprocess
