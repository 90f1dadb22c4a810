/*
 * Drives one panorama from configuration to finished canvas behind a handle-based interface.
 * Setting the configuration derives the overlap, the blend width and the canvas dimensions,
 * loading fills the picture slots in order, and repeated process calls advance a state machine
 * that undistorts and stitches one picture at a time. The context holds the state these calls
 * share, and its loaded and stitched counts double as the index of the next slot to fill and to
 * stitch. The configuration has to come before loading, because pictures are compared with it, and
 * the canvas can be fetched or saved only from state 2 on.
 */
#include "media/avprocess/panorama/panorama.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "media/avprocess/panorama/panorama_image.h"
#include "media/avprocess/panorama/panorama_lens.h"
#include "media/avprocess/panorama/panorama_log.h"

namespace kmedia::avprocess::panorama {

namespace {

// Atomic because handles may be created on several threads at once, even though one context
// belongs to one thread at a time.
std::atomic<int32_t> handleCounter{0};

// The sag, in parts of the half height, that the level-line estimate of k1
// straightens.
constexpr double kEstimateLevel = -0.00857;

const char* nullText(const void* p, const char* set, const char* unset) { return p ? set : unset; }

// A k1 of -1 is a request rather than a coefficient. The tolerance accepts -1.000005 but not
// -1.0001, so a value that went through a float or a text form still counts.
bool isEstimateRequest(double k1) { return std::fabs(k1 + 1) <= 1e-5; }

// Releases the pictures, the canvas buffers and the feature results but leaves ctx.surf alone,
// since a reset keeps that record and only destroy deletes it. The canvas is a member of the
// context, not a heap record, so it must never be marked as owning its record; the local pointer
// exists only because imageFree takes a slot.
void freeContents(PanoramaContext& ctx) {
    for (PanoramaImage*& image : ctx.images) imageFree(&image);
    PanoramaImage* canvas = &ctx.canvas;
    imageFree(&canvas);
    for (SurfKeypointList& list : ctx.keypoints) keypointListFree(&list);
    for (SurfDescriptors*& matrix : ctx.descriptors) descriptorsFree(&matrix);
}

// The feature facility's record and operations of a fresh context; false
// when memory runs out.
bool attachFeatures(PanoramaContext& ctx) {
    ctx.surf = new (std::nothrow) SurfParams;
    ctx.detect = surfFeatureDetect;
    ctx.compute = surfFeatureCompute;
    ctx.detectAndCompute = surfFeatureDetectAndCompute;
    return ctx.surf != nullptr;
}

// Returns the context to its fresh state without any allocation, so a reset cannot run out of
// memory. The order matters: the contents are freed while their pointers are still there, and surf
// is saved across the assignment, which would otherwise lose the only pointer to it. The
// assignment also nulls the three operations, so they are set again here as attachFeatures did.
void resetContext(PanoramaContext& ctx) {
    freeContents(ctx);
    SurfParams* surf = ctx.surf;
    ctx = PanoramaContext{};
    ctx.surf = surf;
    if (ctx.surf) *ctx.surf = SurfParams{};
    ctx.detect = surfFeatureDetect;
    ctx.compute = surfFeatureCompute;
    ctx.detectAndCompute = surfFeatureDetectAndCompute;
    panoramaSetLogMask(kLogAll);
}

// Checks the ranges that later arithmetic and array indexes rely on; imageCount, for one, stays
// within the picture slots. It may also rewrite panoramaFormat, so callers pass a copy and store
// it only after success.
bool checkCfg(PanoramaCfg& cfg) {
    if (cfg.imageCount <= 0 || cfg.imageCount > kMaxImages) {
        PANORAMA_LOG(kLogError, "Invalid image numbers %d\n", cfg.imageCount);
        return false;
    }
    if (cfg.width <= 0 || cfg.height <= 0 || cfg.width > kMaxDimension || cfg.height > kMaxDimension) {
        PANORAMA_LOG(kLogError, "Invalid source image size [%d * %d]\n", cfg.width, cfg.height);
        return false;
    }
    // A row may be padded beyond the width but never shorter than it.
    if (cfg.linesize < cfg.width || cfg.linesize > 2 * kMaxDimension) {
        PANORAMA_LOG(kLogError, "Invalid source image linesize %d\n", cfg.linesize);
        return false;
    }
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too.
    if (!(cfg.interpolationPercent >= 0 && cfg.interpolationPercent <= 1)) {
        PANORAMA_LOG(kLogError, "Invalid Interpolation Percent %.10f, should in range [0, 1]\n",
                     cfg.interpolationPercent);
        return false;
    }
    if (cfg.format < 0 || cfg.format >= kFormatCount) {
        PANORAMA_LOG(kLogError, "invalid image format %d, should in range [%d, %d)\n", cfg.format, 0, kFormatCount);
        return false;
    }
    // A differing output format is not an error: it is replaced by the source format and the check
    // still succeeds.
    if (cfg.panoramaFormat != cfg.format) {
        PANORAMA_LOG(kLogInfo, "Not yet support format translation, set panorama format as source format\n");
        cfg.panoramaFormat = cfg.format;
    }
    return true;
}

// The canvas planes of a linesize x height canvas of `format`.
int32_t canvasPlanes(const PanoramaImage& canvas, uint8_t** planes, int32_t* sizes) {
    const int32_t L = canvas.linesize;
    const int32_t H = canvas.height;
    uint8_t* base = canvas.buffer[0];
    // The product fits 32 bits because PanoramaSetCfg refuses a canvas whose one and a half times
    // linesize by height exceeds INT32_MAX.
    const int32_t luma = L * H;
    if (isInterleaved(canvas.format)) {
        planes[0] = base;
        planes[1] = base + luma;
        sizes[0] = luma;
        sizes[1] = luma / 2;
        return 2;
    }
    // Planes are given in memory order, not as Y, U, V: for YV12 the second one is V. With a
    // linesize of 16 and a height of 8, luma takes 128 bytes and the chroma planes start at 128
    // and 160 with 32 bytes each.
    planes[0] = base;
    planes[1] = base + luma;
    planes[2] = base + luma + luma / 4;
    sizes[0] = luma;
    sizes[1] = luma / 4;
    sizes[2] = luma / 4;
    return 3;
}

}  // namespace

PanoramaHandle* PanoramaCreate() {
    auto* handle = new (std::nothrow) PanoramaHandle;
    if (!handle) return nullptr;
    handle->context = new (std::nothrow) PanoramaContext;
    // When attachFeatures fails, surf is null and nothing else has been allocated inside the
    // context, so deleting the context and the handle releases everything.
    if (!handle->context || !attachFeatures(*handle->context)) {
        delete handle->context;
        delete handle;
        return nullptr;
    }
    // fetch_add gives the value before the addition, so the first handle gets id 1 and 0 remains
    // the id of a handle that was not set up here.
    handle->id = handleCounter.fetch_add(1) + 1;
    panoramaSetLogMask(kLogAll);
    return handle;
}

int32_t PanoramaDestroy(PanoramaHandle* handle) {
    if (!handle) return -1;
    if (handle->context) {
        freeContents(*handle->context);
        delete handle->context->surf;
        delete handle->context;
    }
    delete handle;
    panoramaSetLogMask(kLogAll);
    return 0;
}

// The handle keeps its id and its context pointer; only what is inside the context starts over.
// Plane pointers obtained from PanoramaFetch before this call are dangling afterwards.
int32_t PanoramaReset(PanoramaHandle* handle) {
    if (!handle || !handle->context) return -1;
    resetContext(*handle->context);
    return 0;
}

int32_t PanoramaGetCfg(PanoramaHandle* handle, PanoramaCfg* cfg) {
    if (!handle || !handle->context || !cfg) return -1;
    *cfg = handle->context->cfg;
    return 0;
}

int32_t PanoramaSetCfg(PanoramaHandle* handle, const PanoramaCfg* in) {
    if (!handle || !handle->context || !in) return -1;
    PanoramaContext& ctx = *handle->context;
    // The canvas buffer appears in state 1 of PanoramaProcess. Until then the configuration may be
    // set again; after that only a reset reopens it, because overlap and canvas size would no
    // longer match the allocated buffer.
    if (ctx.canvas.buffer[0]) {
        PANORAMA_LOG(kLogError, "configuration is fixed once the panorama exists\n");
        return -1;
    }
    // All work is done on this copy and on locals, and the context is written only after the last
    // check, so a refused configuration leaves the previous one in force.
    PanoramaCfg cfg = *in;
    if (!checkCfg(cfg)) {
        PANORAMA_LOG(kLogError, "Cfg check failed\n");
        return -1;
    }
    // The estimate overwrites both coefficients, so a k2 given along with the request is ignored.
    // The stored configuration, and so what PanoramaGetCfg returns, holds the estimated values
    // instead of -1.
    if (isEstimateRequest(cfg.k1)) {
        double k1 = 0;
        double k2 = 0;
        distortCalcK1K2(kEstimateLevel, cfg.width, cfg.height, &k1, &k2);
        // The coordinate-based estimate is shown beside the one used.
        double fromCoordinates = 0;
        distortCalcK1FromCoor(&fromCoordinates);
        PANORAMA_LOG(kLogDebug, "k1 from coor = %10.20f, k1from level = %10.20f\n", fromCoordinates, k1);
        cfg.k1 = k1;
        cfg.k2 = k2;
    }
    const LensSizes sizes = lensSizes(cfg.width, cfg.height, cfg.k1, cfg.k2);
    if (!sizes.ok) {
        PANORAMA_LOG(kLogError, "lens coefficients k1 %f, k2 %f give no picture for [%d * %d]\n", cfg.k1, cfg.k2,
                     cfg.width, cfg.height);
        return -1;
    }
    const int32_t N = cfg.imageCount;
    const int32_t Wm = sizes.midWidth;
    // The overlay is a device's percentage and may be anything, NaN
    // included: it is bounded as a real number before it becomes pixels.
    const double overlapPixels = std::ceil(Wm * cfg.overlay) + (sizes.cornerWidth - Wm);
    // The overlay share is rounded up to whole pixels and widened by the difference between corner
    // and middle width. With a middle width of 1000, a corner width of 1009 and an overlay of
    // 0.25, this is 250 + 9 = 259. The negated test also catches NaN, whose conversion to an
    // integer would be undefined.
    if (!(overlapPixels >= 0 && overlapPixels < Wm)) {
        PANORAMA_LOG(kLogError, "overlay %f of width %d gives no panorama\n", cfg.overlay, Wm);
        return -1;
    }
    int64_t overlap = static_cast<int64_t>(overlapPixels);
    // Overlap and blend width are kept even by rounding down: 259 becomes 258, and an
    // interpolation share of 0.5 then gives 129, which becomes 128.
    if (overlap % 2 != 0) overlap -= 1;
    int64_t blend = static_cast<int64_t>(std::ceil(overlap * cfg.interpolationPercent));
    if (blend % 2 != 0) blend -= 1;
    // N pictures share N - 1 overlaps, and the row is rounded up to the alignment. Three pictures
    // of width 1000 with an overlap of 258 need 3000 - 516 = 2484 bytes, which becomes 2488 for
    // I420 and stays 2484 for the other formats. The 64-bit types keep the sum exact until the
    // limit check below.
    int64_t linesize = int64_t{N} * Wm - int64_t{N - 1} * overlap;
    const int64_t align = cfg.format == kFormatI420 ? 8 : 4;
    linesize = (linesize + align - 1) / align * align;
    // Pictures must move right and the canvas must hold them all.
    if (overlap < 0 || overlap >= Wm || linesize <= 0 || linesize * sizes.midHeight * 3 / 2 > INT32_MAX) {
        PANORAMA_LOG(kLogError, "overlap %lld of width %d gives no panorama\n", static_cast<long long>(overlap), Wm);
        return -1;
    }
    ctx.overlap = static_cast<int32_t>(overlap);
    ctx.blendWidth = static_cast<int32_t>(blend);
    // Only the canvas geometry is recorded here; the buffer is allocated later from these fields.
    // The width counts stitched columns and so starts at 0, while linesize already covers the full
    // row.
    ctx.canvas.width = 0;
    ctx.canvas.height = sizes.midHeight;
    ctx.canvas.linesize = static_cast<int32_t>(linesize);
    ctx.canvas.format = cfg.format;
    ctx.cfg = cfg;
    panoramaSetLogMask(cfg.logMask);
    return 0;
}

int32_t PanoramaLoadSrcImgBuffer(PanoramaHandle* handle, uint8_t* const* buffers, const int32_t* sizes,
                                 int32_t bufferCount, int32_t width, int32_t height, int32_t linesize, int32_t format,
                                 bool copy) {
    PanoramaContext* ctx = handle ? handle->context : nullptr;
    if (!ctx || !buffers || !sizes) {
        PANORAMA_LOG(kLogError, "invalid argument ctx(%s), buf(%s), bufSize(%s)\n",
                     nullText(ctx, "NOT NULL", "NULL"), nullText(buffers, "NOT NULL", "NULL"),
                     nullText(sizes, "NOT NULL", "NULL"));
        return -1;
    }
    if (format < 0 || format >= kFormatCount) {
        PANORAMA_LOG(kLogError, "invalid image format %d, should in range [%d, %d)\n", format, 0, kFormatCount);
        return -1;
    }
    // Interleaved formats have one chroma plane and so at most two buffers. imageConstruct would
    // accept three and leave the picture without chroma, which is why the count is limited here.
    const int32_t maxBuffers = isInterleaved(format) ? 2 : 3;
    if (bufferCount < 1 || bufferCount > maxBuffers) {
        PANORAMA_LOG(kLogError,
                     "invalid buffer count:%d, NV12/NV21 should in range [1, 2], I420/YV12 should in range [1, 3]\n",
                     bufferCount);
        return -1;
    }
    if (ctx->loadedCount >= kMaxImages) {
        PANORAMA_LOG(kLogError, "already %d images loaded\n", ctx->loadedCount);
        return -1;
    }
    // The stitch sizes the canvas from the configuration alone.
    if (width != ctx->cfg.width || height != ctx->cfg.height || linesize < width) {
        PANORAMA_LOG(kLogError, "image size [%d * %d] differs from the configured [%d * %d]\n", width, height,
                     ctx->cfg.width, ctx->cfg.height);
        return -1;
    }
    // The slot and the count change only on success, so after a failure the next load uses the
    // same slot. Without copy, the picture points into the caller's memory until the context lets
    // go of it.
    if (imageConstruct(&ctx->images[ctx->loadedCount], buffers, sizes, bufferCount, width, height, linesize, format,
                       copy ? ImageMode::kCopy : ImageMode::kReference) != 0) {
        PANORAMA_LOG(kLogError, "image#%d: buffers do not hold a [%d * %d] picture\n", ctx->loadedCount, width,
                     height);
        return -1;
    }
    ++ctx->loadedCount;
    return 0;
}

int32_t PanoramaLoadSrcImgFile(PanoramaHandle* handle, const char* path, int32_t width, int32_t height,
                               int32_t linesize, int32_t format) {
    if (!handle || !handle->context || !path) return -1;
    if (linesize < width) {
        PANORAMA_LOG(kLogError, "invalid linesize(%d) < imgWidth(%d)\n", linesize, width);
        return -1;
    }
    if (format < 0 || format >= kFormatCount) {
        PANORAMA_LOG(kLogError, "invalid image format %d, should in range [%d, %d)\n", format, 0, kFormatCount);
        return -1;
    }
    PanoramaContext& ctx = *handle->context;
    if (ctx.loadedCount >= kMaxImages) {
        PANORAMA_LOG(kLogError, "already %d images loaded\n", ctx.loadedCount);
        return -1;
    }
    if (width != ctx.cfg.width || height != ctx.cfg.height) {
        PANORAMA_LOG(kLogError, "image size [%d * %d] differs from the configured [%d * %d]\n", width, height,
                     ctx.cfg.width, ctx.cfg.height);
        return -1;
    }
    // Computed in 64 bits and limited to INT32_MAX because buffer sizes are stored as int32_t. A
    // 1920 x 1080 picture with no padding takes 3110400 bytes.
    const int64_t bytes = int64_t{height} * linesize * 3 / 2;
    if (bytes <= 0 || bytes > INT32_MAX) return -1;
    // This must be malloc, since the picture adopts the buffer below and releases it with free.
    auto* buffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes)));
    if (!buffer) {
        PANORAMA_LOG(kLogError, "malloc image buf failed\n");
        return -1;
    }
    std::FILE* file = std::fopen(path, "rb");
    if (!file) {
        PANORAMA_LOG(kLogError, "open file %s failed\n", path);
        std::free(buffer);
        return -1;
    }
    const size_t got = std::fread(buffer, 1, static_cast<size_t>(bytes), file);
    std::fclose(file);
    // A short file is refused, while bytes beyond the expected size are simply not read.
    if (got != static_cast<size_t>(bytes)) {
        PANORAMA_LOG(kLogError, "read %d bytes while %d bytes expected\n", static_cast<int>(got),
                     static_cast<int>(bytes));
        std::free(buffer);
        return -1;
    }
    uint8_t* buffers[1] = {buffer};
    const int32_t sizes[1] = {static_cast<int32_t>(bytes)};
    if (imageConstruct(&ctx.images[ctx.loadedCount], buffers, sizes, 1, width, height, linesize, format,
                       ImageMode::kTake) != 0) {
        // A failed kTake leaves the buffer with the caller, so it is released here; after success
        // the picture owns it and it must not be freed again.
        std::free(buffer);
        return -1;
    }
    ++ctx.loadedCount;
    return 0;
}

// Performs one step per call and returns that step's own value, while ctx.progress describes the
// whole panorama. A failed step leaves the state unchanged, so the next call tries the same step
// again. The value 100 means one picture is finished or no picture is waiting, not that the
// panorama is complete; PanoramaGetProgress tells those apart.
int32_t PanoramaProcess(PanoramaHandle* handle) {
    if (!handle || !handle->context) {
        PANORAMA_LOG(kLogError, "ctx NULL\n");
        return -1;
    }
    PanoramaContext& ctx = *handle->context;
    const int32_t N = ctx.cfg.imageCount;
    const int32_t stitched = ctx.stitchedCount > 0 ? ctx.stitchedCount : 0;
    // Each picture counts as five steps, and the value is taken before this call's step runs. With
    // N = 4, one picture stitched and state 3 it is (3 + 5) * 100 / 20 = 40. In state 5 the
    // formula would pass 100 (125 for N = 4), so that case sets 100 itself.
    if (N > 0) ctx.progress = (ctx.state + 5 * stitched) * 100 / (5 * N);
    const int32_t stepValue = (ctx.state + 1) * 100 / 5;
    switch (ctx.state) {
        case 0: {
            PanoramaCfg cfg = ctx.cfg;
            if (!checkCfg(cfg)) {
                PANORAMA_LOG(kLogError, "Cfg check failed\n");
                return -1;
            }
            ctx.cfg = cfg;
            ctx.state = 1;
            return stepValue;
        }
        case 1: {
            if (ctx.loadedCount < 1 || !ctx.images[0]) {
                PANORAMA_LOG(kLogError, "Should at least load one image\n");
                return -1;
            }
            PanoramaImage* canvas = &ctx.canvas;
            const int32_t height = ctx.canvas.height;
            const int32_t linesize = ctx.canvas.linesize;
            // The slot points at the canvas member, so imageConstruct fills that record in place.
            // The full linesize is passed as the width because a width of 0 is refused; the
            // stitched width is put back to 0 right after.
            if (imageConstruct(&canvas, nullptr, nullptr, 0, linesize, height, linesize, ctx.images[0]->format,
                               ImageMode::kAllocate) != 0) {
                PANORAMA_LOG(kLogError, "Construct panorama image failed\n");
                return -1;
            }
            ctx.canvas.width = 0;
            imageFill(ctx.canvas, ctx.cfg.fillY, ctx.cfg.fillU, ctx.cfg.fillV);
            ctx.state = 2;
            return stepValue;
        }
        case 2:
            // Pictures may arrive between calls: if all loaded ones are stitched, the state stays
            // 2 and a later call picks up the next one.
            if (ctx.stitchedCount < ctx.loadedCount) {
                ctx.state = 3;
                return stepValue;
            }
            if (ctx.loadedCount >= N) {
                PANORAMA_LOG(kLogInfo, "All %d images have been processed\n", N);
            } else {
                PANORAMA_LOG(kLogInfo, "Need more image\n");
            }
            return 100;
        case 3: {
            const int32_t index = ctx.stitchedCount;
            // The picture is both the source and the output slot, so stitch later finds the
            // undistorted picture under the same index.
            if (!ctx.images[index] || imageUndistort(ctx.cfg.k1, ctx.cfg.k2, *ctx.images[index], &ctx.images[index],
                                                     ctx.cfg.fillY, ctx.cfg.fillU, ctx.cfg.fillV) != 0) {
                PANORAMA_LOG(kLogError, "image#%d: undistort failed\n", index);
                return -1;
            }
            ctx.state = 4;
            return stepValue;
        }
        case 4:
            if (stitch(&ctx, ctx.stitchedCount) != 0) {
                PANORAMA_LOG(kLogError, "image#%d stitch failed\n", ctx.stitchedCount);
                return -1;
            }
            // The count moves only after a successful stitch. State 2 then looks for the next
            // picture, unless the configured number is reached, which ends the run in state 5.
            ++ctx.stitchedCount;
            ctx.state = 2;
            if (ctx.stitchedCount >= N) {
                ctx.state = 5;
                ctx.progress = 100;
            }
            return 100;
        case 5:
            PANORAMA_LOG(kLogInfo, "All %d images have been processed\n", N);
            ctx.progress = 100;
            return 100;
        default: return stepValue;
    }
}

int32_t PanoramaGetProgress(PanoramaHandle* handle) {
    if (!handle || !handle->context) return -1;
    return handle->context->progress;
}

int32_t PanoramaFetch(PanoramaHandle* handle, uint8_t** planes, int32_t* planeSizes, int32_t* planeCount,
                      int32_t* width, int32_t* height, int32_t* linesize, int32_t* format) {
    PanoramaContext* ctx = handle ? handle->context : nullptr;
    if (!ctx || !planes || !planeSizes || !planeCount) {
        PANORAMA_LOG(kLogError, "ctx(%s), buf(%s), bufSize(%s), bufCnt(%s)\n", nullText(ctx, "Not NULL", "NULL"),
                     nullText(planes, "Not NULL", "NULL"), nullText(planeSizes, "Not NULL", "NULL"),
                     nullText(planeCount, "Not NULL", "NULL"));
        return -1;
    }
    // From state 2 on the canvas exists, so a partial panorama can be fetched between pictures,
    // with width telling how many columns are stitched. The plane arrays need room for three
    // entries when the format is planar.
    if (ctx->state < 2 || !ctx->canvas.buffer[0]) {
        PANORAMA_LOG(kLogError, "Panorama not available\n");
        return -1;
    }
    *planeCount = canvasPlanes(ctx->canvas, planes, planeSizes);
    if (width) *width = ctx->canvas.width;
    if (height) *height = ctx->canvas.height;
    if (linesize) *linesize = ctx->canvas.linesize;
    if (format) *format = ctx->canvas.format;
    return 0;
}

int32_t PanoramaSaveToFile(PanoramaHandle* handle, const char* path, int32_t* width, int32_t* height,
                           int32_t* linesize, int32_t format) {
    if (!handle || !handle->context || !path) return -1;
    const PanoramaContext& ctx = *handle->context;
    if (ctx.state < 2 || !ctx.canvas.buffer[0]) {
        PANORAMA_LOG(kLogError, "Panorama not available\n");
        return -1;
    }
    // The buffer is written as it lies in memory, so the requested format has to be the canvas
    // format.
    if (format != ctx.canvas.format) {
        PANORAMA_LOG(kLogError, "Not yet support image format translation\n");
        return -1;
    }
    std::FILE* file = std::fopen(path, "wb");
    if (!file) {
        PANORAMA_LOG(kLogError, "open file %s failed\n", path);
        return -1;
    }
    // The whole allocation goes out, including columns not yet stitched, so a reader needs the
    // linesize and not the width to find the rows.
    const size_t bytes = static_cast<size_t>(ctx.canvas.bufferSize[0]);
    const bool written = std::fwrite(ctx.canvas.buffer[0], 1, bytes, file) == bytes;
    // fclose flushes buffered data and can fail where fwrite succeeded, so both results decide
    // whether the file is complete.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        // A short canvas file would read back as a wrong picture: none stays.
        std::remove(path);
        PANORAMA_LOG(kLogError, "write file %s failed\n", path);
        return -1;
    }
    if (width) *width = ctx.canvas.width;
    if (height) *height = ctx.canvas.height;
    if (linesize) *linesize = ctx.canvas.linesize;
    return 0;
}

}  // namespace kmedia::avprocess::panorama
