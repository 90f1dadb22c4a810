#pragma once

#include <cstdint>

#include "media/avprocess/panorama/panorama_types.h"
#include "media/avprocess/panorama/surf_feature.h"

namespace kmedia::avprocess::panorama {

// The library's state for one panorama; only the functions below touch it.
struct PanoramaContext {
    int32_t loadedCount = 0;
    int32_t stitchedCount = 0;
    // 0 configuration not validated, 1 validated, 2 waiting for or ready
    // with the next picture, 3 picture chosen, 4 undistorted, 5 all stitched.
    int32_t state = 0;
    int32_t progress = 0;
    int32_t overlap = 0;     // pixels, even
    int32_t blendWidth = 0;  // pixels, even
    PanoramaCfg cfg;
    PanoramaImage* images[kMaxImages] = {};
    // width: stitched so far; linesize: the full canvas row. Buffers exist
    // from state 2 on.
    PanoramaImage canvas;
    // The feature facility: one keypoint list and descriptor matrix per
    // source picture, freed with the context.
    SurfKeypointList keypoints[kMaxImages] = {};
    SurfDescriptors* descriptors[kMaxImages] = {};
    SurfParams* surf = nullptr;  // owned
    int32_t (*detect)(const SurfParams*, const PanoramaImage*, SurfKeypointList*) = nullptr;
    int32_t (*compute)(const SurfParams*, const PanoramaImage*, SurfKeypointList*, SurfDescriptors**) = nullptr;
    int32_t (*detectAndCompute)(const SurfParams*, const PanoramaImage*, SurfKeypointList*,
                                SurfDescriptors**) = nullptr;
};

// The caller's reference to a context.
struct PanoramaHandle {
    int32_t id = 0;  // from a process-wide counter starting at 1
    PanoramaContext* context = nullptr;
};

// Every function answers 0, or -1 with an Error line and the context as it
// was, unless it says otherwise. One context is used by one thread at a time.
PanoramaHandle* PanoramaCreate();
int32_t PanoramaDestroy(PanoramaHandle* handle);
int32_t PanoramaReset(PanoramaHandle* handle);
int32_t PanoramaGetCfg(PanoramaHandle* handle, PanoramaCfg* cfg);
// Refused once the canvas exists: its size follows from the configuration.
int32_t PanoramaSetCfg(PanoramaHandle* handle, const PanoramaCfg* cfg);
// One source picture of the configured size into the next of the 12 slots;
// copied when `copy`, else used in place (the buffers must outlive the
// context's use of them).
int32_t PanoramaLoadSrcImgBuffer(PanoramaHandle* handle, uint8_t* const* buffers, const int32_t* sizes,
                                 int32_t bufferCount, int32_t width, int32_t height, int32_t linesize, int32_t format,
                                 bool copy);
// One raw 4:2:0 source picture of height x linesize x 3 / 2 bytes from a file.
int32_t PanoramaLoadSrcImgFile(PanoramaHandle* handle, const char* path, int32_t width, int32_t height,
                               int32_t linesize, int32_t format);
// One step; its progress value (20, 40, 60, 80, 100) or -1.
int32_t PanoramaProcess(PanoramaHandle* handle);
// 0..100; -1 for a null handle.
int32_t PanoramaGetProgress(PanoramaHandle* handle);
// Describes the canvas (planes point into it; nothing is copied). Width is
// the stitched width. The outs after the count may be null.
int32_t PanoramaFetch(PanoramaHandle* handle, uint8_t** planes, int32_t* planeSizes, int32_t* planeCount,
                      int32_t* width, int32_t* height, int32_t* linesize, int32_t* format);
// The whole canvas buffer, raw, into the file at path.
int32_t PanoramaSaveToFile(PanoramaHandle* handle, const char* path, int32_t* width, int32_t* height,
                           int32_t* linesize, int32_t format);

// Undistorted picture `index` into the canvas with a linear cross-fade in
// the middle of the overlap; nothing is written outside the canvas.
int32_t stitch(PanoramaContext* context, int32_t index);

}  // namespace kmedia::avprocess::panorama
