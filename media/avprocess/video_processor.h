#pragma once

#include "media/avprocess/processor.h"

namespace kmedia::avprocess {

// The base of the video processors: their chain runs on the media pool,
// they keep queued input frames on a flush, and only -1 ends them while the
// chain drains.
class VideoProcessor : public Processor {
public:
    bool isAsync() const override { return true; }
    void reset() override {}
    void flush() override {}
    bool isFinalCode(int32_t code) const override { return code == kFailed; }

protected:
    VideoProcessor() { state_ = kStateRunning; }
    // The time properties of `source` on a produced picture, which must not
    // inherit the source's mark or buffer ownership.
    static void copyTimes(const Frame& source, Frame& slot);
    // How a pass that took no frame ends: finished once the input has
    // ended, else waiting for input.
    int32_t endOfInput();
};

}  // namespace kmedia::avprocess
