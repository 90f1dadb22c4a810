#pragma once

#include <cstdint>

namespace kmedia::avprocess::panorama {

// Point mapping between the dewarped window plane of a fisheye picture and
// the picture itself, the same mapping that the renderer's window-plane
// shader draws per pixel (it reads the same constant table).
//
// View point (x, y): the window, [0, 1] each way. Fisheye point (u, v): the
// picture centred at 0, radius 1 at 90 degrees from the lens axis. The
// viewer sits at (0, 0, 1) looking towards -z into the sphere of radius
// 1 / viewPointZ; the lens sees the half z < 0.
//
// Lens projections r(theta), numbered as the shader numbers them:
// 0 equidistant, 1 orthographic, 2 equisolid angle, 3 stereographic,
// 4 coefficient x equidistant + (1 - coefficient) x stereographic,
// 5 coefficient x equidistant + (1 - coefficient) x orthographic.
// Both directions use the same lens, so a point maps there and back.
//
// The functions are pure; each mapping returns true and leaves its outputs
// as they were when the point has no counterpart.
struct FishEyeView {
    int32_t projMode = 0;
    float alpha = 0;  // tilt, a turn about x
    float beta = 0;   // pan, a turn about z, or about y when wallMount
    bool wallMount = false;
    float sizeOverPointZ = 1;
    float viewPointZ = 1;
    float heightOverWidthOfVideo = 1;
    int32_t boxingMode = 0;  // 0 by aspect, 1 fit on height, else fit on width
    float heightOverWidthOfScreen = 1;
    float coefficient = 0.3f;  // of the mixed lenses 4 and 5
};

bool fishEyeViewToImage(float x, float y, int32_t projMode, float alpha, float beta, bool wallMount,
                        float sizeOverPointZ, float viewPointZ, float heightOverWidthOfVideo, int32_t boxingMode,
                        float heightOverWidthOfScreen, float* u, float* v, float coefficient = 0.3f);
bool fishEyeImageToView(float u, float v, int32_t projMode, float alpha, float beta, bool wallMount,
                        float sizeOverPointZ, float viewPointZ, float heightOverWidthOfVideo, int32_t boxingMode,
                        float heightOverWidthOfScreen, float* x, float* y, float coefficient = 0.3f);

// The steps of the two mappings.
struct SpherePoint {
    float x = 0, y = 0, z = 0;
};
bool fishEyeBaseOnHeight(const FishEyeView& view);
// False when the ray misses the sphere.
bool fishEyeViewToSphere(const FishEyeView& view, float x, float y, SpherePoint* point);
SpherePoint fishEyeRotate(const FishEyeView& view, SpherePoint p);
// False for a point the lens does not see (z at or above 0) or an unknown lens.
bool fishEyeProject(const FishEyeView& view, SpherePoint p, float* u, float* v);
// False outside the picture circle.
bool fishEyeUnproject(const FishEyeView& view, float u, float v, SpherePoint* point);
SpherePoint fishEyeRotateBack(const FishEyeView& view, SpherePoint p);
// False for a point at or behind the viewer.
bool fishEyeSphereToView(const FishEyeView& view, SpherePoint p, float* x, float* y);

// The lens radius of a ray at theta from the axis, and its inverse (false
// beyond the rim, theta above 90 degrees).
bool fishEyeLensRadius(int32_t projMode, float coefficient, float theta, float* radius);
bool fishEyeLensAngle(int32_t projMode, float coefficient, float radius, float* theta);

// Display mode 4 squeezes the disc into a strip: x' = (x - 0.5) / c + 0.5,
// c = 2 sqrt(0.25 - (scale (y - 0.5))^2), clamped to [0, 1]; other modes
// pass the point through. False (nothing written) when c is about 0.
bool fishEyeDiscToStrip(int32_t displayMode, float scale, float x, float y, float* outX, float* outY);
bool fishEyeStripToDisc(int32_t displayMode, float scale, float x, float y, float* outX, float* outY);

}  // namespace kmedia::avprocess::panorama
