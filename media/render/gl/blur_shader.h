#pragma once

#include "media/render/gl/shader.h"

namespace kmedia::render {

// A shader that blurs a picture into an off-screen texture (or, on the last
// pass, into the output framebuffer).
class BlurShader : public Shader {
public:
    enum Format : int32_t { RGB = 0, RGBA = 1 };

    ~BlurShader() override;
    virtual GLuint resultTexture() const = 0;
    // Uploads the pixels as the source texture and runs the passes.
    virtual void blur(int32_t width, int32_t height, int32_t format, const uint8_t* pixels, bool toScreen);
    virtual void runPasses(int32_t width, int32_t height, GLuint source, bool toScreen) = 0;

protected:
    GLuint outputFramebuffer_ = 0;
    GLuint sourceTexture_ = 0;
    bool sourceTextureShared_ = false;
};

}  // namespace kmedia::render
