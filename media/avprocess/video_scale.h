#pragma once

#include "media/avprocess/video_processor.h"

namespace kmedia::avprocess {

// Rescales every frame of its one input to a fixed size (point sampling,
// keeping the pixel format); a width or height of 0 or less keeps the
// source size. A frame it cannot convert ends it with result -1.
class VideoScale : public VideoProcessor {
public:
    VideoScale(int32_t width, int32_t height);
    int32_t type() const override { return kVideoScale; }
    int32_t process() override;

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }

private:
    const int32_t width_;
    const int32_t height_;
};

}  // namespace kmedia::avprocess
