#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "business/device/json/field.h"

namespace kbusiness::device {

// The panoramic tracking settings as the device reports them, from
// "multi_sensor_linkage" → "panoramic_tracking_config"; every value a text.
struct PanoramicTrackingReply {
    int32_t errorCode = 0;
    std::string enabled;
    std::string trackingDuration;
    std::string scaleRate;

    static constexpr std::string_view kEnabled[] = {"multi_sensor_linkage", "panoramic_tracking_config", "enabled"};
    static constexpr std::string_view kDuration[] = {"multi_sensor_linkage", "panoramic_tracking_config",
                                                     "tracking_duration"};
    static constexpr std::string_view kScaleRate[] = {"multi_sensor_linkage", "panoramic_tracking_config",
                                                      "scale_rate"};
    static constexpr auto fields =
        json::fieldList(json::field("error_code", &PanoramicTrackingReply::errorCode),
                        json::fieldAt(kEnabled, &PanoramicTrackingReply::enabled),
                        json::fieldAt(kDuration, &PanoramicTrackingReply::trackingDuration),
                        json::fieldAt(kScaleRate, &PanoramicTrackingReply::scaleRate));
};

// What the tracking settings page receives: the device's switch word
// ("on", "off") unchanged, and the two numbers read from their texts.
struct PanoramicTrackingConfig {
    std::string enabled;
    int32_t trackingDuration = 0;
    int32_t scaleRate = 0;
};

// Where the close-up sensor returns after tracking, from
// "multi_sensor_linkage" → "tracking_resume_pos", in the form an absolute
// move takes.
struct TrackingResumeReply {
    int32_t errorCode = 0;
    std::string pan;
    std::string tilt;
    std::string zoom;

    static constexpr std::string_view kPan[] = {"multi_sensor_linkage", "tracking_resume_pos", "track_position_pan"};
    static constexpr std::string_view kTilt[] = {"multi_sensor_linkage", "tracking_resume_pos",
                                                 "track_position_tilt"};
    static constexpr std::string_view kZoom[] = {"multi_sensor_linkage", "tracking_resume_pos",
                                                 "track_position_zoom"};
    static constexpr auto fields = json::fieldList(json::field("error_code", &TrackingResumeReply::errorCode),
                                                   json::fieldAt(kPan, &TrackingResumeReply::pan),
                                                   json::fieldAt(kTilt, &TrackingResumeReply::tilt),
                                                   json::fieldAt(kZoom, &TrackingResumeReply::zoom));
};

}  // namespace kbusiness::device
