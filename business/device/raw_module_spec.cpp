#include "business/device/raw_module_spec.h"

#include <algorithm>
#include <string_view>
#include <type_traits>

namespace kbusiness::device {

namespace {

// The one text a sensor never takes from the common record: the recorder
// reports its audio capability for itself only.
constexpr std::string_view kNotMerged = "audio_capability";

// Set in the whole-device record, these belong to the device, not to its
// sensors.
constexpr std::string_view kDeviceOnly[] = {
    "timing_reboot",        "privacy_mask_api_version", "audio",
    "video_codec",          "wifi_cascade_connection",  "wifi_connection_info",
    "personalized_audio_alarm", "linkage_capability",   "force_iframe_support",
    "osd_capability",       "streaming_support_versions", "ai_firmware_upgrade",
    "ptz",                  "ai_capability",            "multi_sensor",
    "system_capability",
};

bool isDeviceOnly(std::string_view name) {
    return std::find(std::begin(kDeviceOnly), std::end(kDeviceOnly), name) != std::end(kDeviceOnly);
}

void mergeValue(std::string& mine, const std::string& theirs) {
    if (mine.empty() && !theirs.empty()) mine = theirs;
}

void mergeValue(std::vector<std::string>& mine, const std::vector<std::string>& theirs) {
    for (const std::string& entry : theirs) {
        if (std::find(mine.begin(), mine.end(), entry) == mine.end()) mine.push_back(entry);
    }
}

}  // namespace

void RawModuleSpec::mergeFrom(const RawModuleSpec* other) {
    if (!other || other == this) return;
    json::applyFields(
        [&](const auto&... f) {
            ((f.name == kNotMerged ? void() : mergeValue(this->*f.member, other->*f.member)), ...);
        },
        fields);
}

void RawModuleSpec::clearFieldsAlsoIn(const RawModuleSpec* other) {
    if (!other) return;
    json::applyFields(
        [&](const auto&... f) {
            ((isDeviceOnly(f.name) && !(this->*f.member).empty() && !(other->*f.member).empty()
                  ? (this->*f.member).clear()
                  : void()),
             ...);
        },
        fields);
}

}  // namespace kbusiness::device
