#pragma once

#include <cstdint>

#include "media/avprocess/panorama/panorama_types.h"

namespace kmedia::avprocess::panorama {

// The radial lens model: a point (x, y) from the picture centre moves to
// f(rho) (x, y), rho = x^2 + y^2 (single precision as the model defines it),
// f(rho) = 1 + k1 rho + k2 rho^2.
double lensFactor(double k1, double k2, double x, double y);

// The undistorted sizes of a width x height source: corner half extents
// (cx, cy), corner size (Wc, Hc) and mid-edge size (Wm, Hm). ok is false when
// a size comes out 0 or less or beyond kMaxDimension.
struct LensSizes {
    int32_t cx = 0, cy = 0;
    int32_t cornerWidth = 0, cornerHeight = 0;
    int32_t midWidth = 0, midHeight = 0;
    bool ok = false;
};
LensSizes lensSizes(int32_t width, int32_t height, double k1, double k2);

// The undistorted picture of source in *slot (Wm x Hm, the source's format);
// 0, or -1 for sizes out of range or no memory. Where every target comes
// from is kept for the last source size, linesize, format and (k1, k2), so a
// stream of pictures works it out once (at most 2^25 output pixels are kept).
int32_t imageUndistort(double k1, double k2, const PanoramaImage& source, PanoramaImage** slot, uint8_t fillY,
                       uint8_t fillU, uint8_t fillV);

// k1 that straightens the line sagging `level` of the half height near the
// bottom edge of a width x height picture; k2 is 0. Always 0.
int32_t distortCalcK1K2(double level, int32_t width, int32_t height, double* k1, double* k2);
// k1 fitted to a fixed bent line of a 1280 x 720 picture. Always 0.
int32_t distortCalcK1FromCoor(double* k1);

}  // namespace kmedia::avprocess::panorama
