#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kbusiness::device {

// Microphone and speaker capability of a camera or channel.
struct IPCAudioCapability {
    bool getCapabilitySuccess = false;
    bool vad = false;  // voice activity detection
    bool aec = false;  // echo cancelling
    bool supportMicVolume = false;
    bool supportSpeakerVolume = false;
    bool supportInputSetting = false;
    bool micMute = false;
    bool noiseCancelling = false;
    bool supportMicAutoInput = false;
    bool supportSpeakerMute = false;
    bool supportOutputDeviceType = false;
    int32_t microphoneVolume = 0;
    int32_t speakerVolume = 0;
    std::vector<int32_t> micSampleRates;  // Hz
    std::vector<int32_t> speakerSampleRates;  // Hz
    int32_t numMicSampleRate = 0;  // declared count
    int32_t numSpeakerSampleRate = 0;  // declared count
    int32_t numMicEncodeType = 0;  // declared count
    std::vector<std::string> micEncodeTypes;
    std::vector<std::string> speakerEncodeTypeList;
    std::vector<std::string> supportOutputDeviceTypeList;
    bool quickAudioPlayRemoteUserDefine = false;
    bool supportQuickAudioPlayRemoteSystem = false;
    int64_t nvrAudioCapabilityValue = 15;  // recorder audio bits: 0x1, 0x2 channel talk
};

}  // namespace kbusiness::device
