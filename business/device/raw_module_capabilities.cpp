#include "business/device/raw_module_capabilities.h"

#include <algorithm>
#include <string_view>
#include <type_traits>
#include <unordered_set>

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

// The entries held are looked up in a set rather than by a walk of the
// list: a device's list of n entries would otherwise cost n * n
// comparisons, hours for the lists a reply of a few megabytes holds.
void mergeValue(std::vector<std::string>& mine, const std::vector<std::string>& theirs) {
    if (theirs.empty()) return;
    std::unordered_set<std::string_view> held(mine.begin(), mine.end());
    std::vector<std::string_view> added;
    for (const std::string& entry : theirs) {
        if (held.insert(entry).second) added.push_back(entry);
    }
    // Appended after the walk: `held` points into both lists, and growing
    // `mine` during it would move the texts it points at.
    mine.reserve(mine.size() + added.size());
    for (std::string_view entry : added) mine.emplace_back(entry);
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
