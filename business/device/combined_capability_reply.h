#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>

#include "business/device/battery_capability_reply.h"
#include "business/device/capability_set_reply.h"
#include "business/device/json/field.h"
#include "business/device/low_power_capability_reply.h"
#include "business/device/raw_lte_capability.h"

namespace kbusiness::device {

inline constexpr std::string_view kDetectionSection[] = {"detection_capability", "capability"};
inline constexpr std::string_view kKorrinSection[] = {"korrin_capability", "capability"};

// The reply to the one "get" that loads a camera's or a channel's
// capabilities: one member per module asked, each read by its section
// reader; a module the reply does not carry keeps its record as
// constructed. "msg_push" is read but stored by no step.
struct CombinedCapabilityReply {
    int32_t errorCode = 0;
    RawMotorCapability motor;
    RawImageCapability imageCapability;
    RawImageSwitchPair image;
    RawWlan wlan;
    RawMsgPush msgPush;
    RawAudioCapability audioCapability;
    RawPTZCapability ptz;
    RawAIEnhanceCapability aiEnhanceCapability;
    RawSmartDetectionCapability smartDetection;
    RawPlaybackScaleCapability playback;
    RawAlarmAudioTypeCapability alarmAudioTypeCapability;
    RawFishEyeCapability fishEye;
    RawMediaEncrypt cet;
    RawLTECapability lteCapability;
    RawLowPowerCapability lowPowerCapability;
    RawDetectionCapability detectionCapability;
    RawSolarControllerCapability solarControllerCapability;
    RawBatteryCapability batteryCapability;
    RawKorrinCapability korrinCapability;

    using C = CombinedCapabilityReply;
    static constexpr auto fields = json::fieldList(
        json::field("error_code", &C::errorCode), json::fieldAt(kMotorSection, &C::motor),
        json::field("image_capability", &C::imageCapability), json::field("image", &C::image),
        json::field("wlan", &C::wlan), json::field("msg_push", &C::msgPush),
        json::field("audio_capability", &C::audioCapability), json::fieldAt(kPTZSection, &C::ptz),
        json::field("ai_enhance_capability", &C::aiEnhanceCapability),
        json::fieldAt(kSmartDetectionSection, &C::smartDetection), json::field("playback", &C::playback),
        json::fieldAt(kAlarmAudioTypeSection, &C::alarmAudioTypeCapability),
        json::fieldAt(kFishEyeSection, &C::fishEye), json::field("cet", &C::cet),
        json::fieldAt(kLTESection, &C::lteCapability), json::fieldAt(kLowPowerSection, &C::lowPowerCapability),
        json::fieldAt(kDetectionSection, &C::detectionCapability),
        json::fieldAt(kSolarControllerSection, &C::solarControllerCapability),
        json::fieldAt(kBatterySection, &C::batteryCapability), json::fieldAt(kKorrinSection, &C::korrinCapability));
};

}  // namespace kbusiness::device
