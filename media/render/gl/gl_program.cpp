/*
 * Keeps the state of the GL picture: one program, one quad and one set of dirty flags per view of
 * the display mode. buildProgram picks the view count, compiles the shaders and sets the starting
 * projection; tailor turns picture size, stride and lens description into the crop and the video
 * aspect. The setters store values and flag what changed. Layout needs both the screen and the
 * video aspect, so whichever becomes known last starts it. GL calls run throughout, so the context
 * has to be current.
 */
#include "media/render/gl/gl_program.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
}

#include "media/codec/image_writer.h"
#include "media/render/av_sync.h"
#include "media/render/gl/box_blur_shader.h"
#include "media/render/gl/gl_box_model.h"
#include "media/render/gl/gl_utils.h"
#include "media/render/gl/transition_animation_unfold.h"
#include "util/log/log.h"

namespace kmedia::render {

namespace {

const char kTag[] = "GLProgram";
constexpr float kPi = 3.1415926f;

// The lens figures a device gives are shares of the picture; a value that is
// not one (infinite, not a number, negative, beyond the whole) describes no
// circle of this picture and is not turned into pixels.
bool isShare(float value) { return std::isfinite(value) && value >= 0.0f && value <= 1.0f; }

}  // namespace

GLProgram::GLProgram() : clock_(monotonicMs) {}

// The view programs and quad buffers are not deleted here; release(true) does that and has to come
// first, while the context is current.
GLProgram::~GLProgram() {
    blurShader_.reset();
    quadCallback_ = nullptr;
    winPlaneCallback_ = nullptr;
    displayInfo_.reset();
}

// The flag is passed as a pointer to member, so one loop serves them all. Without views nothing is
// marked, which loses nothing because initProgram raises the flags of a new view.
void GLProgram::markAll(bool ViewHandles::*flag) {
    for (auto& h : viewHandles_) h.*flag = true;
}

void GLProgram::deleteTexture(TextureId& texture) {
    // A shared texture has another owner, as the blur result has in the blur shader; only the name
    // is dropped.
    if (texture.id != 0 && !texture.shared) {
        glDeleteTextures(1, &texture.id);
        checkGlError("glDeleteTextures");
    }
    texture = {};
}

void GLProgram::resetGLObjects() {
    blurShader_.reset();
    textureY_ = textureU_ = textureV_ = {};
    blurTexture_ = maskTexture_ = {};
    // Zeroed rather than deleted, since the names belonged to the old context. The view parameters
    // in pGLZoome_ stay, so buildProgram without options brings back the same view.
    for (auto& h : viewHandles_) h.ProgramHandle = h.mapProgram = h.mapFramebuffer = h.mapTexture = 0;
    for (auto& z : pGLZoome_) z.vertexBuffer = z.texCoordBuffer = 0;
    // The overlays, the blend state and the snapshot program lived in the
    // same context: kept, they would draw and later delete names that the
    // new context hands out again.
    if (overlayModel_) overlayModel_->forgetGLObjects();
    blendEnabled_ = false;
    if (snapshotProgram_) {
        snapshotProgram_->resetGLObjects();
        snapshotProgram_.reset();
    }
    // The picture textures went with the context, so no uploaded frame is left to draw.
    frameReady_ = false;
}

// With deleteGLObjects the programs, mapping targets and quad buffers of the views are deleted;
// without it their names are simply dropped. This object's own picture textures are left alone, so
// the uploaded picture outlasts the rebuild that buildProgram does for new options.
void GLProgram::release(bool deleteGLObjects) {
    if (deleteGLObjects) {
        // One index serves both lists, which buildProgram always gives the same length.
        for (size_t i = 0; i < viewHandles_.size(); ++i) {
            ViewHandles& h = viewHandles_[i];
            deleteProgram(h.ProgramHandle);
            deleteProgram(h.mapProgram);
            if (h.mapFramebuffer != 0) glDeleteFramebuffers(1, &h.mapFramebuffer);
            if (h.mapTexture != 0) glDeleteTextures(1, &h.mapTexture);
            GLuint buffers[2] = {pGLZoome_[i].vertexBuffer, pGLZoome_[i].texCoordBuffer};
            glDeleteBuffers(2, buffers);
            checkGlError("glDeleteBuffers");
        }
    }
    viewHandles_.clear();
    pGLZoome_.clear();
    overlayModel_.reset();
    viewCount_ = 0;
    if (snapshotProgram_) {
        snapshotProgram_->release(deleteGLObjects);
        if (deleteGLObjects) {
            // release leaves picture textures alone, so those of the snapshot program are deleted
            // one by one before it goes.
            snapshotProgram_->deleteTexture(snapshotProgram_->textureY_);
            snapshotProgram_->deleteTexture(snapshotProgram_->textureU_);
            snapshotProgram_->deleteTexture(snapshotProgram_->textureV_);
            snapshotProgram_->deleteTexture(snapshotProgram_->maskTexture_);
            snapshotProgram_->deleteTexture(snapshotProgram_->blurTexture_);
        }
        snapshotProgram_.reset();
    }
}

int32_t GLProgram::uploadFrameWithMask(int32_t width, int32_t height, int32_t stride, const Frame* frame,
                                       const GLImage* mask, const GLImage* blurSource) {
    // The mask and the blur are refreshed only as a pair. If either picture is absent, the
    // textures of an earlier call stay as they are, and the frame is uploaded all the same.
    if (options_.maskEnabled && mask && mask->pixels && blurSource && blurSource->pixels) {
        if (maskTexture_.id == 0) {
            glGenTextures(1, &maskTexture_.id);
            maskTexture_.shared = false;
            kutil::Log::print(kutil::Log::Debug, kTag, "maskTexture_ = %d\n", maskTexture_.id);
        }
        glBindTexture(GL_TEXTURE_2D, maskTexture_.id);
        // The mask has one byte per pixel and no row padding: a width of 5 would be read as 8
        // bytes a row at the default alignment.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, mask->width, mask->height, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                     mask->pixels);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        checkGlError("glTexImage2D");
        if (!blurShader_) {
            // One iteration, taps 2 texels apart, radius 7% of the width: a source 160 wide gives
            // 11.2, cut to 11, so 21 taps each way.
            blurShader_ = std::make_unique<BoxBlurShader>(1, 2, 0.07f);
            blurShader_->init();
        }
        blurShader_->resize(blurSource->width, blurSource->height);
        blurShader_->blur(blurSource->width, blurSource->height, BlurShader::RGB, blurSource->pixels, false);
        // Marked shared because the blur shader owns this texture and deletes it itself.
        blurTexture_ = {blurShader_->resultTexture(), true};
        // The blur leaves its own framebuffer bound and the viewport at the blur's size. Without
        // putting both back, the picture would be drawn into the blur texture.
        glViewport(0, 0, surfaceWidth_, surfaceHeight_);
        glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebuffer_);
        checkGlError("glBindFramebuffer");
    }
    return uploadFrame(width, height, stride, frame);
}

void GLProgram::setQuadCallback(QuadContextCallback callback, void* context) {
    // Tested before wrapping: a lambda around an empty callback would itself look set. The context
    // pointer is kept as it is and must stay valid until the callback is replaced.
    if (!callback) {
        quadCallback_ = nullptr;
        return;
    }
    quadCallback_ = [callback = std::move(callback), context](float x, float y, float w, float h) {
        callback(x, y, w, h, context);
    };
}

void GLProgram::setWinPlaneCallback(WinPlaneContextCallback callback, void* context) {
    if (!callback) {
        winPlaneCallback_ = nullptr;
        return;
    }
    // Binds the context in the same way as setQuadCallback, with the same demand on its lifetime.
    winPlaneCallback_ = [callback = std::move(callback), context](float alpha, float beta, float sizeOverPointZ,
                                                                  float viewPointZ) {
        callback(alpha, beta, sizeOverPointZ, viewPointZ, context);
    };
}

void GLProgram::setViewport(int32_t x, int32_t y, int32_t width, int32_t height) {
    glViewport(x, y, width, height);
    checkGlError("glViewport");
    surfaceWidth_ = width;
    surfaceHeight_ = height;
    // A window without width has no aspect; the previous one stays, and the division is avoided.
    if (width <= 0) return;
    const float aspect = static_cast<float>(height) / static_cast<float>(width);
    // Only a change of shape needs a new layout: going from 1920x1080 to 1280x720 keeps 0.5625 and
    // moves no view.
    if (aspect != heightOverWidthOfScreen_) {
        heightOverWidthOfScreen_ = aspect;
        if (heightOverWidthOfVideo_ > 0) layoutViews();
    }
}

void GLProgram::setDisplayInfo(std::shared_ptr<DisplayInfo> info) {
    // A circle wholly inside the picture selects the plain equidistant model at coefficient 1;
    // other type 1 descriptions get the mixed model at 0.5. A null or differently typed
    // description leaves the defaults as they were.
    if (info && info->type == 1) {
        auto* fisheyeInfo = dynamic_cast<FishEyeDisplayInfo*>(info.get());
        if (fisheyeInfo && fisheyeInfo->bCircle) {
            kutil::Log::print(kutil::Log::Info, kTag, "[%p] winPlaneCoefficientDefault_ to be set EquiDistance\n",
                              static_cast<void*>(this));
            winPlaneProjModeDefault_ = EquiDistance;
            winPlaneCoefficientDefault_ = 1.0f;
        } else {
            kutil::Log::print(kutil::Log::Info, kTag,
                              "[%p] winPlaneCoefficientDefault_ to be set EquiDistanceAndStereoGraphic\n",
                              static_cast<void*>(this));
            winPlaneProjModeDefault_ = EquiDistanceAndStereoGraphic;
            winPlaneCoefficientDefault_ = 0.5f;
        }
    }
    displayInfo_ = std::move(info);
    // Before the first build there are no views to change; buildProgram applies the defaults
    // itself. The crop is not recomputed here but in tailor.
    if (viewCount_ > 0) applyProjectionDefaults();
}

void GLProgram::applyProjectionDefaults() {
    const int32_t mode = options_.displayMode;
    // Lets through Longitude and the run from WinPlaneNew to Latitude. The test relies on the
    // numeric order of DisplayMode, so a mode inserted there would be included.
    if (mode != Longitude && (mode < WinPlaneNew || mode > Latitude)) return;
    for (int32_t i = 0; i < viewCount_; ++i) {
        kutil::Log::print(kutil::Log::Debug, kTag,
                          "[%p] pGLZoome[%d].winPlaneProjMode to be set winPlaneProjModeDefault_(%d)\n",
                          static_cast<void*>(this), i, winPlaneProjModeDefault_);
        pGLZoome_[i].winPlaneProjMode = winPlaneProjModeDefault_;
        pGLZoome_[i].coefficient = winPlaneCoefficientDefault_;
        viewHandles_[i].winPlaneDirty = true;
    }
}

bool GLProgram::initProgram(int32_t i) {
    ViewHandles& h = viewHandles_[i];
    // Uniforms of a newly linked program start at zero, so every value has to be sent again.
    h.cropDirty = h.backgroundDirty = h.verticesDirty = h.screenAspectDirty = true;
    h.angleDirty = h.unfoldDirty = h.videoAspectDirty = h.winPlaneDirty = true;
    h.ProgramHandle = h.mapProgram = 0;
    h.mapDirty = true;
    h.mapArea = {};
    // The window-plane projections cost most of a frame when computed per
    // pixel on a software rasteriser, and change only with the view: they
    // are drawn once into a float texture that the picture pass looks up.
    const int32_t mode = options_.displayMode;
    if (mode >= WinPlaneNew && mode <= WinPlaneWall && floatTargetSupported()) {
        h.mapProgram = createProgram(vertexShaderText(), generateFragmentShader(&options_, i, ShaderPass::Mapping));
        if (h.mapProgram != 0) {
            h.ProgramHandle =
                createProgram(vertexShaderText(), generateFragmentShader(&options_, i, ShaderPass::Lookup));
            // A mapping without its lookup pass is useless. Dropping it leaves both handles at
            // zero, and the single-pass program below then computes the projection per pixel.
            if (h.ProgramHandle == 0) {
                deleteProgram(h.mapProgram);
                h.mapProgram = 0;
            }
        }
    }
    if (h.ProgramHandle == 0) {
        h.ProgramHandle = createProgram(vertexShaderText(), generateFragmentShader(&options_, i));
    }
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] ProgramHandle[%d] = %d\n", static_cast<void*>(this), i,
                      h.ProgramHandle);
    if (h.ProgramHandle == 0) return false;
    const GLuint p = h.ProgramHandle;
    // The mapping uniforms live in the mapping program when there is one.
    const GLuint m = h.mapProgram != 0 ? h.mapProgram : p;
    h.texLeft = uniformLocation(p, "texLeft");
    h.texWidth = uniformLocation(p, "texWidth");
    h.texTop = uniformLocation(p, "texTop");
    h.texHeight = uniformLocation(p, "texHeight");
    h.vPosition = attribLocation(p, "vPosition");
    h.vTexCoords = attribLocation(p, "vTexCoords");
    h.vBackgroundColor = uniformLocation(p, "vBackgroundColor");
    h.heightOverWidthOfScreen = uniformLocation(m, "heightOverWidthOfScreen");
    h.heightOverWidthOfVideo = uniformLocation(m, "heightOverWidthOfVideo");
    h.fAngle = uniformLocation(m, "fAngle");
    h.unfoldPara = uniformLocation(m, "unfoldPara");
    h.winPlaneTurn = uniformLocation(m, "winPlaneTurn");
    h.sizeOverPointZ = uniformLocation(m, "sizeOverPointZ");
    h.viewPointZ = uniformLocation(m, "viewPointZ");
    h.projMode = uniformLocation(m, "projMode");
    h.coefficient = uniformLocation(m, "coefficient");
    h.texMask = uniformLocation(p, "tex_mask");
    h.texBlur = uniformLocation(p, "tex_blur");
    h.texMap = uniformLocation(p, "tex_map");
    h.mapViewport = uniformLocation(p, "mapViewport");
    if (h.mapProgram != 0) {
        h.mapPosition = attribLocation(h.mapProgram, "vPosition");
        h.mapTexCoords = attribLocation(h.mapProgram, "vTexCoords");
    }
    lookupSamplers(i);
    return true;
}

// Without options this rebuilds the current views after a context loss and keeps their parameters.
// With options it starts over: views, zoom state and overlays are discarded. It returns -1 as soon
// as one view's program cannot be built.
int32_t GLProgram::buildProgram(const DisplayOptions* options, const uint8_t* state, int32_t length) {
    if (!options) {
        kutil::Log::print(kutil::Log::Info, kTag, "[%p] BuildProgram without new option\n", static_cast<void*>(this));
        resetGLObjects();
        for (int32_t i = 0; i < viewCount_; ++i) {
            if (!initProgram(i)) {
                kutil::Log::print(kutil::Log::Error, kTag, "[%p] InitProgram failed\n", static_cast<void*>(this));
                return -1;
            }
        }
        // resetGLObjects took the overlay program and its buffers away; they are rebuilt from the
        // rectangles still held.
        updateOverlays(0);
        return 0;
    }
    DisplayOptions wanted = *options;  // the caller may pass our own record
    // Leaving a panorama stretch for the wall view folds it back first; the
    // mode changes when the fold ends.
    const int32_t lastMode = options_.displayMode;
    int32_t targetMode = -1;
    // A saved state skips the fold, because its values are to apply at once. Otherwise the old
    // mode is built once more and targetMode carries the wall view to the animation.
    if ((lastMode == Longitude || lastMode == Latitude) && wanted.displayMode == WinPlaneWall && !(state && length > 0)) {
        wanted.displayMode = lastMode;
        targetMode = WinPlaneWall;
    }
    release(true);
    options_ = DisplayOptions{};
    singleView_ = -1;
    lastDrawTime_ = -1;
    // Zero makes tailor see any real aspect as changed, and so set it and lay out the new views.
    heightOverWidthOfVideo_ = 0;
    options_ = wanted;
    const int32_t mode = options_.displayMode;
    viewCount_ = mode == Panorama180 ? 2 : mode == WinPlaneNew ? 4 : 1;
    // Both lists need their size before tailor runs, as it may lay out the views and raises their
    // flags.
    viewHandles_.assign(viewCount_, ViewHandles{});
    pGLZoome_.clear();
    pGLZoome_.resize(viewCount_);
    const bool restored = state && length > 0;
    tailor();
    applyProjectionDefaults();
    for (int32_t i = 0; i < viewCount_; ++i) {
        if (!initProgram(i)) return -1;
        GLZoom& z = pGLZoome_[i];
        if (mode >= WinPlaneNew && mode <= WinPlaneWall) {
            z.winPlaneProjMode = winPlaneProjModeDefault_;
            z.coefficient = winPlaneCoefficientDefault_;
        }
        // The starting values below would only be overwritten by restoreViewState, and no
        // animation should run against a restored view.
        if (restored) continue;
        switch (mode) {
            case Cylinder: z.unfoldPara = 0; break;
            case Longitude:
            case Latitude: {
                kutil::Log::print(kutil::Log::Debug, kTag,
                                  "[%p] Program[%d], iLastDisplayMode = %d, iTargetDisplayMode = %d\n",
                                  static_cast<void*>(this), i, lastMode, targetMode);
                const float s = heightOverWidthOfScreen_;
                // Longitude is a wide strip: screens of aspect 0.75 or more get 0.5625, wider ones
                // keep their own, such as 0.5. Latitude mirrors this: up to 1.33 becomes 1.78,
                // while a taller 2.0 stays.
                const float unfolded = mode == Longitude ? (s >= 0.75f ? 0.5625f : s) : (s <= 1.33f ? 1.78f : s);
                // Coming from the wall view, the picture starts folded at 0 and opens to 1. The
                // quad is first set to the whole view at the video's aspect, the same aspect the
                // animation starts from.
                if (lastMode == WinPlaneWall) {
                    z.unfoldPara = 0;
                    z.animation = std::make_unique<TransitionAnimationUnfold>(0.0f, 1.0f, heightOverWidthOfVideo_,
                                                                               unfolded, this, i);
                    onViewRect(i, -1, -1, 2, 2, heightOverWidthOfVideo_, 0, 1);
                } else {
                    z.unfoldPara = 1;
                    if (targetMode == WinPlaneWall) {
                        // The reverse run, from 1 to 0 and from the strip's aspect back to the
                        // video's. targetDisplayMode names the mode that is to follow.
                        z.animation = std::make_unique<TransitionAnimationUnfold>(1.0f, 0.0f, unfolded,
                                                                                   heightOverWidthOfVideo_, this, i);
                        z.animation->targetDisplayMode = WinPlaneWall;
                    }
                }
                break;
            }
            case WinPlaneNew: {
                auto* fisheyeInfo = dynamic_cast<FishEyeDisplayInfo*>(displayInfo_.get());
                const bool noCircle = displayInfo_ && displayInfo_->type == 1 && fisheyeInfo && !fisheyeInfo->bCircle;
                // A lens whose circle is cut off by the picture starts at -0.5 instead of -0.9.
                z.alpha = noCircle ? -0.5f : -0.9f;
                // The four views are a quarter turn apart: view 0 at 0, view 1 at about 1.57, view
                // 3 at about 4.71.
                z.beta = static_cast<float>(i) * kPi / 2.0f;
                z.sizeOverPointZ = 0.8f;
                z.viewPointZ = 0.4f;
                break;
            }
            case WinPlaneTop:
            case WinPlaneWall:
                z.alpha = 0;
                z.beta = 0;
                z.sizeOverPointZ = 2.0f;
                z.viewPointZ = 1.0f;
                break;
            default: break;
        }
    }
    if (restored) restoreViewState(state, length);
    // If tailor had no picture size yet, the video aspect is still zero and the layout waits for
    // it.
    if (heightOverWidthOfVideo_ > 0 && heightOverWidthOfScreen_ > 0) layoutViews();
    return 0;
}

// Computes the margins in pixels, then stores the crop as fractions of the texture. It needs
// width, height and stride; until all are known it changes nothing, so it has to run again once
// they are.
void GLProgram::tailor() {
    const int32_t width = videoWidth_, height = videoHeight_, stride = videoStride_;
    if (width == 0 || height == 0 || stride == 0) return;
    float aspect = static_cast<float>(height) / static_cast<float>(width);
    int32_t left = 0, right = 0, top = 0, bottom = 0;
    if (displayInfo_ && displayInfo_->type == 1) {
        auto* f = dynamic_cast<FishEyeDisplayInfo*>(displayInfo_.get());
        // The type promises a fisheye record but the object is another class: crop and aspect stay
        // as they were.
        if (!f) {
            kutil::Log::print(kutil::Log::Error, kTag, "[%p] Wrong display info\n", static_cast<void*>(this));
            return;
        }
        kutil::Log::print(kutil::Log::Info, kTag,
                          "[%p] DisplayInfoFishEye: bCenterCalibration = %d, bCircle = %d, fCenterX = %f, fCenterY = "
                          "%f, fRadius = %f, fInvalidPixelRatio = %f\n",
                          static_cast<void*>(this), f->bCenterCalibration, f->bCircle, f->fCenterX, f->fCenterY,
                          f->fRadius, f->fInvalidPixelRatio);
        // Only the figures used below are checked, so a calibrated lens may carry any centre and
        // radius.
        const bool shares = f->bCenterCalibration
                                ? isShare(f->fInvalidPixelRatio)
                                : isShare(f->fCenterX) && isShare(f->fCenterY) && isShare(f->fRadius);
        if (shares && f->bCenterCalibration) {
            // A calibrated lens is centred in the picture, so equal margins are cut. At width 1920
            // and ratio 0.11, 211.2 is rounded up to 212, leaving 1496 columns.
            const int32_t n = static_cast<int32_t>(std::ceil(width * f->fInvalidPixelRatio));
            left = right = n;
            top = bottom = f->bCircle ? n : 0;
        } else if (shares) {
            const int32_t cx = static_cast<int32_t>(width * f->fCenterX);
            // The radius is a share of the width, in both directions. For 1600x1200 with centre
            // 0.5, 0.5 and radius 0.25, the margins are 400 left and right and 200 top and bottom:
            // a square of 800.
            const int32_t r = static_cast<int32_t>(width * f->fRadius);
            const int32_t cy = static_cast<int32_t>(height * f->fCenterY);
            left = cx - r;
            right = width - r - cx;
            if (f->bCircle) {
                top = cy - r;
                bottom = height - r - cy;
            } else if (height - cy < cy) {
                top = 2 * cy - height;
            } else {
                bottom = height - 2 * cy;
            }
        }
        // An empty or inverted rectangle would show nothing or a mirrored
        // picture: without a usable circle the whole picture is shown.
        if (!shares || width - right - left < 1 || height - bottom - top < 1) {
            kutil::Log::print(kutil::Log::Warning, kTag, "[%p] fisheye circle outside the picture, not cropped\n",
                              static_cast<void*>(this));
            left = right = top = bottom = 0;
        }
        // A full circle is square. Otherwise the uncropped picture counts as 16:9 whatever its
        // pixel size, scaled by the shares kept: half the width at full height gives 0.5625 / 0.5
        // = 1.125.
        aspect = f->bCircle ? 1.0f
                            : (height - bottom - top) * 0.5625f * width /
                                  (static_cast<float>(height) * static_cast<float>(width - right - left));
    }
    if (aspect != heightOverWidthOfVideo_) {
        heightOverWidthOfVideo_ = aspect;
        if (heightOverWidthOfScreen_ > 0) layoutViews();
        const int32_t mode = options_.displayMode;
        if (mode == Longitude || (mode >= WinPlaneNew && mode <= Latitude)) markAll(&ViewHandles::videoAspectDirty);
    }
    // The padding of a stride wider than the picture must never show; one
    // more column keeps the linear filter off it.
    if (width != stride) right += 1;
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] Tailor: left = %d, right = %d, top = %d, bottom = %d\n",
                      static_cast<void*>(this), left, right, top, bottom);
    // Horizontal fractions are of the stride, because the padding columns are part of the
    // texture's width.
    texLeft_ = static_cast<float>(left) / stride;
    texWidth_ = static_cast<float>(width - right - left) / stride;
    texTop_ = static_cast<float>(top) / height;
    texHeight_ = static_cast<float>(height - bottom - top) / height;
    markAll(&ViewHandles::cropDirty);
}

void GLProgram::setScaleMode(int32_t mode, float contentAspect, float offset) {
    // The offset is doubled because GL coordinates span 2 from edge to edge: 0.1 of the view
    // becomes 0.2. Mode 0 ignores it.
    const float twiceOffset = mode == 0 ? 0.0f : 2.0f * offset;
    // Compared with the aspect as requested, which is kept apart from contentAspect_, the one in
    // use.
    if (mode == scaleMode_ && contentAspect == requestedAspect_ && twiceOffset == verticalOffset_) return;
    scaleMode_ = mode;
    requestedAspect_ = contentAspect;
    contentAspect_ = contentAspect;
    verticalOffset_ = twiceOffset;
    if (heightOverWidthOfVideo_ > 0 && heightOverWidthOfScreen_ > 0) layoutViews();
}

void GLProgram::setCruise(bool on) {
    cruise_ = on;
    if (on) {
        // Each switching on starts afresh in direction 1, with no earlier draw time; switching off
        // leaves both values.
        lastDrawTime_ = -1;
        cruiseDirection_ = 1;
    }
}

void GLProgram::onUnfoldStep(int32_t view, float value) {
    if (view < 0 || view >= viewCount_) return;
    // Values outside the range are held at its ends, so 1.2 becomes 1. Steps for a view that does
    // not exist are ignored.
    pGLZoome_[view].unfoldPara = std::clamp(value, 0.0f, 1.0f);
    viewHandles_[view].unfoldDirty = true;
}

void GLProgram::onWinPlaneStep(int32_t view, float alpha, float beta, float viewPointZ) {
    if (view < 0 || view >= viewCount_) return;
    GLZoom& z = pGLZoome_[view];
    z.alpha = alpha;
    z.beta = beta;
    // Keeps the ratio of the two values while the view point moves: 2.0 at 1.0 becomes 1.0 at 0.5.
    // It has to run before viewPointZ is overwritten, and a zero old value leaves the size
    // unchanged.
    if (z.viewPointZ != 0) z.sizeOverPointZ *= viewPointZ / z.viewPointZ;
    z.viewPointZ = viewPointZ;
    viewHandles_[view].winPlaneDirty = true;
}

void GLProgram::onViewRect(int32_t view, float x, float y, float w, float h, float contentAspect, float offset,
                           int32_t scaleMode) {
    if (w == 0) return;
    // The quad's aspect as it appears on screen: w = 2 and h = 1 on a screen of 0.5625 give
    // 0.28125. A zero width is refused above because it divides here.
    placeView(view, x, y, w, h, h * heightOverWidthOfScreen_ / w, contentAspect, offset, scaleMode);
}

void GLProgram::setDrawRectsInfo(const std::vector<DrawRect>& rects) {
    if (!overlayModel_) overlayModel_ = std::make_unique<GLBoxModel>();
    // An empty list skips the rebuild in updateOverlays, but drawable also tests the list, so the
    // old rectangles stop showing.
    overlayModel_->rects = rects;
    updateOverlays(0);
}

void GLProgram::updateOverlays(int32_t view) {
    if (!overlayModel_ || view < 0 || view >= viewCount_ || overlayModel_->rects.empty()) return;
    if (options_.displayMode != Normal) return;
    // The boxes are laid out against the quad as it stands now, so moving or resizing it calls for
    // another update. Modes other than Normal show no overlays.
    const GLZoom& z = pGLZoome_[view];
    overlayModel_->update(z.x, z.y, z.width, z.height, blendEnabled_);
}

bool GLProgram::overlaysDrawable() const {
    return overlayModel_ && options_.displayMode == Normal && overlayModel_->drawable();
}

// Changes the aspect used for layout without touching the GL viewport or the stored surface size,
// unlike setViewport.
void GLProgram::setHeightOverWidthOfScreen(float aspect) {
    if (aspect == heightOverWidthOfScreen_) return;
    heightOverWidthOfScreen_ = aspect;
    if (heightOverWidthOfVideo_ > 0) layoutViews();
}

void GLProgram::setHeightOverWidthOfVideo(float aspect) {
    if (aspect == heightOverWidthOfVideo_) return;
    heightOverWidthOfVideo_ = aspect;
    if (heightOverWidthOfScreen_ > 0) layoutViews();
    // The aspect is marked for resending only in the modes that project through the lens, the same
    // set as in applyProjectionDefaults.
    const int32_t mode = options_.displayMode;
    if (mode == Longitude || (mode >= WinPlaneNew && mode <= Latitude)) markAll(&ViewHandles::videoAspectDirty);
}

std::array<GLuint, 5> GLProgram::getTextures() const {
    // The order is Y, U, V, mask, blur. A texture not yet made is 0, and ownership stays here.
    return {textureY_.id, textureU_.id, textureV_.id, maskTexture_.id, blurTexture_.id};
}

void GLProgram::clear(const std::array<float, 4>& c) {
    glClearColor(c[0], c[1], c[2], c[3]);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Hands the commands to the driver without waiting for them to finish.
    glFlush();
    checkGlError("glClear");
}

void GLProgram::setBackgroundColor(float r, float g, float b, float a) {
    backgroundColor_ = {r, g, b, a};
    // Only stored and flagged, so no GL call is made here.
    markAll(&ViewHandles::backgroundDirty);
}

}  // namespace kmedia::render
