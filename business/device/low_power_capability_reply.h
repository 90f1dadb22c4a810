#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "business/device/capability_section_reply.h"
#include "business/device/json/field.h"
#include "business/device/raw_channel_info.h"
#include "business/device/raw_low_power_capability.h"

namespace kbusiness::device {

// The reply to the low-power capability query.
inline constexpr std::string_view kLowPowerSection[] = {"low_power_capability", "capability"};

using LowPowerCapabilityReply = CapabilitySectionReply<RawLowPowerCapability, kLowPowerSection>;

// "data" of a failed media encryption reply: the device's own error code
// (-40404: the device is locked) and the seconds left, both decimal texts.
struct RawFailureDetail {
    std::string code;
    std::string secLeft;

    static constexpr auto fields = json::fieldList(json::field("code", &RawFailureDetail::code),
                                                   json::field("sec_left", &RawFailureDetail::secLeft));
};

// One row of the recorder channel name table: the name, percent-encoded.
struct RawChannelName {
    std::string name;

    static constexpr auto fields = json::fieldList(json::field("name", &RawChannelName::name));
};

using RawChannelNameTable = RawChmTable<RawChannelName>;

// The reply to the recorder channel name query.
struct ChannelNameTableReply {
    int32_t errorCode = 0;
    RawChannelNameTable chm;

    static constexpr auto fields = json::fieldList(json::field("error_code", &ChannelNameTableReply::errorCode),
                                                   json::field("chm", &ChannelNameTableReply::chm));
};

// "capability" of the audio capability: a recorder's audio capability bits
// as a decimal text (bit 1: channel talk).
struct RawAudioCapabilityValue {
    std::string capabilityValue;

    static constexpr auto fields =
        json::fieldList(json::field("capability_value", &RawAudioCapabilityValue::capabilityValue));
};

}  // namespace kbusiness::device
