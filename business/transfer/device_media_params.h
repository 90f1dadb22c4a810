#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kbusiness::media {
class DeviceBizDelegate;  // what the players ask the user interface about a device
}

namespace kbusiness::transfer {

// The parameters of one device-media download (a recording or a message
// clip), read by the device image and video download requests.
struct DeviceMediaParams {
    // Take the stream address from the download's address delegate (set
    // when the login is not a public-cloud one; clear for message clips).
    bool useStreamUrl = false;
    int32_t channel = 0;
    int64_t startTime = -1;  // ms; the picture's time or the recording's start
    kbusiness::media::DeviceBizDelegate* bizDelegate = nullptr;  // not owned; outlives the download
    std::string deviceId;
    int32_t mediaType = 0;  // the kind of media asked of the device
    std::string targetPath;  // local file of the download
    std::string fileId;      // the device's id of the picture or clip
    std::vector<int32_t> eventTypes;  // the first one ends the download's key
};

}  // namespace kbusiness::transfer
