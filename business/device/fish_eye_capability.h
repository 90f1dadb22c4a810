#pragma once

#include <tuple>
#include <cstdint>
#include <string_view>
#include <vector>

#include "business/device/json/field.h"

namespace kbusiness::device {

// Fisheye lens capability: display modes and the lens circle.
struct FishEyeCapability {
    bool supportTopMode = false;  // ceiling mounting
    bool supportWallMode = false;  // wall mounting
    std::vector<int32_t> topDisplayMode;  // display-mode codes for ceiling mounting
    int32_t topDisplayNum = 0;
    std::vector<int32_t> wallDisplayMode;  // display-mode codes for wall mounting
    int32_t wallDisplayNum = 0;
    float invalidPixelRatio = 0.0f;
    bool osdInVideo = false;
    bool videoTypeCircle = false;
    int32_t centerCalibration = 0;
    float circleCenterX = 0.0f;  // lens circle centre, as a share of the picture width
    float circleCenterY = 0.0f;  // lens circle centre, as a share of the picture height
    float radius = 0.0f;  // lens circle radius, as a share of the picture

    // The code of a display-mode name of a ceiling or wall mount, -1 for a
    // name outside the table.
    static int32_t topDisplayModeCode(std::string_view name);
    static int32_t wallDisplayModeCode(std::string_view name);

    // Stored form (the FishEyeCap cell): floats are written widened to double.
    static constexpr auto fields = json::fieldList(
        json::field("supportTopMode", &FishEyeCapability::supportTopMode),
        json::field("supportWallMode", &FishEyeCapability::supportWallMode),
        json::field("topDisplayMode", &FishEyeCapability::topDisplayMode),
        json::field("topDisplayNum", &FishEyeCapability::topDisplayNum),
        json::field("wallDisplayMode", &FishEyeCapability::wallDisplayMode),
        json::field("wallDisplayNum", &FishEyeCapability::wallDisplayNum),
        json::field("invalidPixelRatio", &FishEyeCapability::invalidPixelRatio),
        json::field("osdInVideo", &FishEyeCapability::osdInVideo),
        json::field("videoTypeCircle", &FishEyeCapability::videoTypeCircle),
        json::field("centerCalibration", &FishEyeCapability::centerCalibration),
        json::field("circleCenterX", &FishEyeCapability::circleCenterX),
        json::field("circleCenterY", &FishEyeCapability::circleCenterY),
        json::field("radius", &FishEyeCapability::radius));
};

}  // namespace kbusiness::device
