#pragma once

#include "media/render/render_thread.h"
#include "media/render/video_render.h"

namespace kmedia::render {

// The render thread of video programs, at most 8 per thread (VideoRenderManager).
class VideoRenderThread : public RenderThread<VideoRender> {
public:
    VideoRenderThread() : RenderThread<VideoRender>("VideoThread") {}
};

}  // namespace kmedia::render
