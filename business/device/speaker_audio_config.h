#pragma once

#include <cstdint>
#include <string>

namespace kbusiness::device {

// Speaker settings.
struct SpeakerAudioConfig {
    std::string outputDeviceType;
    bool mute = false;
    int32_t volume = 0;
};

}  // namespace kbusiness::device
