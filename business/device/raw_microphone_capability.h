#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "business/device/json/field.h"

namespace kbusiness::device {

// The "device_microphone" section of the audio capability, as sent. Numbers
// and flags are decimal texts (a flag is on when the number is not 0);
// "echo_cancelling" and "half_duplex" are kept but used by no conversion.
struct RawMicrophoneCapability {
    std::vector<std::string> samplingRate;
    std::string channels;
    std::vector<std::string> encodeType;
    std::string volume;
    std::string mute;
    std::string inputDeviceType;
    std::string noiseCancelling;
    std::string echoCancelling;
    std::string halfDuplex;
    std::string vad;
    std::string aec;
    std::string inputDeviceSupportAuto;

    static constexpr auto fields = json::fieldList(
        json::field("sampling_rate", &RawMicrophoneCapability::samplingRate),
        json::field("channels", &RawMicrophoneCapability::channels),
        json::field("encode_type", &RawMicrophoneCapability::encodeType),
        json::field("volume", &RawMicrophoneCapability::volume), json::field("mute", &RawMicrophoneCapability::mute),
        json::field("input_device_type", &RawMicrophoneCapability::inputDeviceType),
        json::field("noise_cancelling", &RawMicrophoneCapability::noiseCancelling),
        json::field("echo_cancelling", &RawMicrophoneCapability::echoCancelling),
        json::field("half_duplex", &RawMicrophoneCapability::halfDuplex),
        json::field("vad", &RawMicrophoneCapability::vad), json::field("aec", &RawMicrophoneCapability::aec),
        json::field("input_device_support_auto", &RawMicrophoneCapability::inputDeviceSupportAuto));
};

// The "device_speaker" section of the audio capability, as sent.
struct RawSpeakerCapability {
    std::vector<std::string> samplingRate;
    std::string channels;
    std::vector<std::string> decodeType;
    std::string volume;
    std::string mute;
    std::string outputDeviceType;
    std::vector<std::string> outputDeviceList;

    static constexpr auto fields = json::fieldList(
        json::field("sampling_rate", &RawSpeakerCapability::samplingRate),
        json::field("channels", &RawSpeakerCapability::channels),
        json::field("decode_type", &RawSpeakerCapability::decodeType),
        json::field("volume", &RawSpeakerCapability::volume), json::field("mute", &RawSpeakerCapability::mute),
        json::field("output_device_type", &RawSpeakerCapability::outputDeviceType),
        json::field("output_device_list", &RawSpeakerCapability::outputDeviceList));
};

}  // namespace kbusiness::device
