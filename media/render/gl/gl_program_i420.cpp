/*
 * Uploads planar 4:2:0 frames into three luminance textures and supplies the shader text that
 * samples them. uploadFrame calls the base class first, then fills one texture per plane;
 * bindTextures attaches those textures to units 2 to 4 and points the samplers at them through the
 * locations that lookupSamplers stored. The sampler names in the declarations, the sampling code
 * and the lookups must agree. specified_ remembers the size of each texture's storage and is
 * cleared with the GL objects, so that an upload can tell refilling from allocating.
 */
#include "media/render/gl/gl_program_i420.h"

extern "C" {
#include <libavutil/frame.h>
}

#include "media/codec/frame_convert.h"
#include "media/render/gl/gl_utils.h"
#include "util/log/log.h"

namespace kmedia::render {

namespace {
const char kTag[] = "GLProgramI420";
}

GLProgramI420::GLProgramI420() { resetGLObjects(); }

void GLProgramI420::resetGLObjects() {
    GLProgram::resetGLObjects();
    specified_ = {};
}

GLProgramI420::~GLProgramI420() {
    release(false);
    resetGLObjects();
}

std::string GLProgramI420::samplerDeclarations() const {
    return "uniform sampler2D tex_y;\nuniform sampler2D tex_u;\nuniform sampler2D tex_v;\n";
}

std::string GLProgramI420::samplingCode() const {
    // Chroma is sampled as 0 to 1 with neutral near the middle, so 0.5 is taken off to make it
    // signed: a byte of 128 gives 0.502 - 0.5, about 0.
    return "yuv.x = texture2D(tex_y, tc0).x;\nyuv.y = texture2D(tex_u, tc0).x - 0.5;\n"
           "yuv.z = texture2D(tex_v, tc0).x - 0.5;\n";
}

void GLProgramI420::lookupSamplers(int32_t view) {
    ViewHandles& h = viewHandles_[view];
    h.texY = uniformLocation(h.ProgramHandle, "tex_y");
    h.texU = uniformLocation(h.ProgramHandle, "tex_u");
    h.texV = uniformLocation(h.ProgramHandle, "tex_v");
}

int32_t GLProgramI420::bindTextures(int32_t view) {
    GLProgram::bindTextures(view);
    const ViewHandles& h = viewHandles_[view];
    const GLuint ids[3] = {textureY_.id, textureU_.id, textureV_.id};
    const GLint locations[3] = {h.texY, h.texU, h.texV};
    for (int i = 0; i < 3; ++i) {
        glActiveTexture(GL_TEXTURE2 + i);
        glBindTexture(GL_TEXTURE_2D, ids[i]);
        if (locations[i] != -1) glUniform1i(locations[i], 2 + i);
    }
    checkGlError("bindTextures");
    return 4;
}

int32_t GLProgramI420::uploadFrame(int32_t width, int32_t height, int32_t stride, const Frame* frame) {
    GLProgram::uploadFrame(width, height, stride, frame);
    if (!frame || !frame->avFrame()) return -1;
    const AVFrame* source = frame->avFrame();
    AVFrame* reduced = nullptr;
    // Beyond the maximum texture size the picture was halved: convert it.
    if (videoStride_ != stride || videoHeight_ != height) {
        reduced = av_frame_alloc();
        if (reduced) {
            reduced->format = AV_PIX_FMT_YUV420P;
            reduced->width = videoStride_;
            reduced->height = videoHeight_;
        }
        if (!reduced || codec::convertAVFrame(source, reduced, true) != 0) {
            kutil::Log::print(kutil::Log::Error, kTag, "[%p] scale frame failed when build texture.\n",
                              static_cast<void*>(this));
            // If the allocation failed the pointer is null and this call does nothing; otherwise
            // it drops the half-filled frame.
            av_frame_free(&reduced);
            return -1;
        }
        source = reduced;
    }
    TextureId* textures[3] = {&textureY_, &textureU_, &textureV_};
    const int divisors[3] = {1, 2, 2};
    // With GL's default alignment of 4, a 961-byte chroma line would be read as 964 bytes and the
    // picture would shear.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int i = 0; i < 3; ++i) {
        TextureId& t = *textures[i];
        if (t.id == 0 || t.shared) {
            glGenTextures(1, &t.id);
            // A shared texture is not written to: a new name takes its place. That name has no
            // storage yet, so the zero size forces the glTexImage2D path.
            specified_[i] = {0, 0};
            t.shared = false;
            kutil::Log::print(kutil::Log::Debug, kTag, "[%p] glGenTextures[%d] = %d\n", static_cast<void*>(this), i,
                              t.id);
        }
        glBindTexture(GL_TEXTURE_2D, t.id);
        // The texture is as wide as the plane's line: the crop hides the padding.
        const int lineWidth = i == 0 ? videoStride_ : (videoStride_ + 1) / 2;
        // Rounds up so that an odd height keeps its last chroma row: 1081 luma rows give (1081 +
        // 1) / 2 = 541.
        const int rows = (videoHeight_ + divisors[i] - 1) / divisors[i];
        const int lineSize = source->linesize[i];
        // The row length counts pixels, and a luminance pixel is one byte, so linesize fits as it
        // is. It goes back to 0 after the upload, or a tightly packed plane would be read with
        // this stride.
        if (lineSize != lineWidth) glPixelStorei(GL_UNPACK_ROW_LENGTH, lineSize);
        // Same size: the texture is re-filled in place, not re-allocated.
        if (specified_[i][0] == lineWidth && specified_[i][1] == rows) {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, lineWidth, rows, GL_LUMINANCE, GL_UNSIGNED_BYTE, source->data[i]);
        } else {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, lineWidth, rows, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                         source->data[i]);
            specified_[i] = {lineWidth, rows};
        }
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        checkGlError("glTexImage2D");
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        checkGlError("glTexParameteri");
    }
    av_frame_free(&reduced);
    return 0;
}

std::unique_ptr<GLProgram> GLProgramI420::clone() const { return std::make_unique<GLProgramI420>(); }

}  // namespace kmedia::render
