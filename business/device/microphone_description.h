#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kbusiness::device {

// A microphone as the audio capability reply describes it, handed to the
// audio capability setters.
struct MicrophoneDescription {
    int32_t rateCount = 0;             // declared number of sample rates
    std::vector<float> rates;          // kHz as sent
    std::vector<std::string> encodeTypes;
    int32_t encodeTypeCount = 0;       // declared number of encoding names
    bool volume = false;
    bool mute = false;
    bool vad = false;
    bool inputDeviceType = false;
    bool noiseCancelling = false;
    bool aec = false;
    bool inputDeviceSupportAuto = false;
};

}  // namespace kbusiness::device
