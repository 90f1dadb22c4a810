#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "business/device/json/field.h"
#include "business/device/raw_ptz_capability.h"

namespace kbusiness::device {

// One-section capability modules and their replies. A module's section
// reader reads "capability" of the module object (the playback speed table
// excepted), nothing else of it.

// "capability" of "people_detection": flags ("1") and the region count.
struct RawPeopleDetectionCapability {
    std::string sensitivitySupported;
    std::string regionNum;
    std::string addRegionsSupported;
    std::string percentageSupported;
    std::string filterLevelSupported;
    std::string filterEnhanceSupported;

    static constexpr auto fields = std::make_tuple(
        json::field("sensitivity_supported", &RawPeopleDetectionCapability::sensitivitySupported),
        json::field("region_num", &RawPeopleDetectionCapability::regionNum),
        json::field("add_regions_supported", &RawPeopleDetectionCapability::addRegionsSupported),
        json::field("percentage_supported", &RawPeopleDetectionCapability::percentageSupported),
        json::field("filter_level_supported", &RawPeopleDetectionCapability::filterLevelSupported),
        json::field("filter_enhance_supported", &RawPeopleDetectionCapability::filterEnhanceSupported));
};

// "capability" of "playback_capability".
struct RawPlaybackCapability {
    std::string mediaserverMaxPlaybackChn;
    std::string getEventListMaxNum;
    std::string supportUniversalEventType;

    static constexpr auto fields = std::make_tuple(
        json::field("mediaserver_max_playback_chn", &RawPlaybackCapability::mediaserverMaxPlaybackChn),
        json::field("get_event_list_max_num", &RawPlaybackCapability::getEventListMaxNum),
        json::field("support_universal_event_type", &RawPlaybackCapability::supportUniversalEventType));
};

// One playback speed row: "value" a fraction "n/d", possibly
// percent-encoded.
struct RawSpeedScale {
    std::string value;
    std::string changePts;

    static constexpr auto fields = std::make_tuple(json::field("value", &RawSpeedScale::value),
                                                   json::field("change_pts", &RawSpeedScale::changePts));
};

// The "playback" module object: the speed table "scale_capability", one
// row per element in array order (its rows scale_1, scale_2... read as
// "scale__").
struct RawPlaybackScaleCapability {
    std::vector<RawSpeedScale> scaleCapability;

    static constexpr auto fields =
        std::make_tuple(json::rows("scale_capability", "scale__", &RawPlaybackScaleCapability::scaleCapability));
};

// "capability" of "smart_msg_push_capability": the push kinds supported.
struct RawSmartMsgPushCapability {
    std::vector<std::string> support;

    static constexpr auto fields = std::make_tuple(json::field("support", &RawSmartMsgPushCapability::support));
};

// "capability" of "solar_controller_capability" (the device spells
// "senser_added" so).
struct RawSolarControllerCapability {
    std::string batteryDisplayNum;
    std::string loadIndependentControlNum;
    std::vector<std::string> senserAdded;

    static constexpr auto fields = std::make_tuple(
        json::field("battery_display_num", &RawSolarControllerCapability::batteryDisplayNum),
        json::field("load_independent_control_num", &RawSolarControllerCapability::loadIndependentControlNum),
        json::field("senser_added", &RawSolarControllerCapability::senserAdded));
};

inline constexpr std::string_view kPTZSection[] = {"ptz", "capability"};
inline constexpr std::string_view kSolarControllerSection[] = {"solar_controller_capability", "capability"};

struct PeopleDetectionCapabilityReply {
    int32_t errorCode = 0;
    RawPeopleDetectionCapability peopleDetection;

    static constexpr std::string_view kSection[] = {"people_detection", "capability"};
    static constexpr auto fields =
        std::make_tuple(json::field("error_code", &PeopleDetectionCapabilityReply::errorCode),
                        json::fieldAt(kSection, &PeopleDetectionCapabilityReply::peopleDetection));
};

struct PlaybackCapabilityReply {
    int32_t errorCode = 0;
    RawPlaybackCapability playbackCapability;

    static constexpr std::string_view kSection[] = {"playback_capability", "capability"};
    static constexpr auto fields =
        std::make_tuple(json::field("error_code", &PlaybackCapabilityReply::errorCode),
                        json::fieldAt(kSection, &PlaybackCapabilityReply::playbackCapability));
};

// The module object first, then the device's code.
struct PlaybackScaleReply {
    RawPlaybackScaleCapability playback;
    int32_t errorCode = 0;

    static constexpr auto fields = std::make_tuple(json::field("playback", &PlaybackScaleReply::playback),
                                                   json::field("error_code", &PlaybackScaleReply::errorCode));
};

struct SmartMsgPushCapabilityReply {
    int32_t errorCode = 0;
    RawSmartMsgPushCapability smartMsgPushCapability;

    static constexpr std::string_view kSection[] = {"smart_msg_push_capability", "capability"};
    static constexpr auto fields =
        std::make_tuple(json::field("error_code", &SmartMsgPushCapabilityReply::errorCode),
                        json::fieldAt(kSection, &SmartMsgPushCapabilityReply::smartMsgPushCapability));
};

struct SolarControllerCapabilityReply {
    int32_t errorCode = 0;
    RawSolarControllerCapability solarControllerCapability;

    static constexpr auto fields = std::make_tuple(
        json::field("error_code", &SolarControllerCapabilityReply::errorCode),
        json::fieldAt(kSolarControllerSection, &SolarControllerCapabilityReply::solarControllerCapability));
};

// Reads "ptz" alone: its code stays 0 whatever the body says (the reply
// check takes the device's code).
struct PTZCapabilityReply {
    int32_t errorCode = 0;
    RawPTZCapability ptz;

    static constexpr auto fields = std::make_tuple(json::fieldAt(kPTZSection, &PTZCapabilityReply::ptz));
};

}  // namespace kbusiness::device
