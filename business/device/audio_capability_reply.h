#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "business/device/capability_section_reply.h"
#include "business/device/json/field.h"
#include "business/device/low_power_capability_reply.h"
#include "business/device/raw_microphone_capability.h"
#include "business/device/raw_smart_white_lamp.h"

namespace kbusiness::device {

// "capability" of "alarm_audio_type_capability": the alarm sound types
// (decimal texts, in the device's order) and the user-sound support.
struct RawAlarmAudioTypeCapability {
    std::vector<std::string> alarmType;
    std::string eventSeparateAudioAlarmSupport;
    std::string usrDefAudioAlarmSupport;
    std::string usrDefAudioAlarmMaxNum;

    static constexpr auto fields = json::fieldList(
        json::field("alarm_type", &RawAlarmAudioTypeCapability::alarmType),
        json::field("event_separate_audio_alarm_support", &RawAlarmAudioTypeCapability::eventSeparateAudioAlarmSupport),
        json::field("usr_def_audio_alarm_support", &RawAlarmAudioTypeCapability::usrDefAudioAlarmSupport),
        json::field("usr_def_audio_alarm_max_num", &RawAlarmAudioTypeCapability::usrDefAudioAlarmMaxNum));
};

// The path of the alarm audio type section inside a reply.
inline constexpr std::string_view kAlarmAudioTypeSection[] = {"alarm_audio_type_capability", "capability"};

using AlarmAudioTypeCapabilityReply = CapabilitySectionReply<RawAlarmAudioTypeCapability, kAlarmAudioTypeSection>;

// The "audio_capability" module object: the sections the query named.
struct RawAudioCapability {
    RawMicrophoneCapability deviceMicrophone;
    RawSpeakerCapability deviceSpeaker;
    RawQuickAudioPlay quickAudioPlay;
    RawAudioCapabilityValue capability;

    static constexpr auto fields = json::fieldList(json::field("device_microphone", &RawAudioCapability::deviceMicrophone),
                                                   json::field("device_speaker", &RawAudioCapability::deviceSpeaker),
                                                   json::field("quick_audio_play", &RawAudioCapability::quickAudioPlay),
                                                   json::field("capability", &RawAudioCapability::capability));
};

// The reply to the audio capability query; the device's code is taken by
// the reply check.
struct AudioCapabilityReply {
    RawAudioCapability audioCapability;

    static constexpr auto fields =
        json::fieldList(json::field("audio_capability", &AudioCapabilityReply::audioCapability));
};

}  // namespace kbusiness::device
