/*
 * Turns the overlay rectangles into vertex and colour arrays and draws them with a small program
 * of its own. update counts the rectangles of each kind, sizes one context for outlines and one
 * for fills, and writes the corners mapped onto the view's quad. draw uploads the arrays only
 * while they are marked dirty, so changed rects need an update before they show. After a context
 * loss, forgetGLObjects must precede the next update.
 */
#include "media/render/gl/gl_box_model.h"

#include "media/render/gl/gl_program.h"
#include "media/render/gl/gl_utils.h"
#include "util/log/log.h"

namespace kmedia::render {

namespace {
const char kTag[] = "GLProgram";
// An outline is 4 lines of 2 ends: 8 vertices, so 16 coordinates and 32 colour values. A fill is 2
// triangles: 6 vertices, 12 coordinates and 24 colour values.
constexpr int32_t kBorderFloats = 16, kBorderColorFloats = 32;
constexpr int32_t kFillFloats = 12, kFillColorFloats = 24;
}  // namespace

GLBoxModel::BoxContext::BoxContext(int32_t floatsPerBox, int32_t colorFloatsPerBox, GLint positionLocation,
                                   GLint colorLocation)
    : floatsPerBox(floatsPerBox),
      colorFloatsPerBox(colorFloatsPerBox),
      positionLocation(positionLocation),
      colorLocation(colorLocation) {}

GLBoxModel::BoxContext::~BoxContext() {
    GLuint buffers[2] = {vertexBuffer, colorBuffer};
    // Zero names are ignored by GL, so a context that was never drawn may be destroyed too.
    glDeleteBuffers(2, buffers);
}

// Sets the exact number of boxes, up or down. Zero keeps the arrays but makes drawable false
// through the capacity.
void GLBoxModel::BoxContext::grow(int32_t n) {
    if (n > 0 && (n != capacity || positions.empty())) {
        positions.assign(static_cast<size_t>(n) * floatsPerBox, 0.0f);
        colors.assign(static_cast<size_t>(n) * colorFloatsPerBox, 0.0f);
    }
    capacity = n;
}

void GLBoxModel::BoxContext::putColor(const std::array<float, 4>& color, int32_t vertices) {
    // Writes into the slot at count, so it has to run before count is raised.
    float* c = colors.data() + static_cast<size_t>(count) * colorFloatsPerBox;
    for (int32_t v = 0; v < vertices; ++v)
        for (int32_t k = 0; k < 4; ++k) *c++ = color[k];
}

void GLBoxModel::BoxContext::draw() {
    if (vertexBuffer == 0) glGenBuffers(1, &vertexBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    // The size is in bytes, 4 per float: two outlines need 16 * 2 * 4 = 128.
    if (dirty) glBufferData(GL_ARRAY_BUFFER, floatsPerBox * capacity * 4, positions.data(), GL_STATIC_DRAW);
    if (positionLocation != -1) {
        // The pointer refers to the buffer bound at this moment, so it is set before the colour
        // buffer is bound. The stride of 8 is two floats.
        glVertexAttribPointer(positionLocation, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
        glEnableVertexAttribArray(positionLocation);
    }
    if (colorBuffer == 0) glGenBuffers(1, &colorBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, colorBuffer);
    if (dirty) glBufferData(GL_ARRAY_BUFFER, colorFloatsPerBox * capacity * 4, colors.data(), GL_STATIC_DRAW);
    if (colorLocation != -1) {
        glVertexAttribPointer(colorLocation, 4, GL_FLOAT, GL_FALSE, 16, nullptr);
        glEnableVertexAttribArray(colorLocation);
    }
    // While a buffer stays bound, GL reads later attribute pointers as offsets into it.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    dirty = false;
    checkGlError("glBufferData");
}

GLBoxModel::BorderBoxContext::BorderBoxContext(GLint positionLocation, GLint colorLocation)
    : BoxContext(kBorderFloats, kBorderColorFloats, positionLocation, colorLocation) {}

void GLBoxModel::BorderBoxContext::addBox(float x, float y, float w, float h, const std::array<float, 4>& color) {
    if (count >= capacity) return;
    // y is the top edge and the axis points up, hence y - h. GL_LINES takes vertices in pairs, so
    // each corner appears twice.
    const float v[16] = {x, y, x + w, y, x + w, y, x + w, y - h, x + w, y - h, x, y - h, x, y - h, x, y};
    std::copy(v, v + 16, positions.begin() + static_cast<size_t>(count) * floatsPerBox);
    putColor(color, 8);
    ++count;
}

void GLBoxModel::BorderBoxContext::draw() {
    BoxContext::draw();
    glLineWidth(static_cast<GLfloat>(lineWidth));
    glDrawArrays(GL_LINES, 0, capacity * kBorderFloats / 2);
    checkGlError("glDrawBorderBoxArrays");
}

GLBoxModel::FillBoxContext::FillBoxContext(GLint positionLocation, GLint colorLocation)
    : BoxContext(kFillFloats, kFillColorFloats, positionLocation, colorLocation) {}

void GLBoxModel::FillBoxContext::addBox(float x, float y, float w, float h, const std::array<float, 4>& color) {
    if (count >= capacity) return;
    // Top left, top right, bottom right, then bottom right, bottom left, top left: two triangles
    // sharing a diagonal.
    const float v[12] = {x, y, x + w, y, x + w, y - h, x + w, y - h, x, y - h, x, y};
    std::copy(v, v + 12, positions.begin() + static_cast<size_t>(count) * floatsPerBox);
    putColor(color, 6);
    ++count;
}

void GLBoxModel::FillBoxContext::draw() {
    BoxContext::draw();
    glDrawArrays(GL_TRIANGLES, 0, capacity * kFillFloats / 2);
    checkGlError("glDrawFillBoxArrays");
}

GLBoxModel::~GLBoxModel() {
    // The contexts and the program delete GL names, so the GL context has to be current.
    border.reset();
    fill.reset();
    deleteProgram(boxProgramHandle);
}

bool GLBoxModel::update(float x, float y, float w, float h, bool& blendEnabled) {
    // Built on the first update, and again once forgetGLObjects has zeroed the handle.
    if (boxProgramHandle == 0) {
        boxProgramHandle = createProgram(
            GLProgram::withShaderHeader("attribute vec4 vBoxPosition;\nattribute vec4 vBoxRGB;\nvarying vec4 rgba;\n"
                                        "void main() {\ngl_Position = vBoxPosition;\nrgba = vBoxRGB;\n}\n"),
            GLProgram::withShaderHeader("varying vec4 rgba;\nvoid main() {\ngl_FragColor = rgba;\n}\n"));
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] boxProgramHandle = %d\n", static_cast<void*>(this),
                          boxProgramHandle);
        if (boxProgramHandle == 0) return false;
        vBoxPosition = attribLocation(boxProgramHandle, "vBoxPosition");
        vBoxRGB = attribLocation(boxProgramHandle, "vBoxRGB");
    }
    int32_t outlines = 0, fills = 0, lineWidth = 3;
    bool translucent = false;
    for (const DrawRect& r : rects) {
        if (r.kind == 0) {
            // The line width is GL state for a whole draw call, so the first outline's width
            // applies to all outlines.
            if (outlines == 0) lineWidth = r.lineWidth;
            ++outlines;
        } else if (r.kind == 1) {
            ++fills;
        }
        translucent = translucent || r.color[3] < 1.0f;
    }
    // The caller's flag remembers that blending is on, so the state is set once; nothing here
    // turns it off.
    if (translucent && !blendEnabled) {
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        checkGlError("glBlendFunc");
        blendEnabled = true;
    }
    if (outlines > 0 && !border) border = std::make_unique<BorderBoxContext>(vBoxPosition, vBoxRGB);
    // An existing context is resized even for a count of zero, so outlines removed from rects stop
    // being drawn.
    if (border) {
        border->lineWidth = lineWidth;
        border->grow(outlines);
        border->count = 0;
        border->dirty = true;
    }
    if (fills > 0 && !fill) fill = std::make_unique<FillBoxContext>(vBoxPosition, vBoxRGB);
    if (fill) {
        fill->grow(fills);
        fill->count = 0;
        fill->dirty = true;
    }
    const float hw = w / 2, hh = h / 2;
    for (const DrawRect& r : rects) {
        // Maps -1..1 onto the quad. With x = -0.5 and w = 1, hw is 0.5: a rectangle at -1 starts
        // at -0.5, and its width of 2 becomes 1, the full quad.
        const float X = hw * r.x + x + hw, Y = hh * r.y + y + hh, W = hw * r.w, H = hh * r.h;
        if (r.kind == 0 && border) border->addBox(X, Y, W, H, r.color);
        if (r.kind == 1 && fill) fill->addBox(X, Y, W, H, r.color);
    }
    return true;
}

bool GLBoxModel::drawable() const {
    return !rects.empty() && ((border && border->drawable()) || (fill && fill->drawable()));
}

void GLBoxModel::forgetGLObjects() {
    boxProgramHandle = 0;
    for (BoxContext* c : {static_cast<BoxContext*>(border.get()), static_cast<BoxContext*>(fill.get())}) {
        // Zeroed first, because the destructors run below and would otherwise delete names that
        // may now belong to the new context.
        if (c) c->vertexBuffer = c->colorBuffer = 0;
    }
    // Their attribute locations were those of the old program.
    border.reset();
    fill.reset();
}

void GLBoxModel::draw() {
    glUseProgram(boxProgramHandle);
    checkGlError("glUseBoxProgram");
    if (border && border->drawable()) border->draw();
    if (fill && fill->drawable()) fill->draw();
}

}  // namespace kmedia::render
