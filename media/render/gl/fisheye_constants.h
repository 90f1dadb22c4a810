#pragma once

namespace kmedia::render::fisheye {

// The constants of the fisheye mappings. The shader generator prints them
// into GLSL and the CPU mapping of view points reads them, so both sides of
// one mapping can never drift apart.
constexpr double kPi = 3.1415926;
constexpr double kTwoOverPi = 0.63662;
// Ring strips: the strip's top edge is the rim (radius 0.5), its bottom the
// circle of radius 0.1.
constexpr double kRingRadialSpan = 0.8;

// Built-in lens model of the lens-corrected mode.
struct LensModel {
    double factorX, factorY;
    double focalX, centerX;
    double focalY, centerY;
    double k1, k2, k3, k4;
};
constexpr LensModel kLens{1.2, 1.2, 0.331095, 0.538893, 0.331699, 0.476102,
                          -0.00712683, -0.00954012, 0.00416203, -0.00246566};

}  // namespace kmedia::render::fisheye
