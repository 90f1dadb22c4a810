/*
 * Uploads pixels from client memory as the source texture, then leaves the blurring to the
 * subclass's runPasses.
 */
#include "media/render/gl/blur_shader.h"

#include "media/render/gl/gl_utils.h"

namespace kmedia::render {

BlurShader::~BlurShader() = default;

void BlurShader::blur(int32_t width, int32_t height, int32_t format, const uint8_t* pixels, bool toScreen) {
    if (sourceTexture_ == 0) {
        // Made once and reused by later calls; marked as not shared, so it is ours to delete.
        glGenTextures(1, &sourceTexture_);
        sourceTextureShared_ = false;
    }
    glBindTexture(GL_TEXTURE_2D, sourceTexture_);
    // Rows are tightly packed: 5 RGB pixels take 15 bytes, where the default alignment would step
    // 16.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, width, height, 0, format == RGBA ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE,
                 pixels);
    checkGlError("glTexImage2D");
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    checkGlError("glTexParameteri");
    runPasses(width, height, sourceTexture_, toScreen);
}

}  // namespace kmedia::render
