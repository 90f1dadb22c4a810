#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "business/device/capability_section_reply.h"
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

    static constexpr auto fields = json::fieldList(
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

    static constexpr auto fields = json::fieldList(
        json::field("mediaserver_max_playback_chn", &RawPlaybackCapability::mediaserverMaxPlaybackChn),
        json::field("get_event_list_max_num", &RawPlaybackCapability::getEventListMaxNum),
        json::field("support_universal_event_type", &RawPlaybackCapability::supportUniversalEventType));
};

// One playback speed row: "value" a fraction "n/d", possibly
// percent-encoded.
struct RawSpeedScale {
    std::string value;
    std::string changePts;

    static constexpr auto fields = json::fieldList(json::field("value", &RawSpeedScale::value),
                                                   json::field("change_pts", &RawSpeedScale::changePts));
};

// The "playback" module object: the speed table "scale_capability", one
// row per element in array order (its rows scale_1, scale_2... read as
// "scale__").
struct RawPlaybackScaleCapability {
    std::vector<RawSpeedScale> scaleCapability;

    static constexpr auto fields =
        json::fieldList(json::rows("scale_capability", "scale__", &RawPlaybackScaleCapability::scaleCapability));
};

// "capability" of "smart_msg_push_capability": the push kinds supported.
struct RawSmartMsgPushCapability {
    std::vector<std::string> support;

    static constexpr auto fields = json::fieldList(json::field("support", &RawSmartMsgPushCapability::support));
};

// "capability" of "solar_controller_capability" (the device spells
// "senser_added" so).
struct RawSolarControllerCapability {
    std::string batteryDisplayNum;
    std::string loadIndependentControlNum;
    std::vector<std::string> senserAdded;

    static constexpr auto fields = json::fieldList(
        json::field("battery_display_num", &RawSolarControllerCapability::batteryDisplayNum),
        json::field("load_independent_control_num", &RawSolarControllerCapability::loadIndependentControlNum),
        json::field("senser_added", &RawSolarControllerCapability::senserAdded));
};

inline constexpr std::string_view kPTZSection[] = {"ptz", "capability"};
inline constexpr std::string_view kSolarControllerSection[] = {"solar_controller_capability", "capability"};

inline constexpr std::string_view kPeopleDetectionSection[] = {"people_detection", "capability"};
inline constexpr std::string_view kPlaybackCapabilitySection[] = {"playback_capability", "capability"};
inline constexpr std::string_view kSmartMsgPushSection[] = {"smart_msg_push_capability", "capability"};

using PeopleDetectionCapabilityReply = CapabilitySectionReply<RawPeopleDetectionCapability, kPeopleDetectionSection>;
using PlaybackCapabilityReply = CapabilitySectionReply<RawPlaybackCapability, kPlaybackCapabilitySection>;
using SmartMsgPushCapabilityReply = CapabilitySectionReply<RawSmartMsgPushCapability, kSmartMsgPushSection>;
using SolarControllerCapabilityReply =
    CapabilitySectionReply<RawSolarControllerCapability, kSolarControllerSection>;

// The module object first, then the device's code.
struct PlaybackScaleReply {
    RawPlaybackScaleCapability playback;
    int32_t errorCode = 0;

    static constexpr auto fields = json::fieldList(json::field("playback", &PlaybackScaleReply::playback),
                                                   json::field("error_code", &PlaybackScaleReply::errorCode));
};

// Reads "ptz" alone: its code stays 0 whatever the body says (the reply
// check takes the device's code).
struct PTZCapabilityReply {
    int32_t errorCode = 0;
    RawPTZCapability ptz;

    static constexpr auto fields = json::fieldList(json::fieldAt(kPTZSection, &PTZCapabilityReply::ptz));
};

}  // namespace kbusiness::device
