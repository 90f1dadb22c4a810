#pragma once

#include "media/render/gl/gl_program.h"

namespace kmedia::render {

// The GL program of planar 4:2:0 pictures: three luminance textures (Y, U,
// V) sampled by the generated shaders.
//
// Threads: the render thread with the context current (GLProgram).
class GLProgramI420 : public GLProgram {
public:
    GLProgramI420();
    ~GLProgramI420() override;

    int32_t uploadFrame(int32_t width, int32_t height, int32_t stride, const Frame* frame) override;
    std::string samplerDeclarations() const override;
    std::string samplingCode() const override;
    void lookupSamplers(int32_t view) override;
    int32_t bindTextures(int32_t view) override;
    std::unique_ptr<GLProgram> clone() const override;
    void resetGLObjects() override;

private:
    // Width and rows each plane texture was last specified with.
    std::array<std::array<int32_t, 2>, 3> specified_{};
};

}  // namespace kmedia::render
