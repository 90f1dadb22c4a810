#pragma once

#include <array>

#include "media/render/gl/blur_shader.h"

namespace kmedia::render {

// A separable box blur: per iteration one horizontal and one vertical pass
// of 2 * radius - 1 equal taps, `step` texels apart, the radius a fraction of
// the picture width. Passes ping-pong between two textures.
class BoxBlurShader : public BlurShader {
public:
    BoxBlurShader(int32_t iterations, int32_t step, float radiusFactor);
    ~BoxBlurShader() override;

    bool init() override;
    void release() override;
    std::string fragmentShaderText() const override;
    GLuint resultTexture() const override;
    void runPasses(int32_t width, int32_t height, GLuint source, bool toScreen) override;

    // Of the last run.
    int32_t radius() const { return radius_; }
    float weight() const { return weight_; }
    std::array<float, 2> texelOffset() const { return texelOffset_; }

protected:
    void onResize() override;

private:
    GLuint pingPongTarget(int32_t index);

    int32_t iterations_;
    int32_t step_;
    float radiusFactor_;
    GLint image_ = -1, horizontal_ = -1, radiusLocation_ = -1, texOffset_ = -1, weightLocation_ = -1;
    std::array<GLuint, 2> textures_{};
    std::array<GLuint, 2> framebuffers_{};
    bool horizontalNext_ = true;
    int32_t lastTarget_ = 0;
    int32_t radius_ = 0;
    float weight_ = 0;
    std::array<float, 2> texelOffset_{};
};

}  // namespace kmedia::render
