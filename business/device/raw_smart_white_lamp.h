#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "business/device/json/field.h"

namespace kbusiness::device {

// Small sections that several capability replies carry, each as the device
// sent it (texts and lists of texts; a flag is on exactly when its text is
// "1"). None is a reply of its own.

// A smart white lamp section ("smart_white_lamp", "chn2_smart_white_lamp",
// "chn__smart_white_lamp").
struct RawSmartWhiteLamp {
    std::string smartWhiteLampSupported;
    std::string smartwtlDigitalLevelSupported;

    static constexpr auto fields = json::fieldList(
        json::field("smart_white_lamp_supported", &RawSmartWhiteLamp::smartWhiteLampSupported),
        json::field("smartwtl_digital_level_supported", &RawSmartWhiteLamp::smartwtlDigitalLevelSupported));
};

// A supplement (fill) lamp section. Both lists must be arrays: the channel
// image query wraps a single lamp type in brackets before parsing.
struct RawSupplementLamp {
    std::vector<std::string> supplementLampType;
    std::vector<std::string> nightVisionModeRange;
    std::string fullColorPeopleSupport;
    std::string fullColorKeepTimeSupport;

    static constexpr auto fields = json::fieldList(
        json::field("supplement_lamp_type", &RawSupplementLamp::supplementLampType),
        json::field("night_vision_mode_range", &RawSupplementLamp::nightVisionModeRange),
        json::field("full_color_people_support", &RawSupplementLamp::fullColorPeopleSupport),
        json::field("full_color_keep_time_support", &RawSupplementLamp::fullColorKeepTimeSupport));
};

// Panorama stitching of the whole camera ("stitch").
struct RawStitchCapability {
    std::string dualStitching;

    static constexpr auto fields = json::fieldList(json::field("dual_stitching", &RawStitchCapability::dualStitching));
};

// "extra_long_storage" of the disk-management module; both texts keep the
// device's words.
struct RawExtraLongStorage {
    std::string enabled;
    std::string type;

    static constexpr auto fields = json::fieldList(json::field("enabled", &RawExtraLongStorage::enabled),
                                                   json::field("type", &RawExtraLongStorage::type));
};

// The "capability" section of the management platform module
// "korrin_capability".
struct RawKorrinCapability {
    std::string aiFirmwareUpgrade;

    static constexpr auto fields =
        json::fieldList(json::field("ai_firmware_upgrade", &RawKorrinCapability::aiFirmwareUpgrade));
};

// The device's own default access point.
struct RawDefaultAp {
    std::string ssid;
    std::string status;

    static constexpr auto fields =
        json::fieldList(json::field("ssid", &RawDefaultAp::ssid), json::field("status", &RawDefaultAp::status));
};

// The wireless module object "wlan".
struct RawWlan {
    RawDefaultAp defaultAp;

    static constexpr auto fields = json::fieldList(json::field("default_ap", &RawWlan::defaultAp));
};

// "quick_audio_play" of the audio capability.
struct RawQuickAudioPlay {
    std::string usrdefineCapability;
    std::string sysaudioLocation;

    static constexpr auto fields =
        json::fieldList(json::field("usrdefine_capability", &RawQuickAudioPlay::usrdefineCapability),
                        json::field("sysaudio_location", &RawQuickAudioPlay::sysaudioLocation));
};

}  // namespace kbusiness::device
