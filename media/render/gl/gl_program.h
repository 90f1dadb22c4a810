#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <GLES3/gl3.h>

#include "media/common/frame.h"
#include "media/render/gl/display_options.h"
#include "media/render/gl/transition_animation.h"

namespace kmedia::render {

class BoxBlurShader;
class GLBoxModel;
struct DrawRect;

// A picture handed in by the caller: the mask is one luminance byte per
// pixel (above half: shown blurred), the blur source three bytes (RGB).
struct GLImage {
    int32_t width = 0;
    int32_t height = 0;
    const uint8_t* pixels = nullptr;
};

// Draws decoded pictures with OpenGL ES 2 into the surface whose EGL context
// is current: one or more views, each a textured quad drawn by its own
// program generated from the display options, with the crop of the visible
// picture, the layout of the display mode, saved view states and JPEG
// snapshots. The pixel-format subclass owns the plane textures and the
// GLSL that samples them.
//
// Threads: every operation runs on the render thread that owns the display,
// with its context current; it has no locks.
class GLProgram : public TransitionAnimation::Callback {
public:
    using QuadCallback = std::function<void(float x, float y, float w, float h)>;
    using WinPlaneCallback = std::function<void(float alpha, float beta, float sizeOverPointZ, float viewPointZ)>;
    // Millisecond clock (monotonic); replaceable by tests.
    using Clock = std::function<int64_t()>;

    struct TextureId {
        GLuint id = 0;
        bool shared = false;  // another program's; never deleted here
    };

    // Per view: the program, its locations and what must be uploaded again.
    struct ViewHandles {
        GLuint ProgramHandle = 0;
        GLint texY = -1, texU = -1, texV = -1;
        GLint texLeft = -1, texWidth = -1, texTop = -1, texHeight = -1;
        GLint vBackgroundColor = -1, vPosition = -1, vTexCoords = -1;
        GLint heightOverWidthOfScreen = -1, fAngle = -1, unfoldPara = -1, heightOverWidthOfVideo = -1;
        GLint winPlaneTurn = -1, sizeOverPointZ = -1, viewPointZ = -1, projMode = -1, coefficient = -1;
        GLint texMask = -1, texBlur = -1;
        // The precomputed mapping of the window-plane modes (0: computed per
        // pixel in ProgramHandle).
        GLuint mapProgram = 0, mapFramebuffer = 0, mapTexture = 0;
        GLint mapPosition = -1, mapTexCoords = -1, texMap = -1, mapViewport = -1;
        std::array<GLint, 4> mapArea{};
        bool mapDirty = true;
        bool cropDirty = true, backgroundDirty = true, verticesDirty = true, screenAspectDirty = true;
        bool angleDirty = true, unfoldDirty = true, videoAspectDirty = true, winPlaneDirty = true;
    };

    // Navigation state of one view, in normalised device units.
    struct GLZoom {
        float baseWidth = 0, baseHeight = 0;
        float x = 0, y = 0, width = 0, height = 0;
        std::array<float, 8> vertexCoords{};
        std::array<float, 8> texCoords{};
        int32_t components = 2, vertexCount = 4;
        GLuint vertexBuffer = 0, texCoordBuffer = 0;
        float heightOverWidthOfScreen = 0;
        float fAngle = 0, unfoldPara = 0;
        float alpha = 0, beta = 0, sizeOverPointZ = 0, viewPointZ = 0;
        int32_t winPlaneProjMode = 0;
        float coefficient = 1.0f;
        int64_t StartTimeOfInertia = -1;
        int64_t llTimeIncrementForInertia = 0;
        float fAngleIncrementForInertia = 0;
        // Last drag samples (ms, radians): 4 slots, so the last 3 are kept.
        struct Sample {
            int64_t ms = 0;
            float radians = 0;
        };
        std::array<Sample, 4> samples{};
        int32_t sampleRead = 0, sampleWrite = 0;
        std::unique_ptr<TransitionAnimation> animation;
    };

    GLProgram();
    ~GLProgram() override;

    void onUnfoldStep(int32_t view, float value) override;
    void onWinPlaneStep(int32_t view, float alpha, float beta, float viewPointZ) override;
    void onViewRect(int32_t view, float x, float y, float w, float h, float contentAspect, float offset,
                    int32_t scaleMode) override;
    GLProgram(const GLProgram&) = delete;
    GLProgram& operator=(const GLProgram&) = delete;

    // With the mask enabled in the options and both images given, the masked
    // areas show the blurred source; then the frame is uploaded.
    virtual int32_t uploadFrameWithMask(int32_t width, int32_t height, int32_t stride, const Frame* frame,
                                        const GLImage* mask, const GLImage* blurSource);
    virtual int32_t uploadFrame(int32_t width, int32_t height, int32_t stride, const Frame* frame);
    virtual void shareTextures(int32_t width, int32_t height, int32_t stride, const std::array<GLuint, 3>& planes,
                               GLuint mask, GLuint blur);
    virtual std::string samplerDeclarations() const = 0;
    virtual std::string samplingCode() const = 0;
    virtual void lookupSamplers(int32_t view) = 0;
    // Binds the textures of the view; answers the next free texture unit.
    virtual int32_t bindTextures(int32_t view);
    virtual void resetGLObjects();
    virtual void release(bool deleteGLObjects);
    virtual std::unique_ptr<GLProgram> clone() const = 0;

    void setQuadCallback(QuadCallback callback) { quadCallback_ = std::move(callback); }
    void setWinPlaneCallback(WinPlaneCallback callback) { winPlaneCallback_ = std::move(callback); }
    // The same for a callable that takes its context last; the program
    // hands `context` back on every call and never owns it.
    using QuadContextCallback = std::function<void(float x, float y, float w, float h, void* context)>;
    using WinPlaneContextCallback =
        std::function<void(float alpha, float beta, float sizeOverPointZ, float viewPointZ, void* context)>;
    void setQuadCallback(QuadContextCallback callback, void* context);
    void setWinPlaneCallback(WinPlaneContextCallback callback, void* context);
    void setClock(Clock clock) { clock_ = std::move(clock); }
    void setViewport(int32_t x, int32_t y, int32_t width, int32_t height);
    void setDisplayInfo(std::shared_ptr<DisplayInfo> info);
    // 0, or -1 when a view's program does not compile or link.
    int32_t buildProgram(const DisplayOptions* options, const uint8_t* state, int32_t length);
    void setScaleMode(int32_t mode, float contentAspect, float offset);
    // 0 nothing moving, 1 a transition runs, 2 cruise is on, 3 inertia runs.
    int32_t draw();
    bool isFrameReady() const { return frameReady_; }
    void setCruise(bool on);
    void setBackgroundColor(float r, float g, float b, float a);
    void setDefaultFramebuffer(GLuint id) { defaultFramebuffer_ = id; }
    void setHeightOverWidthOfScreen(float aspect);
    void setHeightOverWidthOfVideo(float aspect);
    // Y, U, V, mask, blur.
    std::array<GLuint, 5> getTextures() const;
    void clear(const std::array<float, 4>& colour);

    // Navigation; coordinates are normalised (-1..1, y upwards). Each
    // answers the target view's status (-1 while it animates).
    int32_t mouseEvent(int32_t kind, float x, float y, int32_t wheelDirection);
    int32_t zoomByPower(float x, float y, float steps);
    int32_t singleTouch(int32_t action, float x, float y, int64_t touchTimeMs, bool recordSamples);
    void dragView(int32_t view, float lastX, float lastY, float x, float y);
    void dragWinPlane(int32_t view, float lastX, float lastY, float x, float y);
    void zoomView(int32_t view, float factor, float cx, float cy, float tx, float ty);
    void zoomToPoint(int32_t view, float x, float y, int32_t kind);
    int32_t resetView(float x, float y);
    int32_t clampView(int32_t view);
    void handleCruise(int32_t view, float seconds);
    int32_t viewStatus(int32_t view) const;
    // The view an event at (x, y) acts on: the single view when set, -1 (all)
    // in mode 2, the quadrant in mode 6, else 0.
    int32_t viewAt(float x, float y) const;
    bool hitTest(float x, float y) const;
    float zoomRatio(float x, float y) const;
    // View 0's left, top, right, bottom.
    std::array<float, 4> viewRect() const;
    // Quadrant 0-3 of the mode-6 grid as x, y (lower left), w, h.
    std::array<float, 4> gridCell(int32_t quadrant) const;
    int32_t pinch(int32_t kind, float x1, float y1, float x2, float y2);
    void rotateView(int32_t view, float speed, float seconds);
    void adjustUnfold(int32_t view, float delta);
    void adjustCoefficient(int32_t view, float delta);
    void resetViewParameters(int32_t view);
    // The mode 6-8 zoom; whether viewPointZ is still below its upper limit.
    bool zoomWinPlane(int32_t view, float factor);
    // Where the ray through (x, y) in 0..1 of the view meets the view sphere.
    std::optional<std::array<float, 3>> unprojectToSphere(int32_t view, float x, float y) const;
    static std::array<float, 3> rotateVector(const std::array<float, 3>& v, float alpha, float beta, bool zAxis);
    int32_t singleView() const { return singleView_; }
    bool cruise() const { return cruise_; }

    // Overlays, drawn over view 0 in mode 0 only.
    void setDrawRectsInfo(const std::vector<DrawRect>& rects);
    void updateOverlays(int32_t view);
    bool overlaysDrawable() const;
    const GLBoxModel* overlayModel() const { return overlayModel_.get(); }

    // Bytes of the view state of the current mode; 0 without views.
    int32_t viewStateSize() const;
    // -1 when capacity is below viewStateSize; else the bytes written.
    int32_t saveViewState(int32_t capacity, uint8_t* buffer) const;
    // Applies a state saved in the current mode; never reads past length.
    void restoreViewState(const uint8_t* state, int32_t length);
    // Writes the surface (or, offScreen, a fresh draw) as a JPEG file.
    bool snapshot(int32_t x, int32_t y, int32_t width, int32_t height, const std::string& path, bool offScreen,
                  bool videoSize);

    // The fragment shader of a view (null options: plain picture), and its parts.
    // Whole: one pass. Mapping: writes the source coordinate of each pixel
    // (before the crop) into a float target. Lookup: reads it back from
    // tex_map at the fragment's place in the viewport, then samples.
    enum class ShaderPass { Whole, Mapping, Lookup };
    std::string generateFragmentShader(const DisplayOptions* options, int32_t view,
                                       ShaderPass pass = ShaderPass::Whole) const;
    static std::string generateDewarp(const DisplayOptions& options);
    static std::string withShaderHeader(const std::string& text);
    static std::string vertexShaderText();

    const DisplayOptions& options() const { return options_; }
    int32_t viewCount() const { return viewCount_; }
    const GLZoom& view(int32_t i) const { return pGLZoome_[i]; }
    float heightOverWidthOfVideo() const { return heightOverWidthOfVideo_; }
    float contentAspect() const { return contentAspect_; }
    const BoxBlurShader* blurShader() const { return blurShader_.get(); }
    std::array<float, 4> crop() const { return {texLeft_, texWidth_, texTop_, texHeight_}; }
    int32_t videoWidth() const { return videoWidth_; }
    int32_t videoHeight() const { return videoHeight_; }
    int32_t videoStride() const { return videoStride_; }

protected:
    void tailor();
    void layoutViews();
    void placeView(int32_t view, float x, float y, float w, float h, float screenAspect, float contentAspect,
                   float offset, int32_t scaleMode);
    void buildQuad(int32_t view);
    bool initProgram(int32_t view);
    void applyProjectionDefaults();
    void markAll(bool ViewHandles::*flag);
    void deleteTexture(TextureId& texture);
    void advanceInertia(int32_t view, int64_t now, float seconds);
    void restoreBaseQuad(int32_t view);
    void turnRing(int32_t view, float lastX, float x);

    DisplayOptions options_{};
    int32_t viewCount_ = 0;
    std::vector<ViewHandles> viewHandles_;
    static bool floatTargetSupported();
    void drawMapping(int32_t view);
    std::vector<GLZoom> pGLZoome_;
    std::unique_ptr<GLProgram> snapshotProgram_;
    bool frameReady_ = false;
    TextureId textureY_, textureU_, textureV_;
    int32_t videoWidth_ = 0, videoHeight_ = 0, videoStride_ = 0;
    float texLeft_ = 0, texWidth_ = 1, texTop_ = 0, texHeight_ = 1;
    int32_t scaleMode_ = 1;
    float requestedAspect_ = 0;  // as the caller gave it; 0 or less: the video's
    float contentAspect_ = 0;    // the aspect the last layout fitted
    float verticalOffset_ = 0;
    float heightOverWidthOfScreen_ = 0;
    float heightOverWidthOfVideo_ = 0;
    int32_t surfaceWidth_ = 0, surfaceHeight_ = 0;
    GLuint defaultFramebuffer_ = 0;
    std::array<float, 4> backgroundColor_{};
    std::shared_ptr<DisplayInfo> displayInfo_;
    int32_t winPlaneProjModeDefault_ = 0;
    float winPlaneCoefficientDefault_ = 1.0f;
    int32_t singleView_ = -1;
    int32_t iProgramInTouch_ = -2;  // -1 all views
    int32_t touchStatus_ = 0;       // 0 idle, 1-2 pinch, 3 down, 4 moving
    float lastTouchX_ = 0, lastTouchY_ = 0;
    std::array<float, 4> pinchPoints_{};
    int64_t lastTouchTime_ = 0;
    int64_t lastDrawTime_ = -1;
    bool cruise_ = false;
    int32_t cruiseDirection_ = 1;
    TextureId blurTexture_, maskTexture_;
    std::unique_ptr<BoxBlurShader> blurShader_;
    std::unique_ptr<GLBoxModel> overlayModel_;
    bool blendEnabled_ = false;
    QuadCallback quadCallback_;
    WinPlaneCallback winPlaneCallback_;
    Clock clock_;
};

}  // namespace kmedia::render
