#pragma once

#include <cstdint>

#include "media/avprocess/panorama/panorama_types.h"

namespace kmedia::avprocess::panorama {

// SURF (Speeded-Up Robust Features) on the luma plane of a picture: the
// panorama library's means to find and describe matching points between
// neighbouring pictures.
struct SurfParams {
    double threshold = 300.0;    // smallest Hessian determinant of a keypoint
    int32_t octaveCount = 3;
    int32_t layerCount = 4;      // layers per octave searched for maxima
    int32_t extendedDescriptor = 0;  // 0: 64 values, else 128
    int32_t uprightOnly = 0;     // no orientation: every angle is 270
};

struct SurfKeypoint {
    float x = 0, y = 0;
    float size = 0;
    float angle = -1;
    float response = 0;
    int32_t octave = 0;
    int32_t laplacian = 0;  // sign of the Hessian trace
};

// A growing list from the C heap; a push doubles the capacity when full.
struct SurfKeypointList {
    SurfKeypoint* entries = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
    int32_t entrySize = sizeof(SurfKeypoint);
};
// False when memory runs out (the list stays as it was).
bool keypointPush(SurfKeypointList* list, const SurfKeypoint& point);
void keypointListFree(SurfKeypointList* list);

// One row per keypoint, 64 or 128 float columns, zero-filled when made.
struct SurfDescriptors {
    int32_t rows = 0;
    int32_t cols = 0;
    float* data = nullptr;
};
void descriptorsFree(SurfDescriptors** slot);

// 0, or -1 with a Debug line: missing arguments ("parameter invalid!"),
// a bad configuration ("surf configuration invalid!"), a picture too large
// for 32-bit sums, or no memory.
int32_t surfFeatureDetect(const SurfParams* params, const PanoramaImage* image, SurfKeypointList* keypoints);
// Sets each keypoint's angle and fills its row of *slot (made with one row
// per keypoint when empty). -1 for an empty list, without a message.
int32_t surfFeatureCompute(const SurfParams* params, const PanoramaImage* image, SurfKeypointList* keypoints,
                           SurfDescriptors** slot);
int32_t surfFeatureDetectAndCompute(const SurfParams* params, const PanoramaImage* image,
                                    SurfKeypointList* keypoints, SurfDescriptors** slot);

// How much the circles of two keypoints (diameter size) overlap: the
// smaller over the larger area when one holds the other, 0 when they do not
// meet, else intersection over union; 1 for two points of size 0 at one place.
float keypointOverlap(const SurfKeypoint& a, const SurfKeypoint& b);

}  // namespace kmedia::avprocess::panorama
