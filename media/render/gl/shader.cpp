#include "media/render/gl/shader.h"

#include "media/render/gl/gl_utils.h"
#include "util/log/log.h"

namespace kmedia::render {

namespace {
const char kTag[] = "Shader";
}

Shader::~Shader() = default;

bool Shader::init() {
    program_ = createProgram(vertexShaderText(), fragmentShaderText());
    if (program_ == 0) return false;
    vPosition_ = attribLocation(program_, "vPosition");
    vTexCoords_ = attribLocation(program_, "vTexCoords");
    return true;
}

void Shader::release() {
    deleteProgram(program_);
    program_ = 0;
    if (vertexArray_) glDeleteVertexArrays(1, &vertexArray_);
    GLuint buffers[2] = {vertexBuffer_, texCoordBuffer_};
    glDeleteBuffers(2, buffers);
    checkGlError("glDeleteBuffers");
    vertexArray_ = vertexBuffer_ = texCoordBuffer_ = 0;
}

void Shader::resize(int32_t width, int32_t height) {
    if (width == width_ && height == height_) return;
    width_ = width;
    height_ = height;
    onResize();
}

std::string Shader::vertexShaderText() const {
    return "#version 300 es\nprecision highp float;\nin vec4 vPosition;\nin vec2 vTexCoords;\nout vec2 tc;\n"
           "void main() {\ngl_Position = vPosition;\ntc = vTexCoords;\n}\n";
}

void Shader::bindQuad() {
    if (vertexArray_ == 0) {
        static const float kPositions[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
        static const float kTexCoords[8] = {0, 1, 1, 1, 0, 0, 1, 0};
        glGenVertexArrays(1, &vertexArray_);
        glBindVertexArray(vertexArray_);
        glGenBuffers(1, &vertexBuffer_);
        kutil::Log::print(kutil::Log::Debug, kTag, "generate a vbo for vertexCoords: %d\n", vertexBuffer_);
        glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
        glBufferData(GL_ARRAY_BUFFER, sizeof kPositions, kPositions, GL_STATIC_DRAW);
        if (vPosition_ != -1) {
            glVertexAttribPointer(vPosition_, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
            glEnableVertexAttribArray(vPosition_);
        }
        glGenBuffers(1, &texCoordBuffer_);
        kutil::Log::print(kutil::Log::Debug, kTag, "generate a vbo for texCoords: %d\n", texCoordBuffer_);
        glBindBuffer(GL_ARRAY_BUFFER, texCoordBuffer_);
        glBufferData(GL_ARRAY_BUFFER, sizeof kTexCoords, kTexCoords, GL_STATIC_DRAW);
        if (vTexCoords_ != -1) {
            glVertexAttribPointer(vTexCoords_, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
            glEnableVertexAttribArray(vTexCoords_);
        }
        checkGlError("bindQuad");
    }
    glBindVertexArray(vertexArray_);
}

void Shader::unbindQuad() { glBindVertexArray(0); }

}  // namespace kmedia::render
