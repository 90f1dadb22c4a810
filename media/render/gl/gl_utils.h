#pragma once

#include <cstdint>
#include <string>

#include <GLES3/gl3.h>

namespace kmedia::render {

// GL helpers shared by the GL programs, the overlays and the blur shader.
// They run on the thread whose EGL context is current.

// Logs every pending GL error as "after <label>() glError (0x..)"; drawing
// goes on.
void checkGlError(const char* label);
// A compiled shader, or 0 with the compile log written.
GLuint compileShader(GLenum type, const std::string& text);
// A linked program of both texts, or 0 with the log written; the shaders
// are deleted in every case.
GLuint createProgram(const std::string& vertexText, const std::string& fragmentText);
void deleteProgram(GLuint program);
// -1 when absent (logged at debug level); every upload skips -1.
GLint uniformLocation(GLuint program, const char* name);
GLint attribLocation(GLuint program, const char* name);

}  // namespace kmedia::render
