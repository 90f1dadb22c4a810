#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "business/device/capability_section_reply.h"
#include "business/device/json/field.h"

namespace kbusiness::device {

// The "basic_info" section of "device_info", as sent; the names, versions,
// model and alias stay percent-encoded ("%XX" a byte, "+" a space).
// "device_info" here is a text member, unrelated to the module.
struct RawDeviceBasicInfo {
    std::string mac;
    std::string deviceAlias;
    std::string devName;
    std::string deviceName;
    std::string deviceInfo;
    std::string swVersion;
    std::string hwVersion;
    std::string deviceModel;
    std::string deviceType;
    std::string barcode;
    std::string manufacturerName;
    std::string mobileAccess;
    std::string mcuSwVersion;
    std::string features;

    static constexpr auto fields = json::fieldList(
        json::field("mac", &RawDeviceBasicInfo::mac), json::field("device_alias", &RawDeviceBasicInfo::deviceAlias),
        json::field("dev_name", &RawDeviceBasicInfo::devName),
        json::field("device_name", &RawDeviceBasicInfo::deviceName),
        json::field("device_info", &RawDeviceBasicInfo::deviceInfo),
        json::field("sw_version", &RawDeviceBasicInfo::swVersion),
        json::field("hw_version", &RawDeviceBasicInfo::hwVersion),
        json::field("device_model", &RawDeviceBasicInfo::deviceModel),
        json::field("device_type", &RawDeviceBasicInfo::deviceType),
        json::field("barcode", &RawDeviceBasicInfo::barcode),
        json::field("manufacturer_name", &RawDeviceBasicInfo::manufacturerName),
        json::field("mobile_access", &RawDeviceBasicInfo::mobileAccess),
        json::field("mcu_sw_version", &RawDeviceBasicInfo::mcuSwVersion),
        json::field("features", &RawDeviceBasicInfo::features));
};

// The "info" section of "device_info": model texts and region counts
// (decimal texts).
struct RawDeviceDetailInfo {
    std::string deviceModel;
    std::string manufacturerName;
    std::string swVersion;
    std::string hwVersion;
    std::string modelDescription;
    std::string coverRegNum;
    std::string mdRegNum;
    std::string roiRegNum;
    std::string ppdRegNum;
    std::string fssRegNum;
    std::string fssBannedRegNum;
    std::string fodRegNum;
    std::string fodLineNum;
    std::string edRegNum;

    static constexpr auto fields = json::fieldList(
        json::field("device_model", &RawDeviceDetailInfo::deviceModel),
        json::field("manufacturer_name", &RawDeviceDetailInfo::manufacturerName),
        json::field("sw_version", &RawDeviceDetailInfo::swVersion),
        json::field("hw_version", &RawDeviceDetailInfo::hwVersion),
        json::field("model_description", &RawDeviceDetailInfo::modelDescription),
        json::field("cover_reg_num", &RawDeviceDetailInfo::coverRegNum),
        json::field("md_reg_num", &RawDeviceDetailInfo::mdRegNum),
        json::field("roi_reg_num", &RawDeviceDetailInfo::roiRegNum),
        json::field("ppd_reg_num", &RawDeviceDetailInfo::ppdRegNum),
        json::field("fss_reg_num", &RawDeviceDetailInfo::fssRegNum),
        json::field("fss_banned_reg_num", &RawDeviceDetailInfo::fssBannedRegNum),
        json::field("fod_reg_num", &RawDeviceDetailInfo::fodRegNum),
        json::field("fod_line_num", &RawDeviceDetailInfo::fodLineNum),
        json::field("ed_reg_num", &RawDeviceDetailInfo::edRegNum));
};

// The "device_info" module object: the section the query asked for.
struct RawDeviceInfo {
    RawDeviceBasicInfo basicInfo;
    RawDeviceDetailInfo info;

    static constexpr auto fields = json::fieldList(json::field("basic_info", &RawDeviceInfo::basicInfo),
                                                   json::field("info", &RawDeviceInfo::info));
};

// The reply to the device information query ("basic_info" or "info").
struct DeviceInfoReply {
    int32_t errorCode = 0;
    RawDeviceInfo deviceInfo;

    static constexpr auto fields = json::fieldList(json::field("error_code", &DeviceInfoReply::errorCode),
                                                   json::field("device_info", &DeviceInfoReply::deviceInfo));
};

// "capability" of "system_capability": the decimal activation support.
struct RawSystemCapability {
    std::string activateSupport;

    static constexpr auto fields =
        json::fieldList(json::field("activate_support", &RawSystemCapability::activateSupport));
};

inline constexpr std::string_view kSystemCapabilitySection[] = {"system_capability", "capability"};

// The reply to the activation-support query ("system_capability").
using SystemCapabilityReply = CapabilitySectionReply<RawSystemCapability, kSystemCapabilitySection>;

}  // namespace kbusiness::device
