/*
 * Blurs a texture by alternating horizontal and vertical passes between two textures of its own.
 * runPasses derives radius, weight and tap distance, then each pass reads what the one before
 * wrote. The targets are built on first use at width_ by height_, so the size has to be set before
 * the first run. resultTexture holds the finished blur only after a run with toScreen false.
 */
#include "media/render/gl/box_blur_shader.h"

#include <algorithm>

#include "media/render/gl/gl_utils.h"
#include "util/log/log.h"

namespace kmedia::render {

namespace {
const char kTag[] = "Shader";

void specifyTexture(GLuint texture, int32_t width, int32_t height) {
    glBindTexture(GL_TEXTURE_2D, texture);
    // No pixels are given: this only reserves storage, which the passes fill.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // The default minifying filter expects mipmaps, and without them the texture would be
    // incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Taps beyond the border read the edge pixel again, so the border does not wrap round to the
    // opposite side.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    checkGlError("glTexImage2D");
}
}  // namespace

BoxBlurShader::BoxBlurShader(int32_t iterations, int32_t step, float radiusFactor)
    : iterations_(iterations), step_(step), radiusFactor_(radiusFactor) {}

BoxBlurShader::~BoxBlurShader() { release(); }

bool BoxBlurShader::init() {
    // The locations are asked of program_, so the base has to succeed first.
    if (!Shader::init()) return false;
    image_ = uniformLocation(program_, "image");
    horizontal_ = uniformLocation(program_, "horizontal");
    radiusLocation_ = uniformLocation(program_, "radius");
    texOffset_ = uniformLocation(program_, "tex_offset");
    weightLocation_ = uniformLocation(program_, "weight");
    return true;
}

void BoxBlurShader::release() {
    Shader::release();
    for (GLuint& f : framebuffers_) {
        if (f) glDeleteFramebuffers(1, &f);
        // Zeroed names let release run twice and make pingPongTarget build afresh.
        f = 0;
    }
    for (GLuint& t : textures_) {
        if (t) glDeleteTextures(1, &t);
        t = 0;
    }
    // A shared source belongs to someone else; only its name is forgotten.
    if (sourceTexture_ && !sourceTextureShared_) glDeleteTextures(1, &sourceTexture_);
    sourceTexture_ = 0;
    checkGlError("release");
}

std::string BoxBlurShader::fragmentShaderText() const {
    // The centre is sampled once and the loop adds a pair for each i from 1 to radius - 1.
    return "#version 300 es\nprecision highp float;\nin vec2 tc;\nout vec4 fragColor;\n"
           "uniform sampler2D tex_src;\nuniform sampler2D image;\nuniform bool horizontal;\n"
           "uniform vec2 tex_offset;\nuniform int radius;\nuniform float weight;\n"
           "void main() {\n"
           "vec3 result = texture(image, tc).rgb * weight;\n"
           "if (horizontal) {\n"
           "for (int i = 1; i < radius; ++i) {\n"
           "result += texture(image, tc + vec2(tex_offset.x * float(i), 0.0)).rgb * weight;\n"
           "result += texture(image, tc - vec2(tex_offset.x * float(i), 0.0)).rgb * weight;\n"
           "}\n} else {\n"
           "for (int i = 1; i < radius; ++i) {\n"
           "result += texture(image, tc + vec2(0.0, tex_offset.y * float(i))).rgb * weight;\n"
           "result += texture(image, tc - vec2(0.0, tex_offset.y * float(i))).rgb * weight;\n"
           "}\n}\n"
           "fragColor = vec4(result, 1.0);\n}\n";
}

GLuint BoxBlurShader::resultTexture() const { return textures_[lastTarget_]; }

void BoxBlurShader::onResize() {
    for (GLuint t : textures_) {
        // The names stay the same, so the framebuffers keep their attachments.
        if (t) specifyTexture(t, width_, height_);
    }
}

GLuint BoxBlurShader::pingPongTarget(int32_t index) {
    if (framebuffers_[index] == 0) {
        glGenFramebuffers(1, &framebuffers_[index]);
        if (textures_[index] == 0) glGenTextures(1, &textures_[index]);
        // Storage comes before the attachment, since a texture without any leaves the framebuffer
        // incomplete.
        specifyTexture(textures_[index], width_, height_);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffers_[index]);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures_[index], 0);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            kutil::Log::print(kutil::Log::Error, kTag, "Framebuffer is not complete!\n");
            glDeleteTextures(1, &textures_[index]);
            glDeleteFramebuffers(1, &framebuffers_[index]);
            // With both names back at zero, the next call tries again.
            textures_[index] = 0;
            framebuffers_[index] = 0;
        }
        checkGlError("pingPongTarget");
    }
    return framebuffers_[index];
}

void BoxBlurShader::runPasses(int32_t width, int32_t height, GLuint source, bool toScreen) {
    glViewport(0, 0, width_, height_);
    glUseProgram(program_);
    bindQuad();
    // A width of 640 with factor 0.07 gives 44.8, cut to 44. The minimum of 1 leaves a single tap
    // of weight 1, a plain copy.
    radius_ = std::max(1, static_cast<int32_t>(static_cast<float>(width) * radiusFactor_));
    // The weights add up to 1 to keep the brightness: radius 3 means 5 taps of 0.2.
    weight_ = 1.0f / static_cast<float>(2 * radius_ - 1);
    texelOffset_ = {static_cast<float>(step_) / width, static_cast<float>(step_) / height};
    if (radiusLocation_ != -1) glUniform1i(radiusLocation_, radius_);
    if (weightLocation_ != -1) glUniform1f(weightLocation_, weight_);
    if (texOffset_ != -1) glUniform2f(texOffset_, texelOffset_[0], texelOffset_[1]);
    bool horizontal = true;
    const int32_t passes = 2 * iterations_;
    for (int32_t pass = 0; pass < passes; ++pass) {
        // Horizontal passes write texture 1 and vertical ones texture 0, each reading the other,
        // so no pass samples its own target. One iteration goes source to 1, then 1 to 0.
        const int32_t target = horizontal ? 1 : 0;
        const bool last = pass == passes - 1;
        const GLuint framebuffer = toScreen && last ? outputFramebuffer_ : pingPongTarget(target);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        if (horizontal_ != -1) glUniform1i(horizontal_, horizontal ? 1 : 0);
        glActiveTexture(GL_TEXTURE0);
        // Bound after pingPongTarget, which may leave the target's own texture bound.
        glBindTexture(GL_TEXTURE_2D, pass == 0 ? source : textures_[1 - target]);
        if (image_ != -1) glUniform1i(image_, 0);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glFinish();
        checkGlError("runPasses");
        lastTarget_ = target;
        horizontal = !horizontal;
    }
    horizontalNext_ = horizontal;
    unbindQuad();
}

}  // namespace kmedia::render
