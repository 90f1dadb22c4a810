#pragma once

#include <nlohmann/json.hpp>

#include <tuple>

#include "business/device/json/field.h"

// The play settings of one device as playExtendedInfo.db keeps them. The
// fisheye members are carried along unchanged: the pages keep the fisheye
// choice in the application configuration.
struct PlayExtendedInfo {
    int previewScaleMode = 0;
    int fishEyeInstallStyle = -1;
    int fishEyeDisplayMode = -1;

    bool operator==(const PlayExtendedInfo& o) const {
        return previewScaleMode == o.previewScaleMode && fishEyeInstallStyle == o.fishEyeInstallStyle &&
               fishEyeDisplayMode == o.fishEyeDisplayMode;
    }

    static constexpr auto fields = kbusiness::device::json::fieldList(
        kbusiness::device::json::field("previewScaleMode", &PlayExtendedInfo::previewScaleMode),
        kbusiness::device::json::field("fishEyeInstallStyle", &PlayExtendedInfo::fishEyeInstallStyle),
        kbusiness::device::json::field("fishEyeDisplayMode", &PlayExtendedInfo::fishEyeDisplayMode));
};

// The record as the JSON object of its stored Data text: exactly the three
// members, as signed integers.
nlohmann::json toJson(const PlayExtendedInfo& info);
