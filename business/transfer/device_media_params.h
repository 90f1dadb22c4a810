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
    bool privateLogin = false;  // the login is not a public-cloud one
    int32_t channel = 0;
    int64_t startTime = -1;  // ms; start of the recording range
    kbusiness::media::DeviceBizDelegate* mediaDelegate = nullptr;  // not owned; outlives the download
    std::string auxText;
    int32_t auxNumber = 0;
    std::string filePath;  // local file of the download
    std::string auxKey;
    std::vector<int32_t> types;  // type codes; the first one ends the download's key
};

}  // namespace kbusiness::transfer
