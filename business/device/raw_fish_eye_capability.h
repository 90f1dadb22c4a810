#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "business/device/json/field.h"

namespace kbusiness::device {

// "capability" of the "fish_eye" module, as sent: mounting modes ("top",
// "wall"), display-mode names per mounting, and the image circle (decimal
// texts in ten-thousandths of the picture; an empty "center_calibration"
// counts as 1).
struct RawFishEyeCapability {
    std::vector<std::string> setMode;
    std::vector<std::string> topDisplayMode;
    std::vector<std::string> wallDisplayMode;
    std::string invalidPixel;
    std::string osdInVideo;
    std::string videoType;
    std::string centerCalibration;
    std::string circleCenterX;
    std::string circleCenterY;
    std::string radius;

    static constexpr auto fields = json::fieldList(
        json::field("set_mode", &RawFishEyeCapability::setMode),
        json::field("top_display_mode", &RawFishEyeCapability::topDisplayMode),
        json::field("wall_display_mode", &RawFishEyeCapability::wallDisplayMode),
        json::field("invalid_pixel", &RawFishEyeCapability::invalidPixel),
        json::field("osd_in_video", &RawFishEyeCapability::osdInVideo),
        json::field("video_type", &RawFishEyeCapability::videoType),
        json::field("center_calibration", &RawFishEyeCapability::centerCalibration),
        json::field("circle_center_x", &RawFishEyeCapability::circleCenterX),
        json::field("circle_center_y", &RawFishEyeCapability::circleCenterY),
        json::field("radius", &RawFishEyeCapability::radius));
};

inline constexpr std::string_view kFishEyeSection[] = {"fish_eye", "capability"};

// The reply to the fisheye query: the module's section first, then the
// device's code (declared the other way round).
struct FishEyeCapabilityReply {
    int32_t errorCode = 0;
    RawFishEyeCapability fishEye;

    static constexpr auto fields = json::fieldList(json::fieldAt(kFishEyeSection, &FishEyeCapabilityReply::fishEye),
                                                   json::field("error_code", &FishEyeCapabilityReply::errorCode));
};

}  // namespace kbusiness::device
