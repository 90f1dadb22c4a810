#pragma once

#include <cstdint>
#include <string>

namespace kbusiness::device {

// Microphone settings.
struct MicAudioConfig {
    std::string samplingRate;
    std::string encodeType;
    std::string inputDeviceType;
    int32_t bitrate = 0;
    bool mute = false;
    bool noiseCancelling = false;
    bool echoCancelling = false;
    int32_t volume = 0;
};

}  // namespace kbusiness::device
