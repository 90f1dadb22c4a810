#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kbusiness::device {

// A speaker as the audio capability reply describes it, handed to the audio
// capability setters.
struct SpeakerDescription {
    int32_t rateCount = 0;             // declared number of sample rates
    std::vector<float> rates;          // kHz as sent
    std::vector<std::string> decodeTypes;
    std::vector<std::string> outputDeviceList;
    bool volume = false;
    bool mute = false;
    bool outputDeviceType = false;
};

}  // namespace kbusiness::device
