#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "media/render/gl/display_options.h"

namespace kbusiness::media {

// What the business delegate knows about how a device channel is shown:
// a fisheye camera's display mode and lens, and its lens correction.
struct DeviceDisplayInfo {
    bool hasInfo = false;
    bool hasLensCorrection = false;
    int32_t displayMode = 8;
    std::shared_ptr<kmedia::render::FishEyeDisplayInfo> fishEyeInfo;
    std::string lensCorrection;  // "off" switches the correction off
};

}  // namespace kbusiness::media
