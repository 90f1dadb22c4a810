#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "business/device/capability_section_reply.h"
#include "business/device/json/field.h"

namespace kbusiness::device {

// "capability" of "battery_capability", as sent; the "..._supported" and
// the last four members are flags, on exactly when "1".
struct RawBatteryCapability {
    std::string batteryNum;
    std::string batteryType;
    std::string chargeSupported;
    std::string statusSupported;
    std::string insertStatusSupported;
    std::string illegalStatusSupported;
    std::string overrunStatusSupported;
    std::string percentSupported;
    std::string inputWattSupported;
    std::string outputWattSupported;
    std::string tempSupported;
    std::string envTempSupported;
    std::vector<std::string> lowPercentRange;
    std::string lowToNormalPercent;
    std::string model;
    std::string version;
    std::string capacity;
    std::string batteryManageEntryUnsupported;

    static constexpr auto fields = json::fieldList(
        json::field("battery_num", &RawBatteryCapability::batteryNum),
        json::field("battery_type", &RawBatteryCapability::batteryType),
        json::field("charge_supported", &RawBatteryCapability::chargeSupported),
        json::field("status_supported", &RawBatteryCapability::statusSupported),
        json::field("insert_status_supported", &RawBatteryCapability::insertStatusSupported),
        json::field("illegal_status_supported", &RawBatteryCapability::illegalStatusSupported),
        json::field("overrun_status_supported", &RawBatteryCapability::overrunStatusSupported),
        json::field("percent_supported", &RawBatteryCapability::percentSupported),
        json::field("input_watt_supported", &RawBatteryCapability::inputWattSupported),
        json::field("output_watt_supported", &RawBatteryCapability::outputWattSupported),
        json::field("temp_supported", &RawBatteryCapability::tempSupported),
        json::field("env_temp_supported", &RawBatteryCapability::envTempSupported),
        json::field("low_percent_range", &RawBatteryCapability::lowPercentRange),
        json::field("low_to_normal_percent", &RawBatteryCapability::lowToNormalPercent),
        json::field("model", &RawBatteryCapability::model), json::field("version", &RawBatteryCapability::version),
        json::field("capacity", &RawBatteryCapability::capacity),
        json::field("battery_manage_entry_unsupported", &RawBatteryCapability::batteryManageEntryUnsupported));
};

inline constexpr std::string_view kBatterySection[] = {"battery_capability", "capability"};

using BatteryCapabilityReply = CapabilitySectionReply<RawBatteryCapability, kBatterySection>;

// The "cloud_capability" module object: the three service flags of its
// inner "cloud_capability" section (first step of the query) and the
// status flag of each service's own section (second step).
struct RawCloudCapability {
    std::string lowpowerCloud;
    std::string proxyUpgrade;
    std::string msgPictureCloudStorage;
    std::string cloudConnStatus;
    std::string proxyUpgradeSupported;
    std::string mpcsSupported;

    static constexpr std::string_view kLowpowerCloud[] = {"cloud_capability", "lowpower_cloud"};
    static constexpr std::string_view kProxyUpgrade[] = {"cloud_capability", "proxy_upgrade"};
    static constexpr std::string_view kMsgPicture[] = {"cloud_capability", "msg_picture_cloud_storage"};
    static constexpr std::string_view kConnStatus[] = {"lowpower_cloud", "cloud_conn_status"};
    static constexpr std::string_view kProxySupported[] = {"proxy_upgrade", "proxy_upgrade_supported"};
    static constexpr std::string_view kMpcsSupported[] = {"msg_picture_cloud_storage", "mpcs_supported"};
    static constexpr auto fields = json::fieldList(json::fieldAt(kLowpowerCloud, &RawCloudCapability::lowpowerCloud),
                                                   json::fieldAt(kProxyUpgrade, &RawCloudCapability::proxyUpgrade),
                                                   json::fieldAt(kMsgPicture, &RawCloudCapability::msgPictureCloudStorage),
                                                   json::fieldAt(kConnStatus, &RawCloudCapability::cloudConnStatus),
                                                   json::fieldAt(kProxySupported, &RawCloudCapability::proxyUpgradeSupported),
                                                   json::fieldAt(kMpcsSupported, &RawCloudCapability::mpcsSupported));
};

struct CloudCapabilityReply {
    int32_t errorCode = 0;
    RawCloudCapability cloudCapability;

    static constexpr auto fields = json::fieldList(json::field("error_code", &CloudCapabilityReply::errorCode),
                                                   json::field("cloud_capability", &CloudCapabilityReply::cloudCapability));
};

}  // namespace kbusiness::device
