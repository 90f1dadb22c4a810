#pragma once

#include <cstdint>

namespace kbusiness::device {

// Video stream extras of a device or channel.
struct NewVideoCapability {
    bool thirdStream = false;
    bool smartCodecCapability = false;
    bool digitalQualitySupported = false;
    bool singleStreamSupport = false;
    bool realTimePreviewUnsupported = false;
};

}  // namespace kbusiness::device
