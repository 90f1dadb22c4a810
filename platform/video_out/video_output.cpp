/*
 * Maps a Kind to its concrete output, one X11ImageOutput class serving both shared-memory and
 * plain images through its constructor flag; a value outside the enum yields null.
 */
#include "platform/video_out/video_output.h"

#include "platform/video_out/x11_image_output.h"
#include "platform/video_out/xvideo_output.h"

namespace platform::video_out {

VideoOutput::~VideoOutput() = default;

std::unique_ptr<VideoOutput> VideoOutput::create(Kind kind) {
    switch (kind) {
        case XVideo:
            return std::make_unique<XVideoOutput>();
        case SharedMemory:
            return std::make_unique<X11ImageOutput>(true);
        case PlainImage:
            return std::make_unique<X11ImageOutput>(false);
    }
    return nullptr;
}

}  // namespace platform::video_out
