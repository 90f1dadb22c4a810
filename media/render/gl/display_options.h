#pragma once

#include <cstdint>

#include "media/render/display/display_records.h"

namespace kmedia::render {

// The options a view's GL program is generated from. Copied whole (116
// bytes) into the GL program; the GL display fills only the flips, the
// rotation and the display mode.
struct DisplayOptions {
    bool verticalFlip = false;
    bool horizontalFlip = false;
    uint8_t reserved0 = 0;
    bool dewarpEnabled = false;
    bool maskEnabled = false;
    int32_t rotation = 0;     // 0 none; 1, 2, 3 quarter turns (see the shader's rotation lines)
    int32_t displayMode = 0;  // DisplayMode
    uint8_t reserved1[12] = {};
    float k[4] = {};        // distortion coefficients of dewarp
    float center1[2] = {};  // output centre of dewarp
    float focal1[2] = {};   // output focal lengths of dewarp
    float center2[2] = {};  // input centre of dewarp
    float focal2[2] = {};   // input focal lengths of dewarp
    uint8_t reserved2[40] = {};
};
static_assert(sizeof(DisplayOptions) == 116, "the option record is copied as 116 bytes");

enum DisplayMode : int32_t {
    Normal = 0,
    Ring360 = 1,
    Panorama180 = 2,
    Cylinder = 3,
    Longitude = 4,
    LensCorrected = 5,
    WinPlaneNew = 6,
    WinPlaneTop = 7,
    WinPlaneWall = 8,
    Latitude = 9,
    SplitVertical = 10,
};

// Fisheye lens models of the window-plane projection.
enum ProjectionMode : int32_t {
    EquiDistance = 0,
    Orthographic = 1,
    EquiSolidAngle = 2,
    StereoGraphic = 3,
    EquiDistanceAndStereoGraphic = 4,
    EquiDistanceAndOrthographic = 5,
};

// The fisheye description of a stream (DisplayInfo type 1); positions and
// the radius are fractions of the picture's width or height.
struct FishEyeDisplayInfo : DisplayInfo {
    FishEyeDisplayInfo() { type = 1; }
    bool bCircle = false;  // the whole image circle lies inside the picture
    bool bCenterCalibration = false;
    float fInvalidPixelRatio = 0;
    float fCenterX = 0;
    float fCenterY = 0;
    float fRadius = 0;
};

}  // namespace kmedia::render
