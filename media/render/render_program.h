#pragma once

#include <cstdint>
#include <memory>

#include "media/common/frame_queue.h"
#include "media/render/display/display_records.h"

namespace kmedia::render {

// One played stream shown in one window and heard through the speakers,
// as the engine hands it to rendering.
struct RenderProgram {
    NativeWindow window = 0;  // owned by the user interface; 0 none
    int64_t handle = 0;       // the program's render handle
    std::shared_ptr<FrameQueue> audioInput;  // null: no audio
    std::shared_ptr<FrameQueue> videoInput;  // null: no video
};

}  // namespace kmedia::render
