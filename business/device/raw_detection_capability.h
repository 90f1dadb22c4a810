#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "business/device/json/field.h"
#include "business/device/low_power_capability_reply.h"

namespace kbusiness::device {

// "capability" of "detection_capability": sixteen flags, on exactly when
// "1".
struct RawDetectionCapability {
    std::string detectionMutexCapability;
    std::string boxDisplayCapability;
    std::string vehicleDetectionCapability;
    std::string constantAlarmCapability;
    std::string disassembleDetectionCapability;
    std::string peoplevisitDetectionCapability;
    std::string lingerDetectionCapability;
    std::string motionDetectionCapability;
    std::string tamperDetectionCapability;
    std::string fallingobjectDetectionCapability;
    std::string regionDisplayCapability;
    std::string vehicleFlowCapability;
    std::string passingvehicleDetectionCapability;
    std::string parkingoccupyDetectionCapability;
    std::string rawBoxDataCapability;
    std::string ebikeDetectionCapability;

    static constexpr auto fields = json::fieldList(
        json::field("detection_mutex_capability", &RawDetectionCapability::detectionMutexCapability),
        json::field("box_display_capability", &RawDetectionCapability::boxDisplayCapability),
        json::field("vehicle_detection_capability", &RawDetectionCapability::vehicleDetectionCapability),
        json::field("constant_alarm_capability", &RawDetectionCapability::constantAlarmCapability),
        json::field("disassemble_detection_capability", &RawDetectionCapability::disassembleDetectionCapability),
        json::field("peoplevisit_detection_capability", &RawDetectionCapability::peoplevisitDetectionCapability),
        json::field("linger_detection_capability", &RawDetectionCapability::lingerDetectionCapability),
        json::field("motion_detection_capability", &RawDetectionCapability::motionDetectionCapability),
        json::field("tamper_detection_capability", &RawDetectionCapability::tamperDetectionCapability),
        json::field("fallingobject_detection_capability", &RawDetectionCapability::fallingobjectDetectionCapability),
        json::field("region_display_capability", &RawDetectionCapability::regionDisplayCapability),
        json::field("vehicle_flow_capability", &RawDetectionCapability::vehicleFlowCapability),
        json::field("passingvehicle_detection_capability", &RawDetectionCapability::passingvehicleDetectionCapability),
        json::field("parkingoccupy_detection_capability", &RawDetectionCapability::parkingoccupyDetectionCapability),
        json::field("raw_box_data_capability", &RawDetectionCapability::rawBoxDataCapability),
        json::field("ebike_detection_capability", &RawDetectionCapability::ebikeDetectionCapability));
};

// The "cet" module object: "enabled" of its "media_encrypt" section ("on"
// when media encryption is on; users compare with "on").
struct RawMediaEncrypt {
    std::string enabled;

    static constexpr std::string_view kEnabled[] = {"media_encrypt", "enabled"};
    static constexpr auto fields = json::fieldList(json::fieldAt(kEnabled, &RawMediaEncrypt::enabled));
};

// The "chm_capability" module object, from its "capability" section.
// "password_strength_version" is "2.0" for the newer rule.
struct RawChmCapability {
    std::string supportIpcActivate;
    std::string passwordStrengthVersion;

    static constexpr std::string_view kActivate[] = {"capability", "support_ipc_activate"};
    static constexpr std::string_view kStrength[] = {"capability", "password_strength_version"};
    static constexpr auto fields = json::fieldList(json::fieldAt(kActivate, &RawChmCapability::supportIpcActivate),
                                                   json::fieldAt(kStrength, &RawChmCapability::passwordStrengthVersion));
};

// One channel's message-push switch, as sent.
struct RawMsgPushInfo {
    std::string enabled;

    static constexpr auto fields = json::fieldList(json::field("enabled", &RawMsgPushInfo::enabled));
};

// The "msg_push" module object: the switches of the first two channels.
struct RawMsgPush {
    RawMsgPushInfo chn1MsgPushInfo;
    RawMsgPushInfo chn2MsgPushInfo;

    static constexpr auto fields = json::fieldList(json::field("chn1_msg_push_info", &RawMsgPush::chn1MsgPushInfo),
                                                   json::field("chn2_msg_push_info", &RawMsgPush::chn2MsgPushInfo));
};

// The reply to the media encryption query; "data" explains a failure.
struct MediaEncryptReply {
    int32_t errorCode = 0;
    RawMediaEncrypt cet;
    RawFailureDetail data;

    static constexpr auto fields = json::fieldList(json::field("error_code", &MediaEncryptReply::errorCode),
                                                   json::field("cet", &MediaEncryptReply::cet),
                                                   json::field("data", &MediaEncryptReply::data));
};

}  // namespace kbusiness::device
