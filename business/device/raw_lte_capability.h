#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "business/device/capability_section_reply.h"
#include "business/device/json/field.h"

namespace kbusiness::device {

// "capability" of "lte_capability": six flags, on exactly when "1".
struct RawLTECapability {
    std::string natSupport;
    std::string netdetSupport;
    std::string roamingSupport;
    std::string debuggerSupport;
    std::string internetWiredSupport;
    std::string pluginUpgradeSupport;

    static constexpr auto fields =
        json::fieldList(json::field("nat_support", &RawLTECapability::natSupport),
                        json::field("netdet_support", &RawLTECapability::netdetSupport),
                        json::field("roaming_support", &RawLTECapability::roamingSupport),
                        json::field("debugger_support", &RawLTECapability::debuggerSupport),
                        json::field("internet_wired_support", &RawLTECapability::internetWiredSupport),
                        json::field("plugin_upgrade_support", &RawLTECapability::pluginUpgradeSupport));
};

inline constexpr std::string_view kLTESection[] = {"lte_capability", "capability"};

using LTECapabilityReply = CapabilitySectionReply<RawLTECapability, kLTESection>;

// "capability" of "linkage_capability": the device's support for each
// alarm linkage action, as sent.
struct RawLinkageCapability {
    std::string soundAlarmCapability;
    std::string lightAlarmCapability;
    std::string recordCapability;
    std::string captureCapability;
    std::string ftpCapability;
    std::string emailCapability;
    std::string msgPushCapability;
    std::string alarmOutCapability;
    std::string sdCardPicCapability;
    std::string korrinCaptureCapability;
    std::string targetTrackCapability;
    std::string linkageTrackCapability;
    std::string linkagePtzCapability;

    static constexpr auto fields = json::fieldList(
        json::field("sound_alarm_capability", &RawLinkageCapability::soundAlarmCapability),
        json::field("light_alarm_capability", &RawLinkageCapability::lightAlarmCapability),
        json::field("record_capability", &RawLinkageCapability::recordCapability),
        json::field("capture_capability", &RawLinkageCapability::captureCapability),
        json::field("ftp_capability", &RawLinkageCapability::ftpCapability),
        json::field("email_capability", &RawLinkageCapability::emailCapability),
        json::field("msg_push_capability", &RawLinkageCapability::msgPushCapability),
        json::field("alarm_out_capability", &RawLinkageCapability::alarmOutCapability),
        json::field("sd_card_pic_capability", &RawLinkageCapability::sdCardPicCapability),
        json::field("korrin_capture_capability", &RawLinkageCapability::korrinCaptureCapability),
        json::field("target_track_capability", &RawLinkageCapability::targetTrackCapability),
        json::field("linkage_track_capability", &RawLinkageCapability::linkageTrackCapability),
        json::field("linkage_ptz_capability", &RawLinkageCapability::linkagePtzCapability));
};

inline constexpr std::string_view kLinkageSection[] = {"linkage_capability", "capability"};

using LinkageCapabilityReply = CapabilitySectionReply<RawLinkageCapability, kLinkageSection>;

}  // namespace kbusiness::device
