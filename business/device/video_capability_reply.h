#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "business/device/json/field.h"

namespace kbusiness::device {

// "capability" of "video_capability": five decimal flags (on when the
// leading integer is not 0); "real_time_preview_unsupported" states an
// absence.
struct RawVideoCapability {
    std::string thirdStream;
    std::string smartCodecCapability;
    std::string digitalQualitySupported;
    std::string singleStreamSupport;
    std::string realTimePreviewUnsupported;

    static constexpr auto fields = json::fieldList(
        json::field("third_stream", &RawVideoCapability::thirdStream),
        json::field("smart_codec_capability", &RawVideoCapability::smartCodecCapability),
        json::field("digital_quality_supported", &RawVideoCapability::digitalQualitySupported),
        json::field("single_stream_support", &RawVideoCapability::singleStreamSupport),
        json::field("real_time_preview_unsupported", &RawVideoCapability::realTimePreviewUnsupported));
};

// The reply to the video capability query; the device's code is taken by
// the reply check.
struct VideoCapabilityReply {
    RawVideoCapability videoCapability;

    static constexpr std::string_view kSection[] = {"video_capability", "capability"};
    static constexpr auto fields = json::fieldList(json::fieldAt(kSection, &VideoCapabilityReply::videoCapability));
};

}  // namespace kbusiness::device
