#include "media/render/gl/gl_utils.h"

#include <vector>

#include "util/log/log.h"

namespace kmedia::render {

namespace {
const char kTag[] = "GLProgram";
const char kShaderTag[] = "Shader";
}  // namespace

void checkGlError(const char* label) {
    for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError()) {
        kutil::Log::print(kutil::Log::Error, kTag, "after %s() glError (0x%x)\n", label, error);
    }
}

GLuint compileShader(GLenum type, const std::string& text) {
    GLuint shader = glCreateShader(type);
    checkGlError("glCreateShader");
    if (shader == 0) return 0;
    const char* source = text.c_str();
    glShaderSource(shader, 1, &source, nullptr);
    checkGlError("glShaderSource");
    glCompileShader(shader);
    checkGlError("glCompileShader");
    GLint compiled = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (!compiled) {
        GLint length = 0;
        glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
        std::vector<char> log(length > 0 ? length : 1, '\0');
        if (length > 0) glGetShaderInfoLog(shader, length, nullptr, log.data());
        kutil::Log::print(kutil::Log::Error, kShaderTag, "Could not compile shader %d:\n%s\n", type, log.data());
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

GLuint createProgram(const std::string& vertexText, const std::string& fragmentText) {
    kutil::Log::print(kutil::Log::Debug, kShaderTag, "vertexShader = %s\n", vertexText.c_str());
    kutil::Log::print(kutil::Log::Debug, kShaderTag, "fragmentShader = %s\n", fragmentText.c_str());
    GLuint vertex = compileShader(GL_VERTEX_SHADER, vertexText);
    GLuint fragment = vertex ? compileShader(GL_FRAGMENT_SHADER, fragmentText) : 0;
    GLuint program = 0;
    if (vertex && fragment) {
        program = glCreateProgram();
        checkGlError("glCreateProgram");
        if (program == 0) {
            kutil::Log::print(kutil::Log::Error, kShaderTag, "Could not create program\n");
        } else {
            glAttachShader(program, vertex);
            checkGlError("glAttachShader");
            glAttachShader(program, fragment);
            checkGlError("glAttachShader");
            glLinkProgram(program);
            checkGlError("glLinkProgram");
            GLint linked = 0;
            glGetProgramiv(program, GL_LINK_STATUS, &linked);
            if (!linked) {
                GLint length = 0;
                glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
                std::vector<char> log(length > 0 ? length : 1, '\0');
                if (length > 0) glGetProgramInfoLog(program, length, nullptr, log.data());
                kutil::Log::print(kutil::Log::Error, kShaderTag, "Could not link program:\n%s\n", log.data());
                glDeleteProgram(program);
                program = 0;
            }
        }
    }
    if (vertex) glDeleteShader(vertex);
    if (fragment) glDeleteShader(fragment);
    checkGlError("glDeleteShader");
    return program;
}

void deleteProgram(GLuint program) {
    if (program == 0) return;
    GLint status = 0;
    glGetProgramiv(program, GL_DELETE_STATUS, &status);
    checkGlError("glGetProgramiv");
    kutil::Log::print(kutil::Log::Debug, kTag, "delete shader program(%d), GL_DELETE_STATUS = %d\n", program, status);
    if (!status) {
        glDeleteProgram(program);
        checkGlError("glDeleteProgram");
    }
}

GLint uniformLocation(GLuint program, const char* name) {
    GLint location = glGetUniformLocation(program, name);
    checkGlError("glGetUniformLocation");
    if (location == -1) kutil::Log::print(kutil::Log::Debug, kTag, "Could not get uniform location for %s\n", name);
    return location;
}

GLint attribLocation(GLuint program, const char* name) {
    GLint location = glGetAttribLocation(program, name);
    checkGlError("glGetAttribLocation");
    if (location == -1) kutil::Log::print(kutil::Log::Debug, kTag, "Could not get attribute location for %s\n", name);
    return location;
}

}  // namespace kmedia::render
