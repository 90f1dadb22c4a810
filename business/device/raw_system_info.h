#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "business/device/json/field.h"
#include "business/device/system_basic_section.h"

namespace kbusiness::device {

// The "basic_info" section of the "system" module, as sent. Only
// "usb_slot_amount" is interpreted (by the storage query); the rest is kept.
struct RawSystemBasicInfo {
    std::string firmVer;
    std::string serialNumber;
    std::string chanAmount;
    std::string deviceType;
    std::string chanAmountWithHalvo;
    std::string halvoOffset;
    std::string panelChnMaxNum;
    std::string pollingMinInterval;
    std::string pollingMaxInterval;
    std::string screenMaxNum;
    std::vector<std::string> supportResolution;
    std::vector<std::string> supportPanelRegionNum;
    std::string releaseTime;
    std::string supportChnBatchDel;
    std::string deviceSubType;
    std::string recordAmount;
    std::string slotAmount;
    std::string usbSlotAmount;

    static constexpr auto fields = json::fieldList(
        json::field("firm_ver", &RawSystemBasicInfo::firmVer),
        json::field("serial_number", &RawSystemBasicInfo::serialNumber),
        json::field("chan_amount", &RawSystemBasicInfo::chanAmount),
        json::field("device_type", &RawSystemBasicInfo::deviceType),
        json::field("chan_amount_with_halvo", &RawSystemBasicInfo::chanAmountWithHalvo),
        json::field("halvo_offset", &RawSystemBasicInfo::halvoOffset),
        json::field("panel_chn_max_num", &RawSystemBasicInfo::panelChnMaxNum),
        json::field("polling_min_interval", &RawSystemBasicInfo::pollingMinInterval),
        json::field("polling_max_interval", &RawSystemBasicInfo::pollingMaxInterval),
        json::field("screen_max_num", &RawSystemBasicInfo::screenMaxNum),
        json::field("support_resolution", &RawSystemBasicInfo::supportResolution),
        json::field("support_panel_region_num", &RawSystemBasicInfo::supportPanelRegionNum),
        json::field("release_time", &RawSystemBasicInfo::releaseTime),
        json::field("support_chn_batch_del", &RawSystemBasicInfo::supportChnBatchDel),
        json::field("device_sub_type", &RawSystemBasicInfo::deviceSubType),
        json::field("record_amount", &RawSystemBasicInfo::recordAmount),
        json::field("slot_amount", &RawSystemBasicInfo::slotAmount),
        json::field("usb_slot_amount", &RawSystemBasicInfo::usbSlotAmount));
};

// The "system" module object of a capability reply: its basic settings,
// basic information and clock, each when the device sent it.
struct RawSystemInfo {
    SystemBasicSection basic;
    RawSystemBasicInfo basicInfo;
    RawClockStatus clockStatus;

    static constexpr auto fields = json::fieldList(json::field("basic", &RawSystemInfo::basic),
                                                   json::field("basic_info", &RawSystemInfo::basicInfo),
                                                   json::field("clock_status", &RawSystemInfo::clockStatus));
};

}  // namespace kbusiness::device
