#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "media/render/gl/display_options.h"

namespace kbusiness::media {

// The display information of a device channel, as the GUI's delegate
// reports it: the fisheye view's facts and the image switch's mode.
struct DeviceDisplayInfo {
    bool fishEyeSupported = false;
    bool corridorMode = false;
    int32_t fishEyeDisplayMode = 8;
    std::shared_ptr<kmedia::render::FishEyeDisplayInfo> fishEye;  // set for a fisheye channel
    std::string imageSwitch;
};

}  // namespace kbusiness::media
