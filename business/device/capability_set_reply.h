#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>

#include "business/device/ai_capability_reply.h"
#include "business/device/audio_capability_reply.h"
#include "business/device/json/field.h"
#include "business/device/raw_detection_capability.h"
#include "business/device/raw_fish_eye_capability.h"
#include "business/device/raw_image_capability.h"
#include "business/device/raw_motor_capability.h"
#include "business/device/raw_ptz_capability.h"
#include "business/device/raw_smart_detection_capability.h"
#include "business/device/raw_system_info.h"
#include "business/device/single_capability_replies.h"

namespace kbusiness::device {

inline constexpr std::string_view kMotorSection[] = {"motor", "capability"};

// The reply to the capability set query of a channel (or of the device):
// each module the query named, a module record read from the module
// object or, for the section modules, from its "capability".
struct CapabilitySetReply {
    int32_t errorCode = 0;
    RawAudioCapability audioCapability;
    RawPTZCapability ptz;
    RawMotorCapability motor;
    RawAIEnhanceCapability aiEnhanceCapability;
    RawSmartDetectionCapability smartDetection;
    RawFishEyeCapability fishEye;
    RawImageCapability imageCapability;
    RawImageSwitchPair image;

    static constexpr auto fields = json::fieldList(
        json::field("error_code", &CapabilitySetReply::errorCode),
        json::field("audio_capability", &CapabilitySetReply::audioCapability),
        json::fieldAt(kPTZSection, &CapabilitySetReply::ptz), json::fieldAt(kMotorSection, &CapabilitySetReply::motor),
        json::field("ai_enhance_capability", &CapabilitySetReply::aiEnhanceCapability),
        json::fieldAt(kSmartDetectionSection, &CapabilitySetReply::smartDetection),
        json::fieldAt(kFishEyeSection, &CapabilitySetReply::fishEye),
        json::field("image_capability", &CapabilitySetReply::imageCapability),
        json::field("image", &CapabilitySetReply::image));
};

// The reply to the device capability set and playback speed queries: the
// capabilities of the device as a whole.
struct DeviceCapabilitySetReply {
    int32_t errorCode = 0;
    RawSystemInfo system;
    RawPlaybackScaleCapability playback;
    RawFishEyeCapability fishEye;
    RawAlarmAudioTypeCapability alarmAudioTypeCapability;
    RawMediaEncrypt cet;
    RawChmCapability chmCapability;
    RawAudioCapability audioCapability;

    static constexpr auto fields = json::fieldList(
        json::field("error_code", &DeviceCapabilitySetReply::errorCode),
        json::field("system", &DeviceCapabilitySetReply::system),
        json::field("playback", &DeviceCapabilitySetReply::playback),
        json::fieldAt(kFishEyeSection, &DeviceCapabilitySetReply::fishEye),
        json::fieldAt(kAlarmAudioTypeSection, &DeviceCapabilitySetReply::alarmAudioTypeCapability),
        json::field("cet", &DeviceCapabilitySetReply::cet),
        json::field("chm_capability", &DeviceCapabilitySetReply::chmCapability),
        json::field("audio_capability", &DeviceCapabilitySetReply::audioCapability));
};

// The "image" module object of the channel image reply, under the names
// the channel-number rewrite gives (chn3_image_list read as
// "chn__image_list").
struct RawChannelImage {
    RawImageList chnImageList;
    RawSupplementLamp chnSupplementLamp;
    RawSmartWhiteLamp chnSmartWhiteLamp;
    RawImageSceneMode chnImageSceneMode;

    static constexpr auto fields = json::fieldList(json::field("chn__image_list", &RawChannelImage::chnImageList),
                                                   json::field("chn__supplement_lamp", &RawChannelImage::chnSupplementLamp),
                                                   json::field("chn__smart_white_lamp", &RawChannelImage::chnSmartWhiteLamp),
                                                   json::field("chn__image_scene_mode", &RawChannelImage::chnImageSceneMode));
};

// The reply to the channel image query: "image" is read first, though the
// code is declared first.
struct ChannelImageReply {
    int32_t errorCode = 0;
    RawChannelImage image;

    static constexpr auto fields = json::fieldList(json::field("image", &ChannelImageReply::image),
                                                   json::field("error_code", &ChannelImageReply::errorCode));
};

}  // namespace kbusiness::device
