#pragma once

#include <cstdint>

namespace kbusiness::device {

// Playback limits of a device.
struct PlaybackCapability {
    int32_t mediaserverMaxPlaybackChn = 0;
    int32_t getEventListMaxNum = 0;
    bool supportUniversalEventType = false;
};

}  // namespace kbusiness::device
