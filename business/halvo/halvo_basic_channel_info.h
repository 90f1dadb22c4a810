#pragma once

#include <cstdint>
#include <string>

namespace kbusiness::HalvoBusiness {

// What a recorder's channel says about the camera on it, kept by that
// camera's record. A plain value.
struct HalvoBasicChannelInfo {
    // Connection state of the channel; 0 means the camera is not reachable.
    int32_t state = 1;
    // Maker text of the camera behind the channel.
    std::string manufacturers;
    bool isStitchCloseupSubChannel = false;
    bool supportPanoramaStitchCloseup = false;
};

}  // namespace kbusiness::HalvoBusiness
