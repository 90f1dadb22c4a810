#pragma once

#include "media/avprocess/video_processor.h"

namespace kmedia::avprocess {

// Converts every frame of its one input to a fixed media format code at the
// source size. A frame it cannot convert is dropped; the next one is tried.
class VideoPixelFormatConvert : public VideoProcessor {
public:
    explicit VideoPixelFormatConvert(int32_t targetFormat);
    int32_t type() const override { return kVideoPixelFormatConvert; }
    int32_t process() override;

    int32_t targetFormat() const { return targetFormat_; }

private:
    const int32_t targetFormat_;
};

}  // namespace kmedia::avprocess
