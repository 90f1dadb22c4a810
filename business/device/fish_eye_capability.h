#pragma once

#include <cstdint>
#include <vector>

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
    int32_t circleCenterX = 0;
    int32_t circleCenterY = 0;
    int32_t radius = 0;
};

}  // namespace kbusiness::device
