#pragma once

#include <cstdint>
#include <string>

#include <GLES3/gl3.h>

namespace kmedia::render {

// A GLSL ES 3.00 program drawn over one full-surface quad, for passes into
// off-screen textures.
//
// Threads: the render thread with the display's context current.
class Shader {
public:
    Shader() = default;
    virtual ~Shader();
    Shader(const Shader&) = delete;
    Shader& operator=(const Shader&) = delete;

    virtual bool init();
    virtual void release();
    virtual void resize(int32_t width, int32_t height);
    virtual std::string vertexShaderText() const;
    virtual std::string fragmentShaderText() const = 0;
    virtual void bindQuad();
    virtual void unbindQuad();

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }

protected:
    virtual void onResize() = 0;

    GLuint program_ = 0;
    GLint vPosition_ = -1, vTexCoords_ = -1;
    GLuint vertexArray_ = 0, vertexBuffer_ = 0, texCoordBuffer_ = 0;
    int32_t width_ = 0, height_ = 0;
};

}  // namespace kmedia::render
