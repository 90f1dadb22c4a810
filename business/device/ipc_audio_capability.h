#pragma once

#include <tuple>
#include <cstdint>
#include <string>
#include <vector>

#include "business/device/json/field.h"
#include "business/device/json/stored_kinds.h"

namespace kbusiness::device {

// Microphone and speaker capability of a camera or channel.
struct IPCAudioCapability {
    bool vad = false;  // voice activity detection
    bool aec = false;  // echo cancelling
    bool supportMicVolume = false;
    int32_t microphoneVolume = 0;
    bool supportSpeakerVolume = false;
    int32_t speakerVolume = 0;
    std::vector<int32_t> speakerSampleRates;  // Hz
    std::vector<int32_t> micSampleRates;  // Hz
    int32_t numSpeakerSampleRate = 0;  // declared count
    int32_t numMicSampleRate = 0;  // declared count
    bool supportInputSetting = false;
    std::vector<std::string> micEncodeTypes;
    int32_t numMicEncodeType = 0;  // declared count
    bool micMute = false;
    bool noiseCancelling = false;
    bool getCapabilitySuccess = false;
    bool quickAudioPlayRemoteUserDefine = false;
    bool supportQuickAudioPlayRemoteSystem = false;
    bool supportSpeakerMute = false;
    bool supportOutputDeviceType = false;
    uint64_t nvrAudioCapabilityValue = 15;  // recorder audio bits: 0x1, 0x2 channel talk
    std::vector<std::string> supportOutputDeviceTypeList;
    std::vector<std::string> speakerEncodeTypeList;
    bool supportMicAutoInput = false;

    // Stored form (the AudioCap cell), in the order the cell's writer sets
    // the keys: the recorder bits as an unsigned number.
    static constexpr auto fields = json::fieldList(
        json::field("vad", &IPCAudioCapability::vad),
        json::field("aec", &IPCAudioCapability::aec),
        json::field("microphoneVolume", &IPCAudioCapability::microphoneVolume),
        json::field("supportMicVolume", &IPCAudioCapability::supportMicVolume),
        json::field("speakerVolume", &IPCAudioCapability::speakerVolume),
        json::field("supportSpeakerVolume", &IPCAudioCapability::supportSpeakerVolume),
        json::field("supportInputSetting", &IPCAudioCapability::supportInputSetting),
        json::field("micMute", &IPCAudioCapability::micMute),
        json::field("noiseCancelling", &IPCAudioCapability::noiseCancelling),
        json::field("getCapabilitySuccess", &IPCAudioCapability::getCapabilitySuccess),
        json::field("quickAudioPlayRemoteUserDefine", &IPCAudioCapability::quickAudioPlayRemoteUserDefine),
        json::field("micEncodeTypes", &IPCAudioCapability::micEncodeTypes),
        json::field("micSampleRates", &IPCAudioCapability::micSampleRates),
        json::field("speakerSampleRates", &IPCAudioCapability::speakerSampleRates),
        json::field("supportSpeakerMute", &IPCAudioCapability::supportSpeakerMute),
        json::field("supportOutputDeviceType", &IPCAudioCapability::supportOutputDeviceType),
        json::field<json::Unsigned64>("nvrAudioCapabilityValue", &IPCAudioCapability::nvrAudioCapabilityValue),
        json::field("supportOutputDeviceTypeList", &IPCAudioCapability::supportOutputDeviceTypeList),
        json::field("supportMicAutoInput", &IPCAudioCapability::supportMicAutoInput),
        json::field("numMicSampleRate", &IPCAudioCapability::numMicSampleRate),
        json::field("numSpeakerSampleRate", &IPCAudioCapability::numSpeakerSampleRate),
        json::field("numMicEncodeType", &IPCAudioCapability::numMicEncodeType),
        json::field("supportQuickAudioPlayRemoteSystem", &IPCAudioCapability::supportQuickAudioPlayRemoteSystem),
        json::field("speakerEncodeTypeList", &IPCAudioCapability::speakerEncodeTypeList));
};

}  // namespace kbusiness::device
