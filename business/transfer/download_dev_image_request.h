#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "business/transfer/download_dev_media_request.h"

namespace kbusiness::media {
class DeviceBizDelegate;
}

namespace kbusiness::transfer {

// A picture kept on a camera or recorder (an alarm message's picture). Its
// group is the device, so a kind's limit counts pictures per device.
class DownloadDevImageRequest : public DownloadDevMediaRequest {
public:
    // channel, mediaType, time, deviceId, fileId and the first event type
    // (empty without one), joined by "-".
    std::string key() const override;
    std::string groupKey() const override { return deviceId; }

    int32_t channel = -1;
    int32_t mediaType = 7;
    int64_t time = -1;  // ms since 1970
    std::string deviceId;
    std::string fileId;
    std::vector<int32_t> eventTypes;
    std::string targetPath;
    bool useStreamUrl = false;
    kbusiness::media::DeviceBizDelegate* bizDelegate = nullptr;  // not owned
};

}  // namespace kbusiness::transfer
