#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <GLES3/gl3.h>

namespace kmedia::render {

// One overlay rectangle in the view's own normalised coordinates (-1..1
// across the view, y upwards; x, y the top left corner).
struct DrawRect {
    float x = 0, y = 0, w = 0, h = 0;
    int32_t kind = 0;  // 0 outline, 1 filled; others are not drawn
    int32_t lineWidth = 1;
    std::array<float, 4> color{};
    std::array<float, 4> labelColor{};
    int32_t labelSize = 0;
    std::wstring text;
};

// The rectangle overlays of the GL program: outlines as GL lines and fills
// as triangles, in colours that may be translucent, placed on view 0's quad.
//
// Threads: the render thread with the context current (GLProgram).
class GLBoxModel {
public:
    // Vertex and colour arrays of one kind of rectangle.
    class BoxContext {
    public:
        BoxContext(int32_t floatsPerBox, int32_t colorFloatsPerBox, GLint positionLocation, GLint colorLocation);
        virtual ~BoxContext();
        BoxContext(const BoxContext&) = delete;
        BoxContext& operator=(const BoxContext&) = delete;

        virtual void addBox(float x, float y, float w, float h, const std::array<float, 4>& color) = 0;
        virtual void draw();
        void grow(int32_t n);
        bool drawable() const { return capacity > 0 && !positions.empty() && !colors.empty(); }

        int32_t floatsPerBox;
        int32_t colorFloatsPerBox;
        int32_t capacity = 0;
        GLuint vertexBuffer = 0, colorBuffer = 0;
        bool dirty = true;
        int32_t count = 0;
        std::vector<float> positions, colors;
        GLint positionLocation, colorLocation;

    protected:
        void putColor(const std::array<float, 4>& color, int32_t vertices);
    };

    class BorderBoxContext : public BoxContext {
    public:
        BorderBoxContext(GLint positionLocation, GLint colorLocation);
        void addBox(float x, float y, float w, float h, const std::array<float, 4>& color) override;
        void draw() override;
        int32_t lineWidth = 3;
    };

    class FillBoxContext : public BoxContext {
    public:
        FillBoxContext(GLint positionLocation, GLint colorLocation);
        void addBox(float x, float y, float w, float h, const std::array<float, 4>& color) override;
        void draw() override;
    };

    GLBoxModel() = default;
    ~GLBoxModel();
    GLBoxModel(const GLBoxModel&) = delete;
    GLBoxModel& operator=(const GLBoxModel&) = delete;

    // Rebuilds the contexts for a quad (x, y lower left, w, h); false when the
    // box program cannot be built.
    bool update(float x, float y, float w, float h, bool& blendEnabled);
    bool drawable() const;
    void draw();
    // Drops the program and buffers of a context that is gone, without
    // deleting them; the next update builds them again.
    void forgetGLObjects();

    GLuint boxProgramHandle = 0;
    GLint vBoxPosition = -1, vBoxRGB = -1;
    std::unique_ptr<BorderBoxContext> border;
    std::unique_ptr<FillBoxContext> fill;
    std::vector<DrawRect> rects;
};

}  // namespace kmedia::render
