#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "business/device/json/converters.h"
#include "business/device/json/field.h"
#include "business/halvo/platform_device_records.h"
#include "business/halvo/platform_reply_fields.h"

namespace kbusiness::HalvoBusiness::deviceList {

// The devices of one region with the user's permissions on each, as a
// version-1 management server sends them. Read like the device list pages:
// texts take strings only, numbers numbers (or a flag), lists arrays only;
// a value of another kind, or an element that is not an object, refuses the
// reply. A missing or null member keeps its default.
struct PermissionDeviceItem {
    std::string devId;
    std::string devName;
    std::string parentId;
    int32_t deviceStatus = 0;  // 1 online
    int32_t channel = -1;      // 1-based channel of a recorder's channel
    std::string ethernet;      // not carried
    std::string deviceCode;    // not carried
    std::vector<int32_t> permissionList;  // empty: the device is not shown
    PreviewCapability previewCapabilityVo;
    std::string cloudStorageVersion;

    static constexpr auto fields = device::json::fieldList(
        device::json::field<device::json::StringOnly>("devId", &PermissionDeviceItem::devId),
        device::json::field<device::json::StringOnly>("devName", &PermissionDeviceItem::devName),
        device::json::field<device::json::StringOnly>("parentId", &PermissionDeviceItem::parentId),
        device::json::field("deviceStatus", &PermissionDeviceItem::deviceStatus),
        device::json::field("channel", &PermissionDeviceItem::channel),
        device::json::field<device::json::StringOnly>("ethernet", &PermissionDeviceItem::ethernet),
        device::json::field<device::json::StringOnly>("deviceCode", &PermissionDeviceItem::deviceCode),
        device::json::field("permissionList", &PermissionDeviceItem::permissionList),
        device::json::field<ObjectOnly>("previewCapabilityVo", &PermissionDeviceItem::previewCapabilityVo),
        device::json::field<device::json::StringOnly>("cloudStorageVersion",
                                                      &PermissionDeviceItem::cloudStorageVersion));
};

struct PermissionDeviceListReply {
    std::vector<PermissionDeviceItem> result;

    static constexpr auto fields = device::json::fieldList(
        device::json::field<device::json::ListOf<ObjectOnly>>("result", &PermissionDeviceListReply::result));
};

}  // namespace kbusiness::HalvoBusiness::deviceList
