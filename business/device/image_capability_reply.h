#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "business/device/json/field.h"

namespace kbusiness::device {

// "capability" of "image_capability" as the feature query reads it:
// decimal flags (non-zero: on) and the video format.
struct RawImageCapabilityFlags {
    std::string stitch;
    std::string videoFormat;
    std::string areaCompensation;
    std::string advancedImageSceneModeSupport;

    static constexpr auto fields = json::fieldList(
        json::field("stitch", &RawImageCapabilityFlags::stitch),
        json::field("video_format", &RawImageCapabilityFlags::videoFormat),
        json::field("area_compensation", &RawImageCapabilityFlags::areaCompensation),
        json::field("advanced_image_scene_mode_support", &RawImageCapabilityFlags::advancedImageSceneModeSupport));
};

// The "area_compensation" section beside "capability".
struct RawAreaCompensation {
    std::string customAreaCompensation;
    std::string aeWeightingTableResolution;

    static constexpr auto fields =
        json::fieldList(json::field("custom_area_compensation", &RawAreaCompensation::customAreaCompensation),
                        json::field("ae_weighting_table_resolution", &RawAreaCompensation::aeWeightingTableResolution));
};

// The reply to the image feature and area compensation queries: each
// carries one of the two sections of "image_capability".
struct ImageCapabilityReply {
    int32_t errorCode = 0;
    RawImageCapabilityFlags capability;
    RawAreaCompensation areaCompensation;

    static constexpr std::string_view kCapability[] = {"image_capability", "capability"};
    static constexpr std::string_view kAreaCompensation[] = {"image_capability", "area_compensation"};
    static constexpr auto fields = json::fieldList(json::field("error_code", &ImageCapabilityReply::errorCode),
                                                   json::fieldAt(kCapability, &ImageCapabilityReply::capability),
                                                   json::fieldAt(kAreaCompensation, &ImageCapabilityReply::areaCompensation));
};

}  // namespace kbusiness::device
